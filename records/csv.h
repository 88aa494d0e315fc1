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
// The records of a whole file (quoted fields may span lines; CR LF or LF end a record). A last
// record without a line end counts; an empty line is a record with one empty field.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text);

}  // namespace records
