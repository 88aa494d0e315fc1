#pragma once
// A clock for the flash waits that holds a command's worker at its first sleep until the test
// opens the gate: the test then acts on the dialog while the command is known to be running, as
// an operator would during a long flash wait. The emulated flash's time moves on by what is slept.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "emulator/flash.h"
#include "platform/os/clock.h"

class GateClock : public os::Clock {
public:
    void SleepMs(unsigned ms) override {
        {
            std::unique_lock lock(m_mutex);
            ++m_sleeps;
            m_cv.notify_all();
            m_cv.wait(lock, [this] { return m_open; });
        }
        emu::flash::AdvanceTime(ms);
    }
    // The test: true once the worker waits at the gate (or has passed it).
    bool AwaitWorker(std::chrono::seconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return m_sleeps > 0; });
    }
    // Closed again, for the next command.
    void Reset() {
        std::lock_guard lock(m_mutex);
        m_open = false;
        m_sleeps = 0;
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_sleeps = 0;
    bool m_open = false;
};

// Opens the gate when it goes: declared after the dialog, it lets a worker held at the gate end
// before the dialog waits for it, also when an assertion ends the test early.
class GateOpener {
public:
    explicit GateOpener(GateClock& gate) : m_gate(gate) {}
    ~GateOpener() { m_gate.Open(); }
    GateOpener(const GateOpener&) = delete;
    GateOpener& operator=(const GateOpener&) = delete;

private:
    GateClock& m_gate;
};
