#include <time.h>

#include <cerrno>

#include "platform/os/clock.h"

namespace os {
namespace {

class PosixClock final : public Clock {
public:
    void SleepMs(unsigned milliseconds) override {
        timespec left{static_cast<time_t>(milliseconds / 1000),
                      static_cast<long>(milliseconds % 1000) * 1000000L};
        // A signal must not cut a flash wait short.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
};

}  // namespace

Clock& SystemClock() {
    static PosixClock clock;
    return clock;
}

}  // namespace os
