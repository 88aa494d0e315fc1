#pragma once
// The flash waits against bridges that begin their flash commands late, on a chip that drops
// programming while busy and reads as erased bytes while busy: the bridges each program's flash
// commands are run through, and a clock on which the emulated flash's time moves only with the
// waits' sleeps. Each program's test states how its commands end on each bridge: as a fixed wait
// (500 ms, then polls 10 ms apart) would end them, only sooner where the wait saw the flash busy.

#include <string>

#include "emulator/flash.h"
#include "emulator/state.h"
#include "platform/os/clock.h"

namespace late_start {

struct Bridge {
    const char* name;
    unsigned startMs;   // flash-start-ms
    unsigned busyMs;    // every busy time: sector erase, chip erase, program
};

inline constexpr Bridge kAtOnce{"AtOnce", 0, 60};
inline constexpr Bridge kLateBy30Ms{"LateBy30Ms", 30, 60};
// Seen busy only after 500 ms: the wait ends where the fixed one would.
inline constexpr Bridge kLateBy450Ms{"LateBy450Ms", 450, 60};
// Done before the first poll, never seen busy: no proof, the fixed wait's 500 ms.
inline constexpr Bridge kDoneBeforeTheFirstPoll{"DoneBeforeTheFirstPoll", 0, 0};
// Begins after the fixed wait's first poll: the wait ends before the command has begun, as the
// fixed one did; a read-back then sees the old bytes.
inline constexpr Bridge kLaterThanTheFixedWait{"LaterThanTheFixedWait", 700, 60};

inline emu::Settings Settings(const Bridge& bridge, emu::Settings s = {}) {
    s.flashStartMs = bridge.startMs;
    s.busySectorEraseMs = bridge.busyMs;
    s.busyChipEraseMs = bridge.busyMs;
    s.busyProgramMs = bridge.busyMs;
    s.Set(emu::Fault::BusyIgnoresProgram, true);
    return s;
}

// Sleeps nothing; the emulated flash's time moves on by what was asked, and by nothing else while
// the clock lives, so that a wait ends at exactly the sleep its busy time ends in.
class FlashTimeClock final : public os::Clock {
public:
    FlashTimeClock() { emu::flash::FreezeTime(true); }
    ~FlashTimeClock() override { emu::flash::FreezeTime(false); }
    FlashTimeClock(const FlashTimeClock&) = delete;
    FlashTimeClock& operator=(const FlashTimeClock&) = delete;

    void SleepMs(unsigned ms) override {
        slept += ms;
        emu::flash::AdvanceTime(ms);
    }
    unsigned long slept = 0;
};

}  // namespace late_start
