#pragma once
// Sleeping, behind an interface so that waits can be tested without waiting.

namespace os {

class Clock {
public:
    virtual ~Clock() = default;
    virtual void SleepMs(unsigned milliseconds) = 0;
};

Clock& SystemClock();

}  // namespace os
