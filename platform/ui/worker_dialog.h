#pragma once
// A dialog whose long commands run on a worker thread, so that the window keeps reading its
// messages (a window that reads none for a few seconds is marked as not responding, and the
// operator is offered to end the program, perhaps half way through a flash update).
//
//   class CMyDlg : public ui::CWorkerDialog { ... };
//   void CMyDlg::OnBnClickedBurn() {
//       const ui::CString file = m_editFile.GetWindowText();       // fields read before the run
//       RunCommand([this, file] { Burn(file); },                 // worker: device work only
//                  [this] { WriteRecord(); });                     // window's thread, at the end
//   }
//   void CMyDlg::Log(const wchar_t* line) {
//       OnUiThread([this, text = ui::CString(line)] { m_listLog.InsertString(-1, text); });
//   }
//
// While a run is on, the dialog's buttons and edit fields are disabled; the close box, Esc,
// Enter and any other command are refused (the close box, Esc and Enter with kCommandRunningText
// in a message box); a device change is kept and delivered once, as the last event that came,
// after the run has ended. What the worker hands to the window's thread (OnUiThread) runs there
// in the order it was handed over, before the run's end.

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/post_queue.h"

namespace ui {

// What the three programs say when the close box, Esc or Enter come during a run.
inline constexpr wchar_t kCommandRunningText[] =
    L"A command is running. Please wait until it has ended.";

class CWorkerDialog : public CDialog {
public:
    using CDialog::CDialog;
    // Waits for a worker still running (see WaitForCommand).
    ~CWorkerDialog() override;

    // The window's thread: true from RunCommand until the run's end has been applied.
    bool IsRunning() const { return m_running; }

protected:
    // The window's thread. Disables the enabled buttons and edit fields and runs `work` on a
    // worker thread. After `work` has returned and everything it handed to OnUiThread has run,
    // the window's thread enables those controls again, runs `finished` and then acts on a
    // device change that came meanwhile. False, with nothing run, when a run is on already or
    // no thread can be had.
    bool RunCommand(std::function<void()> work, std::function<void()> finished = {});

    // Runs `action` on the window's thread: at once when called there, queued in order when
    // called by this dialog's worker.
    void OnUiThread(std::function<void()> action);

    // True on this dialog's worker thread.
    bool OnWorkerThread() const;

    // Waits until the worker has ended, dropping what it queued for the window. A derived
    // dialog calls it first in its destructor, since the worker uses the derived object's
    // members.
    void WaitForCommand();

    bool FilterMessage(unsigned message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    // Esc and Enter during a run: refused here, whichever control, enabled or not, has the focus.
    bool PreTranslateMessage(MSG* msg) override;

private:
    static constexpr unsigned kWmWorkerActions = kWmApp + 0x200;

    void EndRun();
    void RefuseWhileRunning();

    std::thread m_worker;
    CPostQueue<std::function<void()>> m_actions{kWmWorkerActions};
    bool m_running = false;
    std::vector<CWnd*> m_disabled;
    std::function<void()> m_finished;
    std::optional<unsigned> m_deferredDeviceChange;
};

}  // namespace ui
