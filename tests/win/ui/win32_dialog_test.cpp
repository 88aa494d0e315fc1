/*
 * Runs the dialog classes on real windows and compares what Windows reports with what the
 * templates and handlers should give. Each test makes a resource set current through its fixture,
 * prepares a dialog object and calls `DoModal`, which blocks; the test's own steps are functions
 * run from `OnInitDialog`. The end code tells how the dialog ended: 42, 7 and 9 come from the
 * tests' own `EndDialog` calls, IDOK from the default button. The loop tests also start a watchdog
 * thread that cancels a dialog which does not end. Functions and captured variables have to be in
 * place before `DoModal`.
 */
#include <windows.h>

#include "platform/ui/win32/windows_names.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/ui.h"
#include "resources/rasura/rasura_resources.h"

namespace {
using namespace ui;

// Converts the library's handle type to the Windows one without taking ownership; both name the
// same window.
HWND H(Hwnd h) { return reinterpret_cast<HWND>(h); }

// Makes Rasura's resources current for every test.
class Win32DialogTest : public ::testing::Test {
protected:
    // `SetResources` returns the set that was current, and the destructor puts it back so that one
    // test's resources do not reach the next.
    Win32DialogTest() { previous_ = SetResources(&RasuraResources()); }
    ~Win32DialogTest() override { SetResources(previous_); }

private:
    const ResourceSet* previous_;
};

// Ends the dialog with IDCANCEL if the test's own end does not come within the time-out, so that
// a broken loop fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(HWND dialog) : thread_([this, dialog] {
        std::unique_lock lock(mutex_);
        // With a predicate the wait returns false only if the time ran out and `done_` is still
        // unset, so a spurious wake-up does not end the dialog.
        if (!cv_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) {
            // Posted and not sent: the watchdog does not wait for the dialog's thread, which may
            // be stuck, and the destructor's join can still finish.
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
    }) {}
    ~Watchdog() {
        {
            // The flag is set under the mutex so that the change cannot fall between the thread's
            // look at it and its going to sleep. The inner block releases the mutex before the
            // join, because the thread needs it to wake up.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    // Declared last because members are built in this order: the thread uses the mutex, the
    // condition variable and the flag as soon as it starts.
    std::thread thread_;
};

// Inspects the real dialog built from template 102 while it runs, then ends it.
class InspectDlg : public CDialog {
public:
    InspectDlg() : CDialog(102) {}
    // Must be set before `DoModal`; calling an empty std::function throws.
    std::function<void(HWND)> inspect;

protected:
    bool OnInitDialog() override {
        CDialog::OnInitDialog();
        inspect(H(m_hWnd));
        EndDialog(42);
        return true;
    }
};

TEST_F(Win32DialogTest, TemplateBecomesADialogWithItsControlsStylesAndFont) {
    InspectDlg dlg;
    // An ASSERT that fails in here leaves only this function; `OnInitDialog` goes on to
    // `EndDialog`, so the dialog still closes.
    dlg.inspect = [](HWND hwnd) {
        wchar_t text[256];
        GetWindowTextW(hwnd, text, 256);
        EXPECT_STREQ(text, L"Clear Record of Enclosure");
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
        EXPECT_EQ(style & (DS_MODALFRAME | WS_CAPTION | WS_SYSMENU), DS_MODALFRAME | WS_CAPTION | WS_SYSMENU);
        EXPECT_NE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);

        RECT client{};
        GetClientRect(hwnd, &client);
        // The template's size in dialog units. It describes the client area, so it is compared
        // with the client rectangle and not with the framed window.
        RECT size{0, 0, 255, 93};
        MapDialogRect(hwnd, &size);
        EXPECT_EQ(client.right, size.right);
        EXPECT_EQ(client.bottom, size.bottom);

        auto font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr);
        LOGFONTW lf{};
        ASSERT_NE(GetObjectW(font, sizeof(lf), &lf), 0);
        EXPECT_STREQ(lf.lfFaceName, L"MS Shell Dlg");
        HDC dc = GetDC(hwnd);
        // A negative height asks for a character height in pixels. At 96 dots per inch 9 points
        // give 9 * 96 / 72 = 12, so -12.
        EXPECT_EQ(lf.lfHeight, -MulDiv(9, GetDeviceCaps(dc, LOGPIXELSY), 72));
        ReleaseDC(hwnd, dc);

        struct Expected {
            int id;
            const wchar_t* cls;
            const wchar_t* text;
            RECT du;
            DWORD style;
        };
        const Expected controls[] = {
            {IDOK, L"Button", L"Exit", {198, 69, 248, 85}, WS_TABSTOP | BS_DEFPUSHBUTTON},
            {1000, L"Button", L"Clear Record", {86, 71, 136, 85}, WS_TABSTOP},
        };
        for (const Expected& c : controls) {
            SCOPED_TRACE(c.id);
            HWND item = GetDlgItem(hwnd, c.id);
            ASSERT_NE(item, nullptr);
            GetClassNameW(item, text, 256);
            EXPECT_STREQ(text, c.cls);
            GetWindowTextW(item, text, 256);
            EXPECT_STREQ(text, c.text);
            // The mask keeps the tab stop and the button type. A plain push button has type 0,
            // which is why the second entry expects WS_TABSTOP alone.
            EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(item, GWL_STYLE)) & (WS_TABSTOP | BS_TYPEMASK), c.style);
            // The dialog manager converts position and size separately, so the right edge is
            // mapped(x) + mapped(cx), which can differ by one pixel from mapped(x + cx).
            RECT scaled{c.du.left, c.du.top, c.du.right - c.du.left, c.du.bottom - c.du.top};
            // Right and bottom hold width and height here: "Exit" goes in as {198, 69, 50, 16},
            // and the edges are added up again after the conversion.
            MapDialogRect(hwnd, &scaled);
            const RECT expected{scaled.left, scaled.top, scaled.left + scaled.right, scaled.top + scaled.bottom};
            RECT actual{};
            GetWindowRect(item, &actual);
            // GetWindowRect gives screen coordinates; the rectangle is converted as two points to
            // the dialog's client area, where the template's positions are measured.
            MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&actual), 2);
            EXPECT_EQ(actual.left, expected.left);
            EXPECT_EQ(actual.top, expected.top);
            EXPECT_EQ(actual.right, expected.right);
            EXPECT_EQ(actual.bottom, expected.bottom);
        }
        // The two warning lines are statics without an id.
        std::vector<std::wstring> statics;
        // Without ids of their own the statics cannot be fetched by GetDlgItem, so the children
        // are walked in their window order, and the comparison below depends on that order.
        for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            GetClassNameW(child, text, 256);
            if (std::wstring(text) != L"Static") continue;
            EXPECT_EQ(GetDlgCtrlID(child), 0xFFFF);
            GetWindowTextW(child, text, 256);
            statics.emplace_back(text);
        }
        EXPECT_EQ(statics, (std::vector<std::wstring>{
                               L"WARRING !!   Clear Record will clear all TAGs record of Enclosure.",
                               L"Please make sure you want clear the Record !!"}));
    };
    EXPECT_EQ(dlg.DoModal(), 42);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

// Records what reaches its PreTranslateMessage; accepts only digits as typed characters.
class RecordingEdit : public CEdit {
public:
    std::vector<unsigned> seen;
    bool PreTranslateMessage(ui::MSG* msg) override {
        // Recorded before the filter, so a character that is then consumed by returning true still
        // appears in `seen`.
        seen.push_back(msg->message);
        if (msg->message == kWmChar && (msg->wParam < L'0' || msg->wParam > L'9')) return true;
        return CEdit::PreTranslateMessage(msg);
    }
};

constexpr std::uint32_t kDialogStyle = kDsShellFont | kDsModalFrame | kWsPopup | kWsCaption | kWsSysMenu;
constexpr ControlTemplate kLoopControls[] = {
    {ControlClass::Edit, 1000, nullptr, 10, 10, 60, 14, kWsChild | kWsVisible | kWsTabStop | kWsBorder | kEsAutoHScroll},
    {ControlClass::Button, kIdOk, L"OK", 80, 10, 50, 14, kWsChild | kWsVisible | kWsTabStop | kBsDefPushButton},
};
constexpr DialogTemplate kLoopDialog{300, kLangEnglishUs, kDialogStyle, 0, 0, 0, 150, 40, L"Loop", L"MS Shell Dlg", 9, kLoopControls};
constexpr DialogTemplate kLoopDialogs[] = {kLoopDialog};
constexpr int kIcons[] = {128};
// Holds references to the arrays above, which therefore have static lifetime; 300 and 128 are the
// numbers `LoopDlg` asks for.
constexpr ResourceSet kLoopResources{kLoopDialogs, {}, kIcons};

class LoopDlg : public CDialog {
public:
    LoopDlg() : CDialog(300) {}
    RecordingEdit m_edit;
    std::function<void(LoopDlg&)> start;
    std::vector<std::string> events;
    CString textAtOk;
    std::unique_ptr<Watchdog> watchdog;
    // The number has to match the `OnQueued` entry in the message map, or the queue's wake-up
    // would reach no handler.
    CPostQueue<CString> queue{kWmApp + 3};
    std::vector<std::vector<CString>> batches;
    // Left at 0, the first wake-up ends the dialog, since any number taken is at least 0.
    std::size_t endAfter = 0;   // values taken before the dialog ends itself

    void EndFromSentMessage() { EndDialog(7); }

protected:
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, 1000, m_edit); }
    bool OnInitDialog() override {
        CDialog::OnInitDialog();
        // Started before `start`, so that a test step which leaves the dialog without an end is
        // covered too.
        watchdog = std::make_unique<Watchdog>(H(m_hWnd));
        start(*this);
        return true;
    }
    void OnOK() override {
        // Read before the base class ends the dialog, while the edit still has its window.
        textAtOk = m_edit.GetWindowText();
        events.push_back("ok");
        CDialog::OnOK();
    }
    LRESULT OnQueued(WPARAM, LPARAM) {
        // Each wake-up adds one batch, even an empty one, so the number of batches shows how often
        // the handler ran.
        batches.push_back(queue.TakeAll());
        std::size_t taken = 0;
        for (const auto& batch : batches) taken += batch.size();
        if (taken >= endAfter) EndDialog(9);
        return 0;
    }
    LRESULT OnEnd(WPARAM, LPARAM) {
        events.push_back("sent");
        EndFromSentMessage();
        return 0;
    }
    bool OnDeviceChange(unsigned event, std::uintptr_t) { return event == 0x8000; }
    Hicon OnQueryDragIcon() { return LoadIconResource(128); }
    UI_DECLARE_MESSAGE_MAP();
};

UI_BEGIN_MESSAGE_MAP(LoopDlg, CDialog)
    ui::OnMessage<&LoopDlg::OnEnd>(kWmApp + 2),
    ui::OnMessage<&LoopDlg::OnQueued>(kWmApp + 3),
    ui::OnDeviceChange<&LoopDlg::OnDeviceChange>(),
    ui::OnQueryDragIcon<&LoopDlg::OnQueryDragIcon>(),
UI_END_MESSAGE_MAP()

class Win32LoopTest : public ::testing::Test {
protected:
    Win32LoopTest() { previous_ = SetResources(&kLoopResources); }
    ~Win32LoopTest() override { SetResources(previous_); }

private:
    const ResourceSet* previous_;
};

TEST_F(Win32LoopTest, PostedInputPassesPreTranslateMessageBeforeTheDialogManager) {
    LoopDlg dlg;
    // The messages are only queued here, during the dialog's initialisation; the modal loop takes
    // them out afterwards, in the order posted.
    dlg.start = [](LoopDlg& d) {
        HWND edit = H(d.m_edit.m_hWnd);
        SetFocus(edit);
        for (wchar_t ch : std::wstring(L"4x2")) PostMessageW(edit, WM_CHAR, ch, 0);
        PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.textAtOk, L"42");   // "x" was consumed before it reached the edit
    // The Enter key-down reached the edit's PreTranslateMessage and then the dialog manager,
    // which pressed the default button.
    EXPECT_EQ(dlg.m_edit.seen, (std::vector<unsigned>{WM_CHAR, WM_CHAR, WM_CHAR, WM_KEYDOWN}));
    EXPECT_EQ(dlg.events, std::vector<std::string>{"ok"});
}

TEST_F(Win32LoopTest, EndDialogFromASentMessageWakesTheLoop) {
    LoopDlg dlg;
    std::thread sender;
    dlg.start = [&sender](LoopDlg& d) {
        HWND hwnd = H(d.m_hWnd);
        // SendMessageW blocks until the dialog's thread has handled the message, so the thread is
        // joined only after `DoModal`; a join in here would leave both waiting. The handler runs
        // inside the loop's wait for messages, which does not return for a sent message, so
        // `EndDialog` itself has to wake it.
        sender = std::thread([hwnd] { SendMessageW(hwnd, WM_APP + 2, 0, 0); });
    };
    EXPECT_EQ(dlg.DoModal(), 7);
    sender.join();
    EXPECT_EQ(dlg.events, std::vector<std::string>{"sent"});
}

TEST_F(Win32LoopTest, SystemMenuIconsAndMessageResults) {
    LoopDlg dlg;
    dlg.start = [](LoopDlg& d) {
        HWND hwnd = H(d.m_hWnd);
        CMenu* menu = d.GetSystemMenu(false);
        // An ASSERT that fails from here on skips the `EndFromSentMessage` at the end; the
        // watchdog then cancels the dialog and the check for 7 fails.
        ASSERT_NE(menu, nullptr);
        menu->AppendMenu(kMfSeparator);
        menu->AppendMenu(kMfString, 0x0010, L"關於 Rasura(&A)...");
        HMENU sys = GetSystemMenu(hwnd, FALSE);
        const int count = GetMenuItemCount(sys);
        ASSERT_GE(count, 2);
        // Counted from the end because the system's own entries come first: the separator is at
        // count - 2 and the new item at count - 1.
        EXPECT_EQ(GetMenuState(sys, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
        EXPECT_EQ(GetMenuItemID(sys, count - 1), 0x0010u);
        EXPECT_EQ(menu->GetMenuString(count - 1), L"關於 Rasura(&A)...");

        Hicon icon = LoadIconResource(128);
        ASSERT_NE(icon, nullptr);
        d.SetIcon(icon, true);
        d.SetIcon(icon, false);
        EXPECT_EQ(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(icon));
        EXPECT_EQ(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(icon));

        // Results come back through the dialog procedure: directly, or through DWLP_MSGRESULT.
        EXPECT_EQ(SendMessageW(hwnd, WM_QUERYDRAGICON, 0, 0), reinterpret_cast<LRESULT>(icon));
        // Windows takes the drag icon straight from the dialog procedure's return value, but this
        // result only through DWLP_MSGRESULT, so the two messages cover both ways. The handler's
        // true arrives as 1 and its false, for 0x8004, as 0.
        EXPECT_EQ(SendMessageW(hwnd, WM_DEVICECHANGE, 0x8000, 0), 1);
        EXPECT_EQ(SendMessageW(hwnd, WM_DEVICECHANGE, 0x8004, 0), 0);
        d.EndFromSentMessage();
    };
    EXPECT_EQ(dlg.DoModal(), 7);
}

// A worker hands values to the window's thread while that thread waits for the worker to end:
// posting never waits for the window's thread, so neither waits for the other.
TEST_F(Win32LoopTest, PostQueueValuesArriveAfterTheWindowsThreadWaitedForTheWorker) {
    LoopDlg dlg;
    std::vector<CString> expected;
    for (int i = 0; i < 1000; ++i) expected.push_back(std::to_wstring(i));
    dlg.endAfter = expected.size();
    dlg.start = [](LoopDlg& d) {
        // The queue needs its window before the worker posts, as that is where the wake-up goes.
        d.queue.Attach(d.m_hWnd);
        std::thread worker([&d] {
            for (int i = 0; i < 1000; ++i) d.queue.Post(std::to_wstring(i));
        });
        // The window's thread handles no messages during the join, so all 1000 values are queued
        // before `OnQueued` first runs. A `Post` that sent its message instead would hang here.
        worker.join();
    };
    EXPECT_EQ(dlg.DoModal(), 9);
    // All in one batch: one wake-up was outstanding however many values came.
    EXPECT_EQ(dlg.batches, std::vector<std::vector<CString>>{expected});
}

}  // namespace
