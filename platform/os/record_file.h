#pragma once
// Appending records to a file that several programs may append to at the same time, such that a
// crash or a power cut never damages what is already there and no two records mix.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace os {

// Appends `line` (bytes, with its own line end) to the file, creating it when missing; a file that
// is new or empty gets `header` first. A file whose last line has no line end (cut short by hand,
// or by an older program on a full disk) gets one first, so the record always starts on a line of
// its own. The append takes a lock that every caller of this function takes, in any process,
// writes line end, header and line with one call, and flushes the file to the disk (and, for a new
// file, its folder) before it returns. A write that stops part way (a full disk) is taken back, so
// the file ends as it did before. False when any step failed; `reason` then tells why in a few
// words, for an operator's log.
bool AppendRecordLine(const std::wstring& fileName, const std::string& header,
                      const std::string& line, std::wstring& reason);

// Where AppendRecordLineOrPend put the line.
enum class RecordPlace { kFile, kPending, kNowhere };

// The pending file of a records file: beside it, ".pending" before its extension
// ("results.csv" -> "results.pending.csv").
std::wstring PendingFileName(const std::wstring& fileName);

// AppendRecordLine for a file that another program may hold open without letting others write
// (a spreadsheet showing it). When the file can be opened, the records of its pending file are
// moved into it first, in their order, in the same write as `line`; records the file already
// holds as identical lines (moved by an append that stopped before it could empty the pending
// file) are left out. The pending file is then emptied, not removed: another program may be
// waiting for its lock to append to it. When the file cannot take the line, the line is appended
// to the pending file instead (header included when that one is new or empty), with the same
// guarantees. `reason` tells why the file did not take the line (kPending) or why neither did
// (kNowhere: both reasons).
RecordPlace AppendRecordLineOrPend(const std::wstring& fileName, const std::string& header,
                                   const std::string& line, std::wstring& reason);

// Test seam: while set, opening a records file for appending fails as it does while another
// program holds the file without write sharing, for each file name the function returns true for.
// Process-wide; for tests of the systems whose files cannot be held so.
void SetRecordOpenRefusal(std::function<bool(const std::wstring& fileName)> refused);

// Test seam: while set, the append's write moves at most this many bytes and then reports the
// rest unwritten, as a disk that fills up in the middle of a record does. Process-wide; for tests.
void SetRecordWriteLimit(std::optional<std::size_t> bytes);

namespace detail {

// A records file opened for reading and appending, shared with other readers and appenders, and
// locked against other appenders (in any process) until it is closed.
class LockedRecordFile {
public:
    LockedRecordFile() = default;
    ~LockedRecordFile();
    LockedRecordFile(const LockedRecordFile&) = delete;
    LockedRecordFile& operator=(const LockedRecordFile&) = delete;

    // Opens and locks; `create` makes a missing file, otherwise a missing file fails with
    // Missing() true. False with the reason when any step failed.
    bool Open(const std::wstring& fileName, bool create, std::wstring& reason);
    bool Missing() const { return m_missing; }
    bool Size(std::uint64_t& size, std::wstring& reason);
    // `length` bytes from `offset` (fewer at the end of the file).
    bool Read(std::uint64_t offset, std::size_t length, std::string& bytes, std::wstring& reason);
    // Writes `bytes` at the end of a file of `size` bytes in one write and flushes it to the disk
    // (and, for a file that was empty, its folder); a write that stops part way is taken back.
    bool Append(std::uint64_t size, const std::string& bytes, std::wstring& reason);
    // Cuts the file to nothing and flushes it.
    bool Empty(std::wstring& reason);
    void Close();

private:
    std::wstring m_name;
    std::intptr_t m_handle = -1;   // the system's handle or descriptor; -1 when none
    bool m_missing = false;
};

// The seam's answer for this file name.
bool RecordOpenRefused(const std::wstring& fileName);

// What goes before the first byte appended to a file of `size` bytes whose last byte is `last`:
// nothing after LF (or in an empty file), LF after a CR, CR LF after anything else.
std::string_view LineEndBefore(std::uint64_t size, char last);
// The seam's limit, if one is set.
std::optional<std::size_t> RecordWriteLimit();
}  // namespace detail

}  // namespace os
