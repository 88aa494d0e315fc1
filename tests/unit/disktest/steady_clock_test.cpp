// The system's steady clock counts microseconds: a sleep of 30 ms shows as at least 30000 and,
// on any machine, as far less than the 30 s that a clock counting in nanoseconds would show.

#include "platform/os/steady_clock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/os/clock.h"

namespace {

TEST(SystemSteadyClock, CountsMicroseconds) {
    os::SteadyClock& clock = os::SystemSteadyClock();
    const std::uint64_t before = clock.NowUs();
    os::SystemClock().SleepMs(30);
    const std::uint64_t after = clock.NowUs();
    EXPECT_GE(after - before, 30000u);
    EXPECT_LT(after - before, 10'000'000u);
}

}  // namespace
