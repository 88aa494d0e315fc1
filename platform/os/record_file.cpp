// The parts of the record append that are the same on every OS.
#include "platform/os/record_file.h"

#include "platform/os/test_seam.h"

namespace os {
namespace {

detail::TestSeam<std::optional<std::size_t>()> g_writeLimit;

}  // namespace

void SetRecordWriteLimit(std::optional<std::size_t> bytes) {
    if (bytes)
        g_writeLimit.Set([limit = *bytes] { return std::optional<std::size_t>(limit); });
    else
        g_writeLimit.Set(nullptr);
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

}  // namespace detail
}  // namespace os
