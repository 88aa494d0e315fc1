// Read Tag: a worker polls the bridge's current tag bytes once a second and logs each new value,
// until a second press (or Start Test, Clear Record, DUMP, or the dialog's end) clears the flag.
#include <cstring>
#include <system_error>

#include "disktest/tag_bytes.h"
#include "tester/tessarodlg.h"

namespace {
constexpr unsigned kPollMs = 1000;
}  // namespace

void CTessaroDlg::OnBnClickedReadTag() {
    // A press while polling ends it after the worker's current round, with no message.
    if (g_readTagRunning != 0) {
        g_readTagRunning = 0;
        return;
    }

    // A worker stopped less than a round ago is still in its sleep: it would see the flag set
    // again and poll beside the new one. Its lines not yet shown belong to the log emptied here.
    StopReadTag();
    m_listLog.ResetContent();
    if (m_driveSet.GetCount() == 0) {
        Log(L"Insert Device before start test!");
        return;
    }

    m_readTagLines.Attach(GetSafeHwnd());
    g_readTagRunning = 1;
    try {
        m_readTagThread = std::thread(&CTessaroDlg::ReadTagThreadProc, this);
    } catch (const std::system_error&) {
        // No thread to be had: nothing polls, and the next press starts again.
        g_readTagRunning = 0;
    }
}

unsigned CTessaroDlg::ReadTagThreadProc(void* param) {
    auto* dlg = static_cast<CTessaroDlg*>(param);
    std::uint8_t lastShown[kTagBytes] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    for (;;) {
        // Cleared every round, so a failed command reads as five zero bytes.
        std::uint8_t tag[kTagBytes] = {};
        {
            // A rescan on device change must not close the handle this command goes to.
            std::lock_guard<std::mutex> lock(dlg->m_driveSetLock);
            dlg->m_driveSet.ReadTag(0, tag, sizeof tag);
        }
        if (std::memcmp(tag, lastShown, sizeof tag) != 0) {
            // Posted, never sent: the user-interface thread may be waiting for this thread.
            dlg->m_readTagLines.Post(FormatTagLine(tag));
            std::memcpy(lastShown, tag, sizeof tag);
        }
        dlg->ReadTagClock().SleepMs(kPollMs);
        if (g_readTagRunning == 0) return 1;
    }
}

void CTessaroDlg::StopReadTag() {
    g_readTagRunning = 0;
    if (m_readTagThread.joinable()) m_readTagThread.join();
    m_readTagLines.TakeAll();
}

ui::LRESULT CTessaroDlg::OnReadTagLines(ui::WPARAM, ui::LPARAM) {
    for (const ui::CString& line : m_readTagLines.TakeAll()) Log(line.c_str());
    return 0;
}

os::Clock& CTessaroDlg::ReadTagClock() const {
    return m_readTagClock != nullptr ? *m_readTagClock : os::SystemClock();
}

void CTessaroDlg::OnOK() {
    StopReadTag();
    ui::CDialog::OnOK();
}

void CTessaroDlg::OnCancel() {
    StopReadTag();
    ui::CDialog::OnCancel();
}
