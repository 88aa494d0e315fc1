#pragma once
// The one reader of results.csv, which every part that looks into the file goes through. One record
// is one line (the writer never puts a line break inside a field), so the reader works line by
// line: a line that is not a record (a quote left open, another number of fields) is counted as
// bad and skipped, and reading goes on at the next line end; every whole record after a damaged
// line is seen.
//
// It reads a range of the file's bytes that begins at a line start, and tells how far it got, so
// that a caller can read what was appended later from there on.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/unit_record.h"

namespace records {

// One record as the file holds it: its fields in UTF-8 without their CSV quoting, formula escapes
// kept (UnescapeFormula gives what a reader shows).
struct StoredRecord {
    std::vector<std::string> fields;   // kColumnCount of them
    const std::string& operator[](Column column) const { return fields[static_cast<std::size_t>(column)]; }
};

struct RecordScan {
    std::vector<StoredRecord> records;   // in file order
    std::size_t badLines = 0;            // lines that are not a record (empty lines do not count)
    // The bytes up to and with the last line end read: a last line without its line end is not
    // read (it may be a record still being written), so the next scan starts at its beginning.
    std::size_t consumed = 0;
};

// The records of the lines in `bytes` (CR LF or LF line ends). Header lines are skipped.
RecordScan ScanRecords(std::string_view bytes);

// The same, where `bytes` runs to the end of the file as it is now: a last line without its line
// end is read as a line too (consumed then still ends before it).
RecordScan ScanRecordsToEnd(std::string_view bytes);

enum class ResultsFile { kRead, kMissing, kUnreadable };
// The whole file's bytes, read while others may append; kMissing when there is no file.
ResultsFile ReadResultsFile(const std::wstring& fileName, std::string& bytes);

// Every record of results.csv and then of its pending file (PendingResultsFileName), as
// ScanRecordsToEnd reads each: a pending record that results.csv holds already (moved by an
// append that stopped before it emptied the pending file) is read once. kMissing when neither file
// exists, kUnreadable when either cannot be read.
ResultsFile ReadResultsRecords(const std::wstring& fileName, RecordScan& scan);

// The record a stored one holds, its fields as a reader shows them (UnescapeFormula): as the line
// database keeps them. (Defined with the columns, in unit_record.cpp.)
UnitRecord ToUnitRecord(const StoredRecord& stored);

}  // namespace records
