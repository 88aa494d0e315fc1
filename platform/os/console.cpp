#include "platform/os/console.h"

#include "platform/os/clock.h"

namespace os {

// In slices, so that a request is seen within a slice whichever thread the system told of it.
bool SleepUnlessInterrupted(unsigned milliseconds) {
    constexpr unsigned kSliceMs = 50;
    while (!InterruptRequested()) {
        if (milliseconds == 0) return true;
        const unsigned step = milliseconds < kSliceMs ? milliseconds : kSliceMs;
        SystemClock().SleepMs(step);
        milliseconds -= step;
    }
    return false;
}

}  // namespace os
