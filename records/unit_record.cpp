/*
 * Turns unit records into CSV lines and back, and looks up whether a serial number has passed. One
 * column table drives the header, the written line and the reading back, so the three share one
 * order. A new record goes through the field escaping and CSV quoting to the shared append call; a
 * stored one arrives already split by the results reader and only has its formula escape undone.
 * The lookup goes through both files on each call and keeps nothing in between.
 */
#include "records/unit_record.h"

#include <iterator>
#include <optional>

#include "platform/os/paths.h"
#include "platform/os/record_file.h"
#include "platform/os/station.h"
#include "platform/os/utf8.h"
#include "platform/os/wall_clock.h"
#include "records/passed_serial_index.h"
#include "records/results_reader.h"

namespace records {
namespace {

// The columns, in file order (the order of Column), with the member each takes.
struct ColumnField {
    const char* title;
    std::wstring UnitRecord::*field;
};
constexpr ColumnField kColumns[] = {
    {"Time", &UnitRecord::time},
    {"Station", &UnitRecord::station},
    {"Program", &UnitRecord::program},
    {"Enclosure", &UnitRecord::identifier},
    {"VID", &UnitRecord::vid},
    {"PID", &UnitRecord::pid},
    {"Manufacturer", &UnitRecord::manufacturer},
    {"Product", &UnitRecord::product},
    {"Serial", &UnitRecord::serial},
    {"Test size (MB)", &UnitRecord::testSizeMb},
    {"Write (MB/s)", &UnitRecord::writeMBps},
    {"Read (MB/s)", &UnitRecord::readMBps},
    {"Image file", &UnitRecord::imageFile},
    {"Image SHA-256", &UnitRecord::imageSha256},
    {"Verdict", &UnitRecord::verdict},
    {"Reason", &UnitRecord::reason},
    {"First wrong LBA", &UnitRecord::firstWrongLba},
};
// This checks the number of rows, not their order: a row out of step with Column still compiles,
// and code that reads a field by Column would then get another value.
static_assert(std::size(kColumns) == kColumnCount);

// The characters no store keeps in a value.
bool BreaksTheValue(wchar_t c) { return c == L'\r' || c == L'\n' || c == L'\0'; }

// A field as the file stores it: escaped by its value, on one line. (The three characters are
// single bytes in UTF-8, and no other character's bytes are one of them.)
std::string StoredField(const std::wstring& value) {
    std::string text = EscapeFormula(os::ToUtf8(value));
    for (char& c : text)
        if (BreaksTheValue(static_cast<unsigned char>(c))) c = ' ';
    return text;
}

}  // namespace

std::wstring ResultsFileName() { return std::wstring(L".") + os::kPathSeparator + L"results.csv"; }

UnitRecord NewUnitRecord(const wchar_t* programName) {
    UnitRecord record;
    record.time = os::LocalTimeIso8601(os::CurrentTimeSeconds());
    record.station = os::ComputerName();
    record.program = std::wstring(programName) + L" " + BS_VERSION_TEXT;
    return record;
}

std::wstring OneLineValue(std::wstring value) {
    for (wchar_t& c : value)
        if (BreaksTheValue(c)) c = L' ';
    return value;
}

// The reader knows a header by comparing a line with this text less its two-character line end.
// After a title changes, the header of an existing file no longer matches and, having the same
// number of fields, is taken as a record.
std::string UnitRecordHeader() {
    std::vector<std::string> titles;
    for (const ColumnField& column : kColumns) titles.emplace_back(column.title);
    return CsvLine(titles);
}

std::string UnitRecordLine(const UnitRecord& record) {
    std::vector<std::string> fields;
    for (const ColumnField& column : kColumns) fields.push_back(StoredField(record.*column.field));
    return CsvLine(fields);
}

std::wstring PendingResultsFileName(const std::wstring& resultsFileName) {
    return os::PendingFileName(resultsFileName);
}

RecordPlace AppendUnitRecord(const std::wstring& fileName, const UnitRecord& record, std::wstring& reason) {
    return os::AppendRecordLineOrPend(fileName, UnitRecordHeader(), UnitRecordLine(record), reason);
}

std::wstring RecordPlaceLine(RecordPlace place, const std::wstring& reason) {
    switch (place) {
        case RecordPlace::kFile:
            return {};
        case RecordPlace::kPending:
            return L"Result recorded in results.pending.csv, not yet in results.csv (" + reason + L").";
        case RecordPlace::kNowhere:
            break;
    }
    return L"Result not recorded in results.csv (" + reason + L").";
}

UnitRecord ToUnitRecord(const StoredRecord& stored) {
    UnitRecord record;
    // Needs kColumnCount fields in the stored record; the reader keeps no line with another
    // number.
    for (std::size_t i = 0; i < kColumnCount; ++i) record.*kColumns[i].field = os::FromUtf8(UnescapeFormula(stored.fields[i]));
    return record;
}

SerialLookup FindPassedSerial(const std::wstring& fileName, const std::wstring& serial, std::wstring& passedOn) {
    const std::string wanted = SerialKey(os::ToUtf8(serial));
    std::optional<std::string> found;
    std::size_t badLines = 0;
    const ResultsFile read = ForEachResultsRecord(
        fileName,
        [&](const StoredRecord& row) {
            std::string key, date;
            // The first match stays, so the date comes from the earliest row in reading order:
            // results.csv from its top, then the pending records. Later rows are still visited, as
            // the visitor cannot stop the read.
            if (!found && TesterPass(row, key, date) && key == wanted) found = date;
        },
        badLines);
    // Asked before `found`, because a read that failed part way may already have given a match;
    // the answer is then still kUnreadable, and passedOn stays as it was.
    if (read == ResultsFile::kUnreadable) return SerialLookup::kUnreadable;
    if (!found) return SerialLookup::kNotFound;
    passedOn.assign(found->begin(), found->end());
    return SerialLookup::kFound;
}

}  // namespace records
