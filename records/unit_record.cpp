#include "records/unit_record.h"

#include <filesystem>
#include <system_error>

#include "platform/os/atomic_file.h"
#include "platform/os/paths.h"
#include "platform/os/record_file.h"
#include "platform/os/station.h"
#include "platform/os/utf8.h"
#include "platform/os/wall_clock.h"

namespace records {
namespace {

// The columns, in file order, with the member each takes.
struct Column {
    const char* title;
    std::wstring UnitRecord::*field;
};
constexpr Column kColumns[] = {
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

constexpr std::size_t ColumnOf(std::wstring UnitRecord::*field) {
    for (std::size_t i = 0; i < std::size(kColumns); ++i)
        if (kColumns[i].field == field) return i;
    return std::size(kColumns);
}

std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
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

std::string UnitRecordHeader() {
    std::vector<std::string> titles;
    for (const Column& column : kColumns) titles.emplace_back(column.title);
    return CsvLine(titles);
}

std::string UnitRecordLine(const UnitRecord& record) {
    std::vector<std::string> fields;
    for (const Column& column : kColumns) fields.push_back(os::ToUtf8(record.*column.field));
    return CsvLine(fields);
}

bool AppendUnitRecord(const std::wstring& fileName, const UnitRecord& record, std::wstring& reason) {
    return os::AppendRecordLine(fileName, UnitRecordHeader(), UnitRecordLine(record), reason);
}

std::wstring NotRecordedLine(const std::wstring& reason) {
    return L"Result not recorded in results.csv (" + reason + L").";
}

SerialLookup FindPassedSerial(const std::wstring& fileName, const std::wstring& serial, std::wstring& passedOn) {
    std::vector<unsigned char> bytes;
    try {
        const std::filesystem::path path = os::PathFromWide(fileName);
        if (!os::ReadWholeFile(path, bytes)) {
            std::error_code error;
            return std::filesystem::exists(path, error) || error ? SerialLookup::kUnreadable
                                                                 : SerialLookup::kNotFound;
        }
    } catch (...) {
        return SerialLookup::kUnreadable;
    }
    const std::string wanted = UpperAscii(os::ToUtf8(serial));
    const std::size_t programColumn = ColumnOf(&UnitRecord::program);
    const std::size_t serialColumn = ColumnOf(&UnitRecord::serial);
    const std::size_t verdictColumn = ColumnOf(&UnitRecord::verdict);
    const std::size_t timeColumn = ColumnOf(&UnitRecord::time);
    const std::string text(bytes.begin(), bytes.end());
    for (const std::vector<std::string>& row : ParseCsv(text)) {
        if (row.size() <= verdictColumn) continue;
        if (row[programColumn].rfind("Tessaro", 0) != 0) continue;
        if (row[verdictColumn] != "PASS" || UpperAscii(row[serialColumn]) != wanted) continue;
        const std::string date = row[timeColumn].substr(0, 10);
        passedOn.assign(date.begin(), date.end());
        return SerialLookup::kFound;
    }
    return SerialLookup::kNotFound;
}

}  // namespace records
