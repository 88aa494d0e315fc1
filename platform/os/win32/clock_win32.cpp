/*
 * Gives all callers one shared Clock, whose SleepMs blocks the calling thread through Sleep.
 */
#include <windows.h>

#include "platform/os/clock.h"

namespace os {
namespace {

class Win32Clock final : public Clock {
public:
    void SleepMs(unsigned milliseconds) override { ::Sleep(milliseconds); }
};

}  // namespace

Clock& SystemClock() {
    static Win32Clock clock;
    return clock;
}

}  // namespace os
