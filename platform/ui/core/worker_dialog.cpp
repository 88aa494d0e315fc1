/*
 * Runs one command at a time on a worker thread while the dialog keeps handling messages.
 * RunCommand disables the buttons and edits and starts the thread; OnUiThread queues the worker's
 * actions in m_actions, and FilterMessage runs them on kWmWorkerActions. The last action, EndRun,
 * restores the dialog. Until then closing and button commands are refused and device changes wait.
 */
#include "platform/ui/worker_dialog.h"

#include <system_error>

#include "platform/ui/resources.h"

namespace ui {

namespace {
// The dialog whose worker this thread is; null on every other thread.
thread_local const CWorkerDialog* t_workerOf = nullptr;
}  // namespace

// Members of a derived class are gone by now, so work that uses them needs WaitForCommand in the
// derived destructor.
CWorkerDialog::~CWorkerDialog() { WaitForCommand(); }

bool CWorkerDialog::RunCommand(std::function<void()> work, std::function<void()> finished) {
    // Assigning to a std::thread that is still joinable would terminate the program.
    if (m_running || m_worker.joinable()) return false;

    m_disabled.clear();
    if (const DialogTemplate* tmpl = FindDialogTemplate(GetTemplateId())) {
        for (const ControlTemplate& control : tmpl->controls) {
            if (control.id < 0 || (control.cls != ControlClass::Button && control.cls != ControlClass::Edit)) continue;
            CWnd* item = GetDlgItem(control.id);
            // Controls that were already disabled are not noted, so EndRun does not enable them.
            if (item == nullptr || !item->IsWindowEnabled()) continue;
            item->EnableWindow(false);
            m_disabled.push_back(item);
        }
    }

    // Comes before the thread starts, since the work may post at once.
    m_actions.Attach(GetSafeHwnd());
    m_finished = std::move(finished);
    m_running = true;
    try {
        m_worker = std::thread([this, work = std::move(work)] {
            t_workerOf = this;
            // An exception leaving the work would end the program.
            work();
            // The last value queued: it runs after everything the work handed over.
            m_actions.Post([this] { EndRun(); });
        });
    } catch (const std::system_error&) {
        m_running = false;
        m_finished = nullptr;
        for (CWnd* item : m_disabled) item->EnableWindow(true);
        m_disabled.clear();
        return false;
    }
    return true;
}

void CWorkerDialog::OnUiThread(std::function<void()> action) {
    if (OnWorkerThread()) {
        // Returns without waiting, so whatever the action captures must stay valid until it runs.
        m_actions.Post(std::move(action));
    } else {
        action();
    }
}

bool CWorkerDialog::OnWorkerThread() const { return t_workerOf == this; }

void CWorkerDialog::WaitForCommand() {
    if (m_worker.joinable()) m_worker.join();
    // Drops the queued actions, EndRun among them, so `finished` is not called and the controls
    // stay disabled.
    m_actions.TakeAll();
    m_running = false;
    m_finished = nullptr;
    m_disabled.clear();
}

void CWorkerDialog::EndRun() {
    if (m_worker.joinable()) m_worker.join();
    for (CWnd* item : m_disabled) item->EnableWindow(true);
    m_disabled.clear();
    m_running = false;
    // The state is already reset and m_finished emptied, so `finished` may start the next command.
    // If it does, the device change sent below is deferred again.
    if (auto finished = std::exchange(m_finished, nullptr)) finished();
    if (const auto deviceChange = std::exchange(m_deferredDeviceChange, std::nullopt))
        SendMessage(kWmDeviceChange, *deviceChange, 0);
}

void CWorkerDialog::RefuseWhileRunning() {
    MessageBox(kCommandRunningText, GetWindowText().c_str(), kMbOk | kMbIconWarning);
}

bool CWorkerDialog::PreTranslateMessage(MSG* msg) {
    if (m_running && msg->message == kWmKeyDown && (msg->wParam == kVkReturn || msg->wParam == kVkEscape)) {
        RefuseWhileRunning();
        return true;
    }
    return CDialog::PreTranslateMessage(msg);
}

bool CWorkerDialog::FilterMessage(unsigned message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message == kWmWorkerActions) {
        for (const auto& action : m_actions.TakeAll()) action();
        result = 0;
        return true;
    }
    if (!m_running) return CDialog::FilterMessage(message, wParam, lParam, result);
    switch (message) {
        case kWmClose:
            RefuseWhileRunning();
            result = 0;
            return true;
        case kWmCommand:
            // Edits' notifications pass. Esc and Enter arrive as these two commands; any other
            // button (the default one, pressed by Enter) would start a second run.
            if (HiWord(wParam) != kBnClicked) break;
            if (LoWord(wParam) == kIdOk || LoWord(wParam) == kIdCancel) RefuseWhileRunning();
            result = 0;
            return true;
        case kWmDeviceChange:
            // Only the latest change is kept, without its lParam, whose data does not outlive the
            // message.
            if (wParam == kDbtDeviceArrival || wParam == kDbtDeviceRemoveComplete)
                m_deferredDeviceChange = static_cast<unsigned>(wParam);
            result = 1;
            return true;
        default:
            break;
    }
    return CDialog::FilterMessage(message, wParam, lParam, result);
}

}  // namespace ui
