// Start Test with the line's record database: records that wait for it are delivered before the
// station tests anything, the unit's serial is claimed before anything is written to the unit,
// the claim is refreshed while the run goes on, and the run's record goes to the database at its
// end. Every step runs on the commands' worker, since each may wait for the server.

#include "platform/os/station.h"
#include "platform/os/steady_clock.h"
#include "records/waiting_records.h"
#include "tester/tessarodlg.h"

bool CTessaroDlg::OpenLineRun() {
    if (m_strRecordDatabase.empty()) return true;
    // A connection of the run's own: the server is asked at every Start Test, so a server that went
    // away since the last run stops this one here, as it stops a station that has just started.
    m_lineStation = std::make_unique<records::LineStation>(m_strRecordDatabase, records::WaitingRecordsFolder());
    std::vector<std::wstring> lines;
    const bool open = m_lineStation->Open(lines);
    for (const std::wstring& line : lines) Log(line.c_str());
    m_lineRun.open = open;
    m_lineRun.stoppedAtOpen = !open;
    return open;
}

bool CTessaroDlg::ClaimLineSerial(std::uint32_t vid, std::uint32_t pid, const ui::CString& serial) {
    if (!m_lineRun.open) return true;
    const records::UnitKey key{static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid), serial};
    const records::ClaimResult result = m_lineStation->Claim(key, os::ComputerName());
    const std::wstring line = records::ClaimLine(key, result);
    if (!line.empty()) Log(line.c_str());
    if (result.outcome == records::ClaimOutcome::kFailed) {
        // A claim given up may have reached the server: the run's FAIL record takes its token
        // along and frees it.
        if (!result.claim.token.empty()) m_lineRun.claim = result.claim;
        return false;
    }
    if (result.outcome != records::ClaimOutcome::kClaimed && result.outcome != records::ClaimOutcome::kTakenOver)
        return false;
    m_lineRun.claim = result.claim;
    m_lineRun.refreshedUs = os::SystemSteadyClock().NowUs();
    m_lineRun.refreshing = true;
    return true;
}

void CTessaroDlg::KeepLineClaim() {
    if (!m_lineRun.claim || !m_lineRun.refreshing) return;
    const std::uint64_t now = os::SystemSteadyClock().NowUs();
    if (now - m_lineRun.refreshedUs < static_cast<std::uint64_t>(records::kClaimRefreshSeconds) * 1000000) return;
    m_lineRun.refreshedUs = now;
    // A claim that could not be refreshed still holds the serial for the take-over time, longer
    // than the run; each further try would wait for the server again. The run's end tells what
    // became of the record.
    std::wstring line;
    m_lineRun.refreshing = m_lineStation->Refresh(*m_lineRun.claim, line);
}

bool CTessaroDlg::MarkLineSerialWritten() {
    if (!m_lineRun.claim) return true;
    std::wstring line;
    if (m_lineStation->MarkWritten(*m_lineRun.claim, line)) return true;
    Log(line.c_str());
    return false;
}

void CTessaroDlg::FinishLineRun(const records::UnitRecord& record) {
    if (!m_lineRun.open) return;
    const records::FinishResult result = m_lineStation->Finish(record, m_lineRun.claim);
    m_lineRun.claim.reset();
    m_lineStation.reset();
    if (!result.logLine.empty()) Log(result.logLine.c_str());
}
