#pragma once
// The calendar time, behind a seam so that tests can fix it, and the local time of day.

#include <cstdint>
#include <functional>

namespace os {

// Seconds since 1970-01-01 00:00:00 UTC, as the C library's time() counts them.
std::int64_t CurrentTimeSeconds();

// A time of day on the 24-hour clock.
struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The time of day that `seconds` (counted as CurrentTimeSeconds counts) is in the system's time
// zone, summer time included.
TimeOfDay LocalTimeOfDay(std::int64_t seconds);

// Test seam: while a source is set, CurrentTimeSeconds returns what it gives. An empty source
// (the default) restores the system's time. Process-wide.
void SetTimeSource(std::function<std::int64_t()> source);

}  // namespace os
