#pragma once
// Appending records to a file that several programs may append to at the same time, such that a
// crash or a power cut never damages what is already there and no two records mix.

#include <cstddef>
#include <cstdint>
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

// Test seam: while set, the append's write moves at most this many bytes and then reports the
// rest unwritten, as a disk that fills up in the middle of a record does. Process-wide; for tests.
void SetRecordWriteLimit(std::optional<std::size_t> bytes);

namespace detail {
// What goes before the first byte appended to a file of `size` bytes whose last byte is `last`:
// nothing after LF (or in an empty file), LF after a CR, CR LF after anything else.
std::string_view LineEndBefore(std::uint64_t size, char last);
// The seam's limit, if one is set.
std::optional<std::size_t> RecordWriteLimit();
}  // namespace detail

}  // namespace os
