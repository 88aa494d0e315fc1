#pragma once
// The duplicate-serial guard's view of results.csv and its pending file: the serial numbers of the
// tester's passed records, with the date each passed, kept in memory between lookups. The first
// lookup reads both files whole through the file's one reader (results_reader.h); each later one
// reads only the bytes appended since, and a file that was replaced, shortened or changed in place
// is read whole again. Its answer is the one FindPassedSerial gives from a full read at the same
// moment, records other programs appended meanwhile included.
//
// How a change is told from an append: a file is read on only when it is the same file (device and
// inode, or volume serial number and file index), it has not become shorter than at the last read,
// and the last bytes before where that read stopped are still the same (kLastBytes of them, read
// again); a file of the same size must also have the same write and change times. A file whose size
// is unchanged is read on only when both its write and change times are unchanged too.
//
// What it cannot see: an edit in place of a byte more than kLastBytes before where the last read
// stopped, made together with an append (the file grew, so its times tell nothing), or with the
// size kept and both times as they were (the change time can be set back only on purpose, and only
// on Windows; on POSIX systems any write or time set moves it, but a file system whose clock ticks
// coarsely may give an edit right after the last read the same times). Such a file is read whole
// again once it is replaced, shortened, or the guard's program starts anew.
//
// One index belongs to one thread at a time; it opens the files only while it reads them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/shared_read_file.h"
#include "records/results_reader.h"
#include "records/unit_record.h"

namespace records {

// The key a serial number is compared by: its letters a-z upper-cased, nothing else changed.
std::string SerialKey(std::string_view serial);
// Whether the record is a pass of the tester; when it is, the key of its serial and the date it
// passed (the first ten characters of its time, YYYY-MM-DD).
bool TesterPass(const StoredRecord& record, std::string& key, std::string& date);

// Whether a file read when it was `then` may be read on from there now, should its last bytes read
// be the same: the same file, not shorter, and when of the same size, with the same times.
bool MayReadOn(const os::FileStamp& then, const os::FileStamp& now);

// The serials with the date each passed first, packed: a million of them take 40 to 60 MB.
class PassedSerialSet {
public:
    void Clear();
    // The first date given for a key stays.
    void Add(std::string_view key, std::string_view date);
    bool Find(std::string_view key, std::string& date) const;
    std::size_t Size() const { return m_entries.size(); }
    // The memory it holds.
    std::size_t MemoryBytes() const {
        return m_text.capacity() + m_entries.capacity() * sizeof(Entry) + m_slots.capacity() * sizeof(std::uint32_t);
    }

private:
    struct Entry {
        std::uint64_t offset;      // of the key in m_text; the date follows it
        std::uint32_t keyLength;
        std::uint32_t dateLength;
    };
    std::string_view Key(const Entry& entry) const { return {m_text.data() + entry.offset, entry.keyLength}; }
    // The slot that holds the key, or the empty one where it would go.
    std::size_t SlotOf(std::string_view key) const;
    void Grow();

    std::string m_text;
    std::vector<Entry> m_entries;
    std::vector<std::uint32_t> m_slots;   // entry number + 1; 0 is an empty slot
};

class PassedSerialIndex {
public:
    // How many bytes before where a read stopped the next read compares again.
    static constexpr std::size_t kLastBytes = 64;

    // For results.csv of this name, and its pending file (PendingResultsFileName).
    explicit PassedSerialIndex(std::wstring fileName);

    // As FindPassedSerial.
    SerialLookup Find(const std::wstring& serial, std::wstring& passedOn);

    // How the last Find read each file, for tests and the benchmark.
    enum class Reading { kNone, kWhole, kAppended, kMissing, kUnreadable };
    struct LastRead {
        Reading results = Reading::kNone;
        Reading pending = Reading::kNone;
        std::uint64_t bytesRead = 0;   // both files together
    };
    const LastRead& LastFind() const { return m_lastRead; }
    // The memory the passed serials of both files hold.
    std::size_t MemoryBytes() const { return m_results.passed.MemoryBytes() + m_pending.passed.MemoryBytes(); }

private:
    // What the index knows of one of the two files.
    struct FileState {
        bool known = false;           // a read has found the file, or found it missing
        bool present = false;
        os::FileStamp stamp;          // as the last read found it
        std::uint64_t consumed = 0;   // the bytes of whole lines taken into `passed`
        std::string lastBytes;        // up to kLastBytes before `consumed`, as read
        PassedSerialSet passed;
    };
    // Brings the state up to the file as it is now. `last` is the file's last line when it lacks
    // its line end and is a whole record (a full read counts it; it is not kept, as its writer
    // may not have finished it).
    ResultsFile Refresh(const std::wstring& fileName, FileState& state, std::optional<StoredRecord>& last,
                        Reading& reading);
    // Reads from `state.consumed` up to `end` (or the file's end, should it come first), a chunk
    // at a time.
    bool ReadOn(os::SharedReadFile& file, std::uint64_t end, FileState& state, std::optional<StoredRecord>& last);
    // Takes the whole lines of `bytes` (which begin at `state.consumed`) into the state; what
    // follows the last line end is left for `last`.
    void TakeLines(std::string_view bytes, FileState& state, std::optional<StoredRecord>& last, bool toEnd);

    std::wstring m_fileName;
    std::wstring m_pendingName;
    FileState m_results;
    FileState m_pending;
    LastRead m_lastRead;
};

}  // namespace records
