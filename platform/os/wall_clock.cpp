// The calendar time from the standard library's system clock, which counts from 1970 (UTC) on
// every system, with the test seam.
#include "platform/os/wall_clock.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace os {
namespace {
std::mutex g_sourceMutex;
std::function<std::int64_t()> g_source;
}  // namespace

void SetTimeSource(std::function<std::int64_t()> source) {
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    g_source = std::move(source);
}

std::int64_t CurrentTimeSeconds() {
    std::function<std::int64_t()> source;
    {
        std::lock_guard<std::mutex> lock(g_sourceMutex);
        source = g_source;
    }
    if (source) return source();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

}  // namespace os
