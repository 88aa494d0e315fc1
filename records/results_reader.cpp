#include "records/results_reader.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "platform/os/atomic_file.h"
#include "platform/os/paths.h"

namespace records {
namespace {

// The header as the writer puts it, without its line end; a byte-order mark before it (a file
// saved again by a spreadsheet) is allowed.
bool IsHeader(std::string_view line) {
    static const std::string header = [] {
        std::string text = UnitRecordHeader();
        return text.substr(0, text.size() - 2);
    }();
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) line.remove_prefix(kByteOrderMark.size());
    return line == header;
}

void ReadLine(std::string_view line, RecordScan& scan) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || IsHeader(line)) return;
    StoredRecord record;
    if (ParseCsvLine(line, record.fields) && record.fields.size() == kColumnCount)
        scan.records.push_back(std::move(record));
    else
        ++scan.badLines;
}

}  // namespace

RecordScan ScanRecords(std::string_view bytes) {
    RecordScan scan;
    for (std::size_t end; (end = bytes.find('\n', scan.consumed)) != std::string_view::npos;) {
        ReadLine(bytes.substr(scan.consumed, end - scan.consumed), scan);
        scan.consumed = end + 1;
    }
    return scan;
}

RecordScan ScanRecordsToEnd(std::string_view bytes) {
    RecordScan scan = ScanRecords(bytes);
    if (scan.consumed < bytes.size()) ReadLine(bytes.substr(scan.consumed), scan);
    return scan;
}

ResultsFile ReadResultsRecords(const std::wstring& fileName, RecordScan& scan) {
    scan = RecordScan{};
    std::string bytes, pendingBytes;
    const ResultsFile results = ReadResultsFile(fileName, bytes);
    const ResultsFile pending = ReadResultsFile(PendingResultsFileName(fileName), pendingBytes);
    if (results == ResultsFile::kUnreadable || pending == ResultsFile::kUnreadable) return ResultsFile::kUnreadable;
    if (results == ResultsFile::kMissing && pending == ResultsFile::kMissing) return ResultsFile::kMissing;
    scan = ScanRecordsToEnd(bytes);
    const RecordScan waiting = ScanRecordsToEnd(pendingBytes);
    std::set<std::vector<std::string>> held;
    for (const StoredRecord& record : scan.records) held.insert(record.fields);
    for (const StoredRecord& record : waiting.records)
        if (held.count(record.fields) == 0) scan.records.push_back(record);
    scan.badLines += waiting.badLines;
    scan.consumed = 0;   // two files: no one place to go on from
    return ResultsFile::kRead;
}

ResultsFile ReadResultsFile(const std::wstring& fileName, std::string& bytes) {
    bytes.clear();
    try {
        const std::filesystem::path path = os::PathFromWide(fileName);
        std::vector<unsigned char> content;
        if (!os::ReadWholeFile(path, content)) {
            std::error_code error;
            return std::filesystem::exists(path, error) || error ? ResultsFile::kUnreadable : ResultsFile::kMissing;
        }
        bytes.assign(content.begin(), content.end());
        return ResultsFile::kRead;
    } catch (...) {
        return ResultsFile::kUnreadable;
    }
}

}  // namespace records
