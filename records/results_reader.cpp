#include "records/results_reader.h"

#include <cstdint>
#include <set>
#include <utility>

#include "platform/os/shared_read_file.h"
#include "platform/os/test_seam.h"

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

namespace {

// How much of a file one read takes.
constexpr std::size_t kChunk = 1 << 20;

// Reads the file from its start to its end as it is now, a chunk at a time, giving each record
// to `visit`; a last line without its line end counts when it is a record.
ResultsFile StreamFile(const std::wstring& fileName, const std::function<void(const StoredRecord&)>& visit,
                       std::size_t& badLines) {
    os::SharedReadFile file;
    switch (file.Open(fileName)) {
        case os::SharedReadFile::OpenResult::kOpen: break;
        case os::SharedReadFile::OpenResult::kMissing: return ResultsFile::kMissing;
        case os::SharedReadFile::OpenResult::kUnreadable: return ResultsFile::kUnreadable;
    }
    std::string carry, chunk;
    for (std::uint64_t at = 0;;) {
        if (!file.ReadAt(at, kChunk, chunk)) return ResultsFile::kUnreadable;
        at += chunk.size();
        carry += chunk;
        if (chunk.size() < kChunk) break;   // the end of the file
        if (chunk.find('\n') == std::string::npos) continue;
        const RecordScan scan = ScanRecords(carry);
        for (const StoredRecord& record : scan.records) visit(record);
        badLines += scan.badLines;
        carry.erase(0, scan.consumed);
    }
    const RecordScan rest = ScanRecordsToEnd(carry);
    for (const StoredRecord& record : rest.records) visit(record);
    badLines += rest.badLines;
    return ResultsFile::kRead;
}

os::detail::TestSeam<void()> g_betweenReads;

}  // namespace

void SetBetweenResultsReadsHook(std::function<void()> hook) { g_betweenReads.Set(std::move(hook)); }

namespace detail {
void BetweenResultsReads() {
    if (const std::function<void()> hook = g_betweenReads.Get()) hook();
}
}  // namespace detail

ResultsFile ForEachResultsRecord(const std::wstring& fileName, const std::function<void(const StoredRecord&)>& visit,
                                 std::size_t& badLines) {
    badLines = 0;
    // The pending file first (see the header): its records wait until results.csv has been read.
    std::vector<StoredRecord> waiting;
    const ResultsFile pending = StreamFile(
        PendingResultsFileName(fileName), [&](const StoredRecord& record) { waiting.push_back(record); }, badLines);
    if (pending == ResultsFile::kUnreadable) return ResultsFile::kUnreadable;
    detail::BetweenResultsReads();

    std::set<std::vector<std::string>> pendingFields, held;
    for (const StoredRecord& record : waiting) pendingFields.insert(record.fields);
    const ResultsFile results = StreamFile(
        fileName,
        [&](const StoredRecord& record) {
            if (pendingFields.count(record.fields) != 0) held.insert(record.fields);
            visit(record);
        },
        badLines);
    if (results == ResultsFile::kUnreadable) return ResultsFile::kUnreadable;
    if (results == ResultsFile::kMissing && pending == ResultsFile::kMissing) return ResultsFile::kMissing;
    for (const StoredRecord& record : waiting)
        if (held.count(record.fields) == 0) visit(record);
    return ResultsFile::kRead;
}

ResultsFile ReadResultsRecords(const std::wstring& fileName, RecordScan& scan) {
    scan = RecordScan{};
    const ResultsFile read = ForEachResultsRecord(
        fileName, [&scan](const StoredRecord& record) { scan.records.push_back(record); }, scan.badLines);
    if (read != ResultsFile::kRead) scan = RecordScan{};
    return read;
}

}  // namespace records
