#pragma once
// Reading a dialog's controls from a spy that a command's worker calls. The spy asks; the test's
// thread, pumping the dialog's messages while the command runs, first shows everything the worker
// handed over so far and then runs the read, so that the read sees the dialog as the command had
// made it up to the spy's call.
//
//   UiThreadProbe probe;                                   // the spy: probe.Read([&] { ... });
//   ASSERT_TRUE(ClickAndServe(d, kBurn, probe));

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/ui/headless/driver.h"

class UiThreadProbe {
public:
    // The worker: runs `read` on the test's thread and waits until it has run.
    void Read(std::function<void()> read) {
        std::unique_lock lock(m_mutex);
        m_read = std::move(read);
        m_cv.wait(lock, [this] { return !m_read; });
    }

    // The test's thread: pumps the dialog's messages and runs each read until the command ended.
    void Serve(ui::headless::Driver& d) {
        while (d.CommandRunning()) {
            d.PumpPosted();
            std::lock_guard lock(m_mutex);
            if (!m_read) continue;
            // Everything the worker posted before it asked is queued by now.
            d.PumpPosted();
            m_read();
            m_read = nullptr;
            m_cv.notify_all();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::function<void()> m_read;
};

// Clicks the button and serves the probe until the command it started has ended.
inline bool ClickAndServe(ui::headless::Driver& d, int id, UiThreadProbe& probe) {
    d.SetWaitForCommands(false);
    const bool clicked = d.Click(id);
    probe.Serve(d);
    d.SetWaitForCommands(true);
    return clicked;
}
