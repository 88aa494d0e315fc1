#pragma once
// The unit record: one line in "results.csv" for every unit a station worked on — a Start Test of
// the tester, a Burn of the updater — so that a line engineer can tell which units passed, with
// which identity, how fast their disks were, and which image went into which bridge, without
// reading screens. Tester and updater share one layout (each leaves the other's columns empty),
// so both may append to one file.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/os/record_file.h"
#include "records/csv.h"

namespace records {

// In the program's current folder, next to its settings file.
std::wstring ResultsFileName();

struct UnitRecord {
    std::wstring time;           // ISO 8601 local time with its offset
    std::wstring station;        // the computer's name
    std::wstring program;        // name and version, "Tessaro 1.0.0.1"
    std::wstring identifier;     // the bridge's USB identifier text
    std::wstring vid;            // as sent to the unit, four lower-case hex digits; a refused one
                                 // as entered (tester)
    std::wstring pid;
    std::wstring manufacturer;
    std::wstring product;
    std::wstring serial;         // as written to the unit
    std::wstring testSizeMb;
    std::wstring writeMBps;
    std::wstring readMBps;
    std::wstring imageFile;      // updater
    std::wstring imageSha256;
    std::wstring verdict;        // "PASS" or "FAIL"
    std::wstring reason;         // the log line that ended a failed run
    std::wstring firstWrongLba;  // when the disk test read back other data
};

// The columns of the file, in file order.
enum class Column {
    kTime, kStation, kProgram, kEnclosure, kVid, kPid, kManufacturer, kProduct, kSerial, kTestSizeMb,
    kWriteMBps, kReadMBps, kImageFile, kImageSha256, kVerdict, kReason, kFirstWrongLba,
};
inline constexpr std::size_t kColumnCount = 17;

inline constexpr wchar_t kPass[] = L"PASS";
inline constexpr wchar_t kFail[] = L"FAIL";

// A record of this moment, station and program ("Tessaro", "Flammo"), the rest empty.
UnitRecord NewUnitRecord(const wchar_t* programName);

// A value as both stores keep it, on one line: a space for each CR, LF or NUL it holds (a
// database driver ends a text at a NUL).
std::wstring OneLineValue(std::wstring value);

std::string UnitRecordHeader();
// One record is one line: every field as UTF-8, escaped against formulas by its value
// (EscapeFormula), with a space for each CR, LF or NUL it holds, quoted where RFC 4180 asks.
std::string UnitRecordLine(const UnitRecord& record);

// The file beside results.csv that keeps records while results.csv cannot be written (a
// spreadsheet holds it open): "results.pending.csv", the same header and lines. The next record
// that can be appended to results.csv moves them in first, in order (os::AppendRecordLineOrPend).
std::wstring PendingResultsFileName(const std::wstring& resultsFileName);

// Appends the record (and the header line to a new file), to results.csv or, when that cannot
// take it, to its pending file; `reason` tells why results.csv did not take it (and for
// kNowhere, why the pending file did not either).
using RecordPlace = os::RecordPlace;
RecordPlace AppendUnitRecord(const std::wstring& fileName, const UnitRecord& record, std::wstring& reason);
// The log line that tells the operator where a record went that did not go into results.csv;
// empty for one that did.
std::wstring RecordPlaceLine(RecordPlace place, const std::wstring& reason);

// Looks for a tester record that passed with this serial number (compared without regard to the
// case of its letters) in results.csv and its pending file, through the file's one reader
// (results_reader.h, ReadResultsRecords): a damaged line hides no record after it, and a last line
// that lacks its line end counts when it is a whole record.
// kFound gives that record's date (YYYY-MM-DD) in passedOn.
enum class SerialLookup { kNotFound, kFound, kUnreadable };
SerialLookup FindPassedSerial(const std::wstring& fileName, const std::wstring& serial, std::wstring& passedOn);

}  // namespace records
