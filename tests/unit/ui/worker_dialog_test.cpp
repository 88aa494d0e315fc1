// Commands on a worker thread beside the dialog's thread (CWorkerDialog), through the headless
// backend: what the dialog refuses and keeps while a run is on, and the order of what the worker
// hands to the dialog's thread. Also run under ThreadSanitizer (tsan preset).

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/headless/driver.h"
#include "platform/ui/ui.h"
#include "platform/ui/worker_dialog.h"

namespace {
using namespace ui;

constexpr std::uint32_t kButton = kWsChild | kWsVisible | kWsTabStop;
constexpr std::uint32_t kEdit = kWsChild | kWsVisible | kWsTabStop | kWsBorder | kEsAutoHScroll;
constexpr int kIdcEdit = 1000, kIdcRun = 1001, kIdcLog = 1002, kIdcOff = 1003, kIdcHidden = 1004;

constexpr ControlTemplate kControls[] = {
    {ControlClass::Edit, kIdcEdit, nullptr, 10, 10, 60, 14, kEdit},
    {ControlClass::Button, kIdcRun, L"Run", 10, 30, 50, 14, kButton},
    {ControlClass::Button, kIdOk, L"OK", 70, 30, 50, 14, kButton},
    {ControlClass::ListBox, kIdcLog, nullptr, 10, 50, 100, 40, kWsChild | kWsVisible | kWsBorder | kWsVScroll},
    {ControlClass::Button, kIdcOff, L"Off", 70, 10, 50, 14, kButton | kWsDisabled},
    {ControlClass::Button, kIdcHidden, L"Hidden", 130, 10, 50, 14, kButton & ~kWsVisible},
};
constexpr std::uint32_t kDialogStyle = kDsShellFont | kDsModalFrame | kWsPopup | kWsCaption | kWsSysMenu;
constexpr DialogTemplate kDialogs[] = {
    {300, kLangEnglishUs, kDialogStyle, 0, 0, 0, 200, 100, L"Worker", L"MS Shell Dlg", 9, kControls},
};
constexpr ResourceSet kResources{kDialogs, {}, {}};

// A gate the worker waits at until the test opens it, so that the test acts during the run.
class Gate {
public:
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

class WorkerDlg : public CWorkerDialog {
public:
    WorkerDlg() : CWorkerDialog(300) {}
    ~WorkerDlg() override {
        // A test that ended early must not leave the worker at its gate.
        gate.Open();
        WaitForCommand();
    }

    Gate gate;
    int lines = 3;
    int runs = 0;
    std::atomic<bool>* workDone = nullptr;
    std::vector<unsigned> deviceChanges;   // dialog's thread only
    CListBox m_list;

    void Log(const std::wstring& line) {
        OnUiThread([this, line] { m_list.InsertString(-1, line); });
    }
    bool Start() { return RunCommand([this] { Work(); }, [this] { Log(L"finished"); }); }

protected:
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, kIdcLog, m_list); }
    void OnRun() {
        ++runs;
        Start();
    }
    bool OnDeviceChange(unsigned eventType, std::uintptr_t) {
        deviceChanges.push_back(eventType);
        Log(eventType == kDbtDeviceArrival ? L"arrival" : L"removal");
        return true;
    }
    UI_DECLARE_MESSAGE_MAP();

private:
    void Work() {
        Log(L"start");
        gate.Wait();
        for (int i = 0; i < lines; ++i) Log(L"line " + std::to_wstring(i));
        if (workDone != nullptr) *workDone = true;
    }
};

UI_BEGIN_MESSAGE_MAP(WorkerDlg, CWorkerDialog)
    ui::OnBnClicked<&WorkerDlg::OnRun>(kIdcRun),
    ui::OnDeviceChange<&WorkerDlg::OnDeviceChange>(),
UI_END_MESSAGE_MAP()

std::vector<CString> Lines(int count, const CString& last) {
    std::vector<CString> lines{L"start"};
    for (int i = 0; i < count; ++i) lines.push_back(L"line " + std::to_wstring(i));
    lines.push_back(last);
    return lines;
}

TEST(WorkerDialog, DisablesButtonsAndEditsDuringTheRunAndRestoresThemAfter) {
    headless::Session session(&kResources);
    WorkerDlg dlg;
    headless::Driver d(dlg);
    d.SetWaitForCommands(false);
    ASSERT_TRUE(d.Click(kIdcRun));
    ASSERT_TRUE(d.CommandRunning());
    struct Case {
        int id;
        bool during, after;
    };
    // A control the dialog had disabled stays so; the list box keeps scrolling.
    const Case cases[] = {
        {kIdcEdit, false, true}, {kIdcRun, false, true},  {kIdOk, false, true},
        {kIdcLog, true, true},   {kIdcOff, false, false}, {kIdcHidden, false, true},
    };
    for (const Case& c : cases) EXPECT_EQ(d.Enabled(c.id), c.during) << c.id;
    EXPECT_FALSE(d.Click(kIdcRun));
    dlg.gate.Open();
    ASSERT_TRUE(d.WaitForCommand());
    for (const Case& c : cases) EXPECT_EQ(d.Enabled(c.id), c.after) << c.id;
    EXPECT_EQ(d.Lines(kIdcLog), Lines(3, L"finished"));
    EXPECT_EQ(dlg.runs, 1);
}

TEST(WorkerDialog, RefusesCloseBoxEscEnterAndCommandsDuringTheRun) {
    struct Case {
        const char* name;
        std::function<void(headless::Driver&)> act;
        bool message;   // the refusal shows
    };
    const Case cases[] = {
        {"close box", [](headless::Driver& d) { d.Close(); }, true},
        {"Esc", [](headless::Driver& d) { d.PressEscape(); }, true},
        {"Enter", [](headless::Driver& d) { d.PressEnter(); }, true},
        {"IDOK", [](headless::Driver& d) { d.Send(kWmCommand, kIdOk, 0); }, true},
        {"WM_CLOSE", [](headless::Driver& d) { d.Send(kWmClose); }, true},
        {"Run again", [](headless::Driver& d) { d.Send(kWmCommand, kIdcRun, 0); }, false},
    };
    for (const Case& c : cases) {
        headless::Session session(&kResources);
        WorkerDlg dlg;
        headless::Driver d(dlg);
        d.SetWaitForCommands(false);
        ASSERT_TRUE(d.Click(kIdcRun)) << c.name;
        c.act(d);
        EXPECT_FALSE(d.Ended()) << c.name;
        EXPECT_TRUE(d.CommandRunning()) << c.name;
        if (c.message) {
            ASSERT_EQ(session.MessageBoxes().size(), 1u) << c.name;
            EXPECT_EQ(session.MessageBoxes()[0].text, CString(kCommandRunningText)) << c.name;
            EXPECT_EQ(session.MessageBoxes()[0].caption, CString(L"Worker")) << c.name;
        } else {
            EXPECT_TRUE(session.MessageBoxes().empty()) << c.name;
        }
        dlg.gate.Open();
        ASSERT_TRUE(d.WaitForCommand()) << c.name;
        EXPECT_EQ(dlg.runs, 1) << c.name;
        EXPECT_EQ(d.Lines(kIdcLog), Lines(3, L"finished")) << c.name;
        // Once the run has ended the same key or box ends the dialog.
        d.Close();
        EXPECT_TRUE(d.Ended()) << c.name;
    }
}

TEST(WorkerDialog, DeviceChangeDuringTheRunIsActedOnOnceAfterItsEnd) {
    struct Case {
        std::vector<unsigned> events;
        std::vector<unsigned> seen;
    };
    const Case cases[] = {
        {{kDbtDeviceArrival}, {kDbtDeviceArrival}},
        {{kDbtDeviceArrival, kDbtDeviceArrival, kDbtDeviceArrival}, {kDbtDeviceArrival}},
        {{kDbtDeviceArrival, kDbtDeviceRemoveComplete}, {kDbtDeviceRemoveComplete}},
        {{0x0007}, {}},   // DBT_DEVNODES_CHANGED: nothing to act on
        {{}, {}},
    };
    for (const Case& c : cases) {
        headless::Session session(&kResources);
        WorkerDlg dlg;
        headless::Driver d(dlg);
        d.SetWaitForCommands(false);
        ASSERT_TRUE(d.Click(kIdcRun));
        for (const unsigned event : c.events) EXPECT_EQ(d.Send(kWmDeviceChange, event, 0), 1);
        EXPECT_TRUE(dlg.deviceChanges.empty());
        dlg.gate.Open();
        ASSERT_TRUE(d.WaitForCommand());
        EXPECT_EQ(dlg.deviceChanges, c.seen);
        std::vector<CString> lines = Lines(3, L"finished");
        if (!c.seen.empty()) lines.push_back(c.seen[0] == kDbtDeviceArrival ? L"arrival" : L"removal");
        EXPECT_EQ(d.Lines(kIdcLog), lines);
        // Not delivered a second time; after the run, changes are acted on at once again.
        d.PumpPosted();
        EXPECT_EQ(dlg.deviceChanges, c.seen);
        d.Send(kWmDeviceChange, kDbtDeviceRemoveComplete, 0);
        EXPECT_EQ(dlg.deviceChanges.size(), c.seen.size() + 1);
    }
}

// The worker hands many lines over while the dialog's thread pumps now and then: each shows once,
// in the order made, and the end's own line after them all.
TEST(WorkerDialog, LinesArriveInTheOrderTheyWereMadeAndTheEndComesLast) {
    headless::Session session(&kResources);
    WorkerDlg dlg;
    dlg.lines = 2000;
    headless::Driver d(dlg);
    d.SetWaitForCommands(false);
    ASSERT_TRUE(d.Click(kIdcRun));
    dlg.gate.Open();
    while (d.CommandRunning()) d.PumpPosted();
    EXPECT_EQ(d.Lines(kIdcLog), Lines(2000, L"finished"));
}

TEST(WorkerDialog, ClickWaitsForTheRunByDefaultAndASecondStartIsRefused) {
    headless::Session session(&kResources);
    WorkerDlg dlg;
    headless::Driver d(dlg);
    dlg.gate.Open();
    ASSERT_TRUE(d.Click(kIdcRun));
    EXPECT_FALSE(d.CommandRunning());
    EXPECT_EQ(d.Lines(kIdcLog), Lines(3, L"finished"));

    WorkerDlg second;
    headless::Driver d2(second);
    d2.SetWaitForCommands(false);
    ASSERT_TRUE(d2.Click(kIdcRun));
    EXPECT_FALSE(second.Start());
    second.gate.Open();
    ASSERT_TRUE(d2.WaitForCommand());
    EXPECT_EQ(d2.Lines(kIdcLog), Lines(3, L"finished"));
}

// A dialog that goes while its worker still runs waits for it; what the worker queued is dropped.
TEST(WorkerDialog, DestroyedDuringTheRunWaitsForTheWorker) {
    headless::Session session(&kResources);
    std::atomic<bool> workDone{false};
    auto dlg = std::make_unique<WorkerDlg>();
    dlg->lines = 500;
    dlg->workDone = &workDone;
    {
        headless::Driver d(*dlg);
        d.SetWaitForCommands(false);
        ASSERT_TRUE(d.Click(kIdcRun));
        dlg->gate.Open();
    }
    dlg.reset();
    EXPECT_TRUE(workDone);
}

}  // namespace
