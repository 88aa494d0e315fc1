/*
 * Counts microseconds on the monotonic clock, which setting the system time does not move, through
 * one shared instance.
 */
#include <time.h>

#include "platform/os/steady_clock.h"

namespace os {
namespace {

class PosixSteadyClock final : public SteadyClock {
public:
    std::uint64_t NowUs() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Rounds down: 2 s and 1999 ns give 2000001.
        return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
               static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    }
};

}  // namespace

SteadyClock& detail::OwnSteadyClock() {
    static PosixSteadyClock clock;
    return clock;
}

}  // namespace os
