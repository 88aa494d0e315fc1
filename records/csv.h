#pragma once
// Comma-separated values as RFC 4180 has them, in UTF-8 with CR LF line ends: the form in which a
// spreadsheet opens a file correctly.

#include <string>
#include <string_view>
#include <vector>

namespace records {

// One field: quoted, with its quotes doubled, when it holds a comma, a quote, CR or LF.
std::string CsvField(std::string_view field);
// The fields joined by commas, ended by CR LF.
std::string CsvLine(const std::vector<std::string>& fields);
// The fields of one line without its line end, as CsvLine writes them. False for a line that is
// not one: a quote left open, or a quoted field followed by anything but a comma. `fields` then
// holds what came before.
bool ParseCsvLine(std::string_view line, std::vector<std::string>& fields);

// A spreadsheet takes a cell that begins with '=', '+', '-' or '@' (or TAB or CR before one) as a
// formula and runs it: such a value is stored with a leading apostrophe, which makes it text. A
// value that already begins with apostrophes before such a character gets one more, so that
// UnescapeFormula gives back exactly what was escaped.
std::string EscapeFormula(std::string_view value);
// The value as it was before EscapeFormula, for a reader that shows it.
std::string UnescapeFormula(std::string_view value);
// Whether the stored value begins with the apostrophe EscapeFormula put there (UnescapeFormula
// takes it off).
bool FormulaEscaped(std::string_view value);

}  // namespace records
