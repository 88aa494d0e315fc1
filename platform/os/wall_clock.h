#pragma once
// The calendar time, behind a seam so that tests can fix it.

#include <cstdint>
#include <functional>

namespace os {

// Seconds since 1970-01-01 00:00:00 UTC, as the C library's time() counts them.
std::int64_t CurrentTimeSeconds();

// Test seam: while a source is set, CurrentTimeSeconds returns what it gives. An empty source
// (the default) restores the system's time. Process-wide.
void SetTimeSource(std::function<std::int64_t()> source);

}  // namespace os
