#pragma once
// Monotonic time, for measuring how long something took: unlike the time of day it never jumps
// when the system's clock is set. Behind an interface so that tests choose the durations.

#include <cstdint>

namespace os {

class SteadyClock {
public:
    virtual ~SteadyClock() = default;
    // Microseconds since a fixed point chosen by the system (typically its start).
    virtual std::uint64_t NowUs() = 0;
};

// The system's monotonic clock, or the one a test put in its place.
SteadyClock& SystemSteadyClock();

// Test seam: while a clock is set, SystemSteadyClock returns it; null restores the system's.
// Process-wide.
void SetSteadyClock(SteadyClock* clock);

namespace detail {
// The system's own monotonic clock (one per OS).
SteadyClock& OwnSteadyClock();
}  // namespace detail

}  // namespace os
