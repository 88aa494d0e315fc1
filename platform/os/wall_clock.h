#pragma once
// The calendar time, behind a seam so that tests can fix it, and local time as the system's time
// zone has it.

#include <cstdint>
#include <functional>
#include <string>

namespace os {

// Seconds since 1970-01-01 00:00:00 UTC, as the C library's time() counts them.
std::int64_t CurrentTimeSeconds();

// Test seam: while a source is set, CurrentTimeSeconds returns what it gives. An empty source
// (the default) restores the system's time. Process-wide.
void SetTimeSource(std::function<std::int64_t()> source);

// A moment in the system's time zone: the calendar date, the time on the 24-hour clock and the
// offset from UTC in force then (summer time included).
struct LocalTime {
    bool valid = false;   // false when the system could not convert the moment
    int year = 0;
    int month = 0;        // 1..12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int offsetMinutes = 0;   // local time less UTC
};

// `seconds` counted as CurrentTimeSeconds counts.
LocalTime LocalTimeAt(std::int64_t seconds);

// A time of day on the 24-hour clock.
struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The time of day of that moment in the system's time zone.
TimeOfDay LocalTimeOfDay(std::int64_t seconds);

// The moment as local time in ISO 8601 with its offset, as "2026-12-16T09:41:07+01:00" ("+00:00"
// for UTC). Empty when the system cannot convert it.
std::wstring LocalTimeIso8601(std::int64_t seconds);

}  // namespace os
