// The calendar time from the standard library's system clock, which counts from 1970 (UTC) on
// every system, with the test seam; the forms of local time built on each system's LocalTimeAt.
#include "platform/os/wall_clock.h"

#include <chrono>
#include <cstdio>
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

TimeOfDay LocalTimeOfDay(std::int64_t seconds) {
    const LocalTime t = LocalTimeAt(seconds);
    if (!t.valid) return {};
    return {t.hour, t.minute, t.second};
}

std::wstring LocalTimeIso8601(std::int64_t seconds) {
    const LocalTime t = LocalTimeAt(seconds);
    if (!t.valid) return {};
    const int magnitude = t.offsetMinutes < 0 ? -t.offsetMinutes : t.offsetMinutes;
    wchar_t text[40];
    std::swprintf(text, sizeof text / sizeof text[0], L"%04d-%02d-%02dT%02d:%02d:%02d%lc%02d:%02d", t.year,
                  t.month, t.day, t.hour, t.minute, t.second,
                  static_cast<wint_t>(t.offsetMinutes < 0 ? L'-' : L'+'), magnitude / 60, magnitude % 60);
    return text;
}

}  // namespace os
