#include "records/passed_serial_index.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "platform/os/utf8.h"

namespace records {
namespace {

// How much of a file one read takes: enough to keep the system calls few, little enough that the
// records the reader makes of it at once stay a few megabytes.
constexpr std::size_t kChunk = 1 << 20;

// Keeps the last PassedSerialIndex::kLastBytes of what `last` held followed by `more`.
void KeepLastBytes(std::string& last, std::string_view more) {
    constexpr std::size_t keep = PassedSerialIndex::kLastBytes;
    if (more.size() >= keep) {
        last.assign(more.substr(more.size() - keep));
        return;
    }
    last.append(more);
    if (last.size() > keep) last.erase(0, last.size() - keep);
}

}  // namespace

std::string SerialKey(std::string_view serial) {
    std::string key(serial);
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

bool TesterPass(const StoredRecord& record, std::string& key, std::string& date) {
    if (record[Column::kProgram].rfind("Tessaro", 0) != 0 || record[Column::kVerdict] != "PASS") return false;
    // Serials are hexadecimal digits, which no formula escape ever touches: the stored field is
    // compared as it stands.
    key = SerialKey(record[Column::kSerial]);
    date = record[Column::kTime].substr(0, 10);
    return true;
}

bool MayReadOn(const os::FileStamp& then, const os::FileStamp& now) {
    if (!now.SameFile(then) || now.size < then.size) return false;
    return now.size > then.size || (now.modified == then.modified && now.changed == then.changed);
}

// --- PassedSerialSet ---

void PassedSerialSet::Clear() {
    m_text.clear();
    m_text.shrink_to_fit();
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_slots.clear();
    m_slots.shrink_to_fit();
}

std::size_t PassedSerialSet::SlotOf(std::string_view key) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = m_slots[slot];
        if (entry == 0 || Key(m_entries[entry - 1]) == key) return slot;
    }
}

void PassedSerialSet::Grow() {
    std::vector<std::uint32_t> old = std::move(m_slots);
    m_slots.assign(std::max<std::size_t>(1024, old.size() * 2), 0);
    for (std::uint32_t entry : old)
        if (entry != 0) m_slots[SlotOf(Key(m_entries[entry - 1]))] = entry;
}

void PassedSerialSet::Add(std::string_view key, std::string_view date) {
    // At most half the slots in use, so that a search ends soon at an empty one.
    if ((m_entries.size() + 1) * 2 > m_slots.size()) Grow();
    const std::size_t slot = SlotOf(key);
    if (m_slots[slot] != 0) return;
    m_entries.push_back({m_text.size(), static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(date.size())});
    m_text.append(key);
    m_text.append(date);
    m_slots[slot] = static_cast<std::uint32_t>(m_entries.size());
}

bool PassedSerialSet::Find(std::string_view key, std::string& date) const {
    if (m_slots.empty()) return false;
    const std::uint32_t entry = m_slots[SlotOf(key)];
    if (entry == 0) return false;
    const Entry& found = m_entries[entry - 1];
    date.assign(m_text, found.offset + found.keyLength, found.dateLength);
    return true;
}

// --- PassedSerialIndex ---

PassedSerialIndex::PassedSerialIndex(std::wstring fileName)
    : m_fileName(std::move(fileName)), m_pendingName(PendingResultsFileName(m_fileName)) {}

void PassedSerialIndex::TakeLines(std::string_view bytes, FileState& state, std::optional<StoredRecord>& last,
                                  bool toEnd) {
    const RecordScan scan = ScanRecords(bytes);
    std::string key, date;
    for (const StoredRecord& record : scan.records)
        if (TesterPass(record, key, date)) state.passed.Add(key, date);
    state.consumed += scan.consumed;
    KeepLastBytes(state.lastBytes, bytes.substr(0, scan.consumed));
    if (!toEnd) return;
    // A last line without its line end: counted when it is a whole record, as a full read counts
    // it, but not kept.
    last.reset();
    RecordScan rest = ScanRecordsToEnd(bytes.substr(scan.consumed));
    if (!rest.records.empty()) last = std::move(rest.records.back());
}

bool PassedSerialIndex::ReadOn(os::SharedReadFile& file, std::uint64_t end, FileState& state,
                               std::optional<StoredRecord>& last) {
    std::string carry, chunk;
    for (std::uint64_t at = state.consumed; at < end;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - at));
        if (!file.ReadAt(at, want, chunk)) return false;
        at += chunk.size();
        m_lastRead.bytesRead += chunk.size();
        const bool lineEnd = chunk.find('\n') != std::string::npos;
        carry += chunk;
        if (lineEnd) {
            const std::uint64_t before = state.consumed;
            TakeLines(carry, state, last, false);
            carry.erase(0, static_cast<std::size_t>(state.consumed - before));
        }
        if (chunk.size() < want) break;   // the file became shorter meanwhile: its end is here
    }
    TakeLines(carry, state, last, true);
    return true;
}

ResultsFile PassedSerialIndex::Refresh(const std::wstring& fileName, FileState& state,
                                       std::optional<StoredRecord>& last, Reading& reading) {
    last.reset();
    os::SharedReadFile file;
    switch (file.Open(fileName)) {
        case os::SharedReadFile::OpenResult::kOpen:
            break;
        case os::SharedReadFile::OpenResult::kMissing:
            state = FileState{};
            state.known = true;
            reading = Reading::kMissing;
            return ResultsFile::kMissing;
        case os::SharedReadFile::OpenResult::kUnreadable:
            // What is known stays: the next read checks it against the file as it is then.
            reading = Reading::kUnreadable;
            return ResultsFile::kUnreadable;
    }
    os::FileStamp now;
    if (!file.Stamp(now)) {
        reading = Reading::kUnreadable;
        return ResultsFile::kUnreadable;
    }

    bool readOn = state.known && state.present && MayReadOn(state.stamp, now);
    std::string bytes;
    if (readOn) {
        const std::uint64_t from = state.consumed - state.lastBytes.size();
        if (!file.ReadAt(from, state.lastBytes.size(), bytes)) readOn = false;
        m_lastRead.bytesRead += bytes.size();
        readOn = readOn && bytes == state.lastBytes;
    }
    if (readOn) {
        reading = Reading::kAppended;
    } else {
        reading = Reading::kWhole;
        state.passed.Clear();
        state.consumed = 0;
        state.lastBytes.clear();
    }
    if (!ReadOn(file, now.size, state, last)) {
        state.known = false;
        reading = Reading::kUnreadable;
        return ResultsFile::kUnreadable;
    }
    state.known = true;
    state.present = true;
    state.stamp = now;
    return ResultsFile::kRead;
}

SerialLookup PassedSerialIndex::Find(const std::wstring& serial, std::wstring& passedOn) {
    m_lastRead = LastRead{};
    std::optional<StoredRecord> resultsLast, pendingLast;
    // The pending file first, as the file's one reader does: an append that moves its records into
    // results.csv between the two reads leaves each in at least one of them as read here.
    const ResultsFile pending = Refresh(m_pendingName, m_pending, pendingLast, m_lastRead.pending);
    detail::BetweenResultsReads();
    const ResultsFile results = Refresh(m_fileName, m_results, resultsLast, m_lastRead.results);
    if (results == ResultsFile::kUnreadable || pending == ResultsFile::kUnreadable) return SerialLookup::kUnreadable;

    // In the order a full read gives the records: results.csv's, its last line, then the pending
    // file's (one that results.csv holds too is found there first, with the same date).
    const std::string wanted = SerialKey(os::ToUtf8(serial));
    std::string date;
    const auto lastPassed = [&](const std::optional<StoredRecord>& record) {
        std::string key, passed;
        if (!record || !TesterPass(*record, key, passed) || key != wanted) return false;
        date = passed;
        return true;
    };
    if (m_results.passed.Find(wanted, date) || lastPassed(resultsLast) || m_pending.passed.Find(wanted, date) ||
        lastPassed(pendingLast)) {
        passedOn.assign(date.begin(), date.end());
        return SerialLookup::kFound;
    }
    return SerialLookup::kNotFound;
}

}  // namespace records
