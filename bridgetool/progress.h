#pragma once
// The disk test's progress on standard error: on a terminal one line that redraws itself (phase,
// bar, percent, MB/s, time left); elsewhere (a file, a pipe, a log) one line per 10 %.

#include <cstdint>
#include <ostream>

#include "platform/os/steady_clock.h"
#include "disktest/disk_check.h"

class DiskTestProgressView {
public:
    // Made right before the test starts: the write phase is timed from here.
    DiskTestProgressView(std::ostream& err, bool terminal, os::SteadyClock& clock);

    // A DiskTestProgress callback.
    void Update(DiskTestPhase phase, std::uint64_t done, std::uint64_t total);

private:
    void DrawBar(const char* phase, int percent, double mbps, std::uint64_t secondsLeft);

    std::ostream& m_err;
    bool m_terminal;
    os::SteadyClock& m_clock;
    std::uint64_t m_lastUs;  // the last update, or the view's start
    int m_phase = -1;
    std::uint64_t m_phaseStartUs = 0;
    int m_shown = -1;  // the last percent (terminal) or tenth (otherwise) shown in this phase
};
