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
#include <functional>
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

// Every record of results.csv and of its pending file (PendingResultsFileName), each file read as
// ScanRecordsToEnd reads it but a chunk at a time, so that memory grows with the pending file's
// records, not with results.csv's: results.csv's records in file order, then the pending records
// that results.csv does not hold (one moved by an append that stopped before it emptied the
// pending file is given once). The pending file is read first and results.csv after it: an
// append that moves the pending records into results.csv meanwhile (results.csv first, then the
// pending file emptied) leaves every record in at least one of the two as this reader sees them.
// kMissing when neither file exists; kUnreadable when either is not a regular file or cannot be
// read (records given before a read failed part way stay given). `badLines` counts the lines of
// both that are not records.
ResultsFile ForEachResultsRecord(const std::wstring& fileName, const std::function<void(const StoredRecord&)>& visit,
                                 std::size_t& badLines);

// The same records, collected (consumed is 0: two files, no one place to go on from).
ResultsFile ReadResultsRecords(const std::wstring& fileName, RecordScan& scan);

// Test seam: while set, called by every reader of both files (ForEachResultsRecord, the
// passed-serial index) after it has read the pending file and before it reads results.csv, as
// another program's append may come just then. Process-wide; for tests.
void SetBetweenResultsReadsHook(std::function<void()> hook);
namespace detail {
void BetweenResultsReads();
}  // namespace detail

// The record a stored one holds, its fields as a reader shows them (UnescapeFormula): as the line
// database keeps them. (Defined with the columns, in unit_record.cpp.)
UnitRecord ToUnitRecord(const StoredRecord& stored);

}  // namespace records
