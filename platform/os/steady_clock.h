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

SteadyClock& SystemSteadyClock();

}  // namespace os
