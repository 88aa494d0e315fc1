// The console's Ctrl-C as a request to stop: once caught, it ends a wait at once instead of the
// process.

#include <gtest/gtest.h>

#include <csignal>

#include "platform/os/console.h"

namespace {

TEST(Console, CtrlCOnceCaughtEndsTheWaitInsteadOfTheProcess) {
#if defined(_WIN32)
    GTEST_SKIP() << "Ctrl-C reaches a Windows program as a console event, which a test cannot send";
#else
    EXPECT_FALSE(os::InterruptRequested());
    EXPECT_TRUE(os::SleepUnlessInterrupted(1));
    os::CatchInterrupt();
    std::raise(SIGINT);
    EXPECT_TRUE(os::InterruptRequested());
    EXPECT_FALSE(os::SleepUnlessInterrupted(600000));
#endif
}

}  // namespace
