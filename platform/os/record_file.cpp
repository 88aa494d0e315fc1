// The parts of the record append that are the same on every OS: what is written where, on the
// locked file each OS provides (detail::LockedRecordFile).
#include "platform/os/record_file.h"

#include <set>
#include <string_view>
#include <vector>

#include "platform/os/test_seam.h"

namespace os {
namespace {

detail::TestSeam<std::optional<std::size_t>()> g_writeLimit;
detail::TestSeam<bool(const std::wstring&)> g_openRefusal;

// Appends the line (or lines) to the open, locked file: the header first into an empty file, a
// line end first after a last line without one.
bool AppendLocked(detail::LockedRecordFile& file, const std::string& header, const std::string& lines,
                  std::wstring& reason) {
    std::uint64_t size = 0;
    if (!file.Size(size, reason)) return false;
    std::string last;
    if (size > 0 && !file.Read(size - 1, 1, last, reason)) return false;
    const std::string bytes = std::string(detail::LineEndBefore(size, size > 0 ? last[0] : '\n')) +
                              (size == 0 ? header + lines : lines);
    return file.Append(size, bytes, reason);
}

std::string_view WithoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The lines of `bytes`, each with its line end (a last one may have none).
std::vector<std::string_view> Lines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = bytes.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
        lines.push_back(bytes.substr(start, next - start));
        start = next;
    }
    return lines;
}

bool ReadWhole(detail::LockedRecordFile& file, std::string& bytes, std::wstring& reason) {
    std::uint64_t size = 0;
    return file.Size(size, reason) && file.Read(0, static_cast<std::size_t>(size), bytes, reason);
}

// What of the pending file's bytes goes into the file: its lines but the header and empty ones,
// and but those the file already holds.
bool LinesToMove(detail::LockedRecordFile& file, const std::string& pendingBytes, const std::string& header,
                 std::string& moved, std::wstring& reason) {
    std::vector<std::string_view> lines;
    for (const std::string_view line : Lines(pendingBytes)) {
        const std::string_view text = WithoutLineEnd(line);
        if (!text.empty() && text != WithoutLineEnd(header)) lines.push_back(line);
    }
    if (lines.empty()) return true;
    std::string fileBytes;
    if (!ReadWhole(file, fileBytes, reason)) return false;
    std::set<std::string_view> held;
    for (const std::string_view line : Lines(fileBytes)) held.insert(WithoutLineEnd(line));
    for (const std::string_view line : lines) {
        if (held.count(WithoutLineEnd(line)) != 0) continue;
        moved += line;
        if (line.back() != '\n') moved += "\r\n";
    }
    return true;
}

}  // namespace

void SetRecordWriteLimit(std::optional<std::size_t> bytes) {
    if (bytes)
        g_writeLimit.Set([limit = *bytes] { return std::optional<std::size_t>(limit); });
    else
        g_writeLimit.Set(nullptr);
}

void SetRecordOpenRefusal(std::function<bool(const std::wstring& fileName)> refused) {
    g_openRefusal.Set(std::move(refused));
}

bool AppendRecordLine(const std::wstring& fileName, const std::string& header, const std::string& line,
                      std::wstring& reason) {
    detail::LockedRecordFile file;
    return file.Open(fileName, /*create=*/true, reason) && AppendLocked(file, header, line, reason);
}

std::wstring PendingFileName(const std::wstring& fileName) {
    const std::size_t separator = fileName.find_last_of(L"/\\");
    const std::size_t dot = fileName.rfind(L'.');
    if (dot == std::wstring::npos || (separator != std::wstring::npos && dot < separator))
        return fileName + L".pending";
    return fileName.substr(0, dot) + L".pending" + fileName.substr(dot);
}

RecordPlace AppendRecordLineOrPend(const std::wstring& fileName, const std::string& header, const std::string& line,
                                   std::wstring& reason) {
    const std::wstring pendingName = PendingFileName(fileName);
    {
        detail::LockedRecordFile file;
        if (file.Open(fileName, /*create=*/true, reason)) {
            // Locked in the same order by every appender: the file, then its pending file.
            detail::LockedRecordFile pending;
            std::wstring pendingReason;
            std::string pendingBytes, moved;
            const bool pendingOpen = pending.Open(pendingName, /*create=*/false, pendingReason) &&
                                     ReadWhole(pending, pendingBytes, pendingReason) &&
                                     LinesToMove(file, pendingBytes, header, moved, pendingReason);
            // A pending file that cannot be read now stays for a later append; the line goes in.
            if (AppendLocked(file, header, pendingOpen ? moved + line : line, reason)) {
                // Should emptying fail, the moved lines are left out the next time (held already).
                if (pendingOpen && !pendingBytes.empty()) pending.Empty(pendingReason);
                return RecordPlace::kFile;
            }
        }
    }
    // Both closed and unlocked again: a process waits for a pending file's lock only while it holds
    // its file's, never the other way round.
    std::wstring pendingReason;
    if (AppendRecordLine(pendingName, header, line, pendingReason)) return RecordPlace::kPending;
    reason += L"; " + pendingReason;
    return RecordPlace::kNowhere;
}

namespace detail {

std::string_view LineEndBefore(std::uint64_t size, char last) {
    if (size == 0 || last == '\n') return {};
    // A CR with its LF cut off: the LF alone completes the line end.
    if (last == '\r') return "\n";
    return "\r\n";
}

std::optional<std::size_t> RecordWriteLimit() {
    const auto limit = g_writeLimit.Get();
    return limit ? limit() : std::nullopt;
}

bool RecordOpenRefused(const std::wstring& fileName) {
    const auto refused = g_openRefusal.Get();
    return refused && refused(fileName);
}

}  // namespace detail
}  // namespace os
