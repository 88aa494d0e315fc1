/*
 * Turns fields into CSV lines and back, and marks values that a spreadsheet would run as formulas.
 * The two jobs are separate: CsvLine and ParseCsvLine neither add nor remove the apostrophe, so a
 * caller escapes a value before writing it and unescapes it after reading.
 */
#include "records/csv.h"

#include <algorithm>

namespace records {
namespace {

bool StartsAFormula(char c) {
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// True when the value, after any apostrophes it begins with, begins as a formula.
bool NeedsApostrophe(std::string_view value) {
    // Apostrophes alone, or before ordinary text, need nothing: '=1 counts as a formula, 'abc does
    // not.
    const std::size_t first = value.find_first_not_of('\'');
    return first != std::string_view::npos && StartsAFormula(value[first]);
}

}  // namespace

std::string CsvField(std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
    std::string quoted = "\"";
    for (const char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string CsvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        line += CsvField(fields[i]);
    }
    line += "\r\n";
    return line;
}

bool ParseCsvLine(std::string_view line, std::vector<std::string>& fields) {
    fields.clear();
    std::size_t i = 0;
    for (;;) {
        std::string field;
        if (i < line.size() && line[i] == '"') {
            for (++i;; ++i) {
                if (i == line.size()) return false;   // the quote is never closed
                if (line[i] != '"') {
                    field += line[i];
                } else if (i + 1 < line.size() && line[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
            if (i < line.size() && line[i] != ',') return false;
        } else {
            // Without a further comma the field runs to the end of the line. Quotes inside an
            // unquoted field are kept as they are.
            const std::size_t end = std::min(line.find(',', i), line.size());
            field.assign(line.substr(i, end - i));
            i = end;
        }
        fields.push_back(std::move(field));
        // Tested before the comma is skipped, so that "a," gives two fields, the second empty, and
        // an empty line gives one empty field.
        if (i == line.size()) return true;
        ++i;   // the comma
    }
}

std::string EscapeFormula(std::string_view value) {
    std::string stored;
    stored.reserve(value.size() + 1);
    // =1 is stored as '=1 and '=1 as ''=1, while 'abc stays as it is.
    if (NeedsApostrophe(value)) stored += '\'';
    stored.append(value);
    return stored;
}

bool FormulaEscaped(std::string_view value) {
    return !value.empty() && value.front() == '\'' && NeedsApostrophe(value.substr(1));
}

std::string UnescapeFormula(std::string_view value) {
    return std::string(FormulaEscaped(value) ? value.substr(1) : value);
}

}  // namespace records
