// The calendar time from the standard library's system clock, which counts from 1970 (UTC) on
// every system, with the test seam.
#include "platform/os/wall_clock.h"

#include <chrono>
#include <utility>

#include "platform/os/test_seam.h"

namespace os {
namespace {
detail::TestSeam<std::int64_t()> g_source;
}  // namespace

void SetTimeSource(std::function<std::int64_t()> source) { g_source.Set(std::move(source)); }

std::int64_t CurrentTimeSeconds() {
    if (const auto source = g_source.Get()) return source();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

}  // namespace os
