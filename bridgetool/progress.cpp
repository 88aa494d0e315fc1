/*
 * Turns the disk test's progress callbacks into a percentage, a speed and a time left, and writes
 * them only when the displayed step changes. Update keeps the phase, its start time and the last
 * step shown; a new phase resets them. Speeds are averages since the phase began.
 */
#include "bridgetool/progress.h"

#include <cstdio>
#include <string>

namespace {

constexpr int kBarWidth = 30;

std::string TimeLeft(std::uint64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu left", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

}  // namespace

DiskTestProgressView::DiskTestProgressView(std::ostream& err, bool terminal, os::SteadyClock& clock)
    : m_err(err), m_terminal(terminal), m_clock(clock), m_lastUs(clock.NowUs()) {}

void DiskTestProgressView::Update(DiskTestPhase phase, std::uint64_t done, std::uint64_t total) {
    const std::uint64_t now = m_clock.NowUs();
    if (static_cast<int>(phase) != m_phase) {
        // A phase starts where the one before ended (the writes where the view was made), which
        // is before its first report: that comes after its first command.
        if (m_terminal && m_shown >= 0 && m_shown < 100) m_err << '\n';
        m_phase = static_cast<int>(phase);
        m_phaseStartUs = m_lastUs;
        m_shown = -1;
    }
    m_lastUs = now;
    // Comes after the time is stored, so an empty phase still moves the next phase's start, and
    // before the division by total.
    if (total == 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    const int step = m_terminal ? percent : percent / 10;
    // Off a terminal, 37 % is step 3 and prints as 30 %; below 10 % nothing is printed.
    if (step == m_shown || (!m_terminal && percent < 10)) return;
    m_shown = step;

    const double seconds = static_cast<double>(now - m_phaseStartUs) / 1e6;
    const double mbps = seconds > 0 ? static_cast<double>(done) / 1048576.0 / seconds : 0;
    // For 25 of 100 MiB after 5 s: 5 MB/s, 75 MiB to go, so 15 s left.
    const double left = mbps > 0 ? static_cast<double>(total - done) / 1048576.0 / mbps : 0;
    const char* name = phase == DiskTestPhase::kWrite ? "write" : "read";
    const auto secondsLeft = static_cast<std::uint64_t>(left + 0.5);
    if (m_terminal) {
        DrawBar(name, percent, mbps, secondsLeft);
        return;
    }
    char line[96];
    std::snprintf(line, sizeof line, "%-5s %3d%%  %7.1f MB/s  %s", name, step * 10, mbps, TimeLeft(secondsLeft).c_str());
    m_err << line << '\n';
    m_err.flush();
}

void DiskTestProgressView::DrawBar(const char* phase, int percent, double mbps, std::uint64_t secondsLeft) {
    const int filled = percent * kBarWidth / 100;
    char line[128];
    // The carriage return redraws the same line; at 50 %, 15 of 30 cells are filled.
    std::snprintf(line, sizeof line, "\r%-5s [%s%s] %3d%%  %7.1f MB/s  %s ", phase, std::string(filled, '#').c_str(),
                  std::string(kBarWidth - filled, '.').c_str(), percent, mbps, TimeLeft(secondsLeft).c_str());
    m_err << line;
    if (percent == 100) m_err << '\n';
    m_err.flush();
}
