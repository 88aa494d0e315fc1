// Debug output and the calendar time, with their test seams.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/os/debug_output.h"
#include "platform/os/wall_clock.h"

namespace {

TEST(DebugOutputTest, ASinkTakesTheTextAsItIs) {
    std::vector<std::wstring> seen;
    os::SetDebugOutputSink([&](const std::wstring& text) { seen.push_back(text); });
    os::DebugOutput(L"Can't open file c:\\myfile.dat, error = 5\n");
    os::DebugOutput(L"");
    os::SetDebugOutputSink({});
    EXPECT_EQ(seen,
              (std::vector<std::wstring>{L"Can't open file c:\\myfile.dat, error = 5\n", L""}));
}

#ifndef _WIN32
// Where there is no debugger's output, standard error has the text in UTF-8.
TEST(DebugOutputTest, WithoutASinkTheTextGoesToStandardError) {
    ::testing::internal::CaptureStderr();
    os::DebugOutput(L"trace \u00e9\u4e2d\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "trace \xC3\xA9\xE4\xB8\xAD\n");
}
#endif

TEST(WallClockTest, CountsSecondsSince1970UnlessATestSetsTheTime) {
    const std::time_t before = std::time(nullptr);
    const std::int64_t now = os::CurrentTimeSeconds();
    const std::time_t after = std::time(nullptr);
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);

    os::SetTimeSource([] { return std::int64_t{1700000123}; });
    EXPECT_EQ(os::CurrentTimeSeconds(), 1700000123);
    os::SetTimeSource({});
    EXPECT_GE(os::CurrentTimeSeconds(), after);
}

// The system's own conversion (the Win32 time-zone rules on Windows) agrees with the C library's,
// in winter and in summer.
TEST(WallClockTest, LocalTimeOfDayIsTheCLibrarysLocalTime) {
    for (const std::int64_t seconds : {std::int64_t{0}, std::int64_t{1700000123},
                                       std::int64_t{1719835199}, std::int64_t{4102444799}}) {
        SCOPED_TRACE(seconds);
        const std::time_t when = static_cast<std::time_t>(seconds);
        const std::tm expected = *std::localtime(&when);
        const os::TimeOfDay local = os::LocalTimeOfDay(seconds);
        EXPECT_EQ(local.hour, expected.tm_hour);
        EXPECT_EQ(local.minute, expected.tm_min);
        EXPECT_EQ(local.second, expected.tm_sec);
    }
}

}  // namespace
