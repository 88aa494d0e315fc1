// The dialog layer's behaviour through the headless backend: message maps, control attachment,
// the dialog manager's keys, message boxes, file dialogs, nested modal dialogs, posted messages.

#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/headless/driver.h"
#include "platform/ui/ui.h"

namespace {
using namespace ui;

// Builds two dialog templates in memory, runs dialogs made from them under a scripted driver and
// compares the traces they leave with exact expectations. The fixture's session supplies the
// resources, holds the answers queued for message boxes, file dialogs and nested dialogs, and
// records what was shown. Constructing a Driver starts a dialog and leaving its scope detaches the
// windows, so each dialog object is declared before its driver. Handlers write to a call list,
// counters or the list box, which the tests read back. Sent messages and typed keys act at once,
// while posted ones wait until the test pumps the loop.
constexpr std::uint32_t kButton = kWsChild | kWsVisible | kWsTabStop;
constexpr std::uint32_t kEdit = kWsChild | kWsVisible | kWsTabStop | kWsBorder | kEsAutoHScroll;

// The order here is the tab order that the focus test walks. The list box has no tab stop, and
// 1003 has one but is not visible, so both must be skipped for different reasons.
constexpr ControlTemplate kControls[] = {
    {ControlClass::Edit, 1000, nullptr, 10, 10, 60, 14, kEdit},
    {ControlClass::Button, 1001, L"Run", 10, 30, 50, 14, kButton},
    {ControlClass::Button, kIdOk, L"OK", 70, 30, 50, 14, kButton | kBsDefPushButton},
    {ControlClass::ListBox, 1002, nullptr, 10, 50, 100, 40,
     kWsChild | kWsVisible | kWsBorder | kLbsNotify | kLbsSort | kWsVScroll},
    {ControlClass::Button, 1003, L"Hidden", 70, 10, 50, 14, kButton & ~kWsVisible},
};
// No default button: Enter sends IDOK unless a push button has the focus.
constexpr ControlTemplate kPlainControls[] = {
    {ControlClass::Edit, 1000, nullptr, 10, 10, 60, 14, kEdit},
    {ControlClass::Button, 1001, L"Run", 10, 30, 50, 14, kButton},
};
constexpr std::uint32_t kDialogStyle = kDsShellFont | kDsModalFrame | kWsPopup | kWsCaption | kWsSysMenu;
constexpr DialogTemplate kDialogs[] = {
    {200, kLangEnglishUs, kDialogStyle, 0, 0, 0, 200, 100, L"Test", L"MS Shell Dlg", 9, kControls},
    {201, kLangEnglishUs, kDialogStyle, 0, 0, 0, 100, 50, L"Plain", L"MS Shell Dlg", 9, kPlainControls},
};
constexpr StringEntry kStrings[] = {{101, L"About..."}};
constexpr int kIcons[] = {128};
// Holds deliberately few entries, so that string 102, icon 129 and template 999 can serve as the
// missing cases.
constexpr ResourceSet kResources{kDialogs, kStrings, kIcons};

// Accepts only digits as typed input.
class DigitEdit : public CEdit {
public:
    // Counts rejected characters too, since it is raised before the decision. Comparing it with
    // the dialog's preTranslated shows how many messages stopped here.
    int seen = 0;
    // Returning true consumes the message: the edit does not get the character and the dialog's
    // own PreTranslateMessage is not asked. Other messages than kWmChar go on to CEdit whatever
    // their wParam holds.
    bool PreTranslateMessage(MSG* msg) override {
        ++seen;
        const bool digit = msg->wParam >= L'0' && msg->wParam <= L'9';
        // Backspace arrives as the character \b, so without this exception it would be swallowed
        // like a letter and typed text could not be deleted.
        if (msg->message == kWmChar && !digit && msg->wParam != L'\b') return true;
        return CEdit::PreTranslateMessage(msg);
    }
};

// Common dialog for the tests: two attached controls, and handlers that leave a trace. Its entries
// for 1001 and kWmApp + 1 let the derived classes show both shadowing and chaining.
class BaseDlg : public CDialog {
public:
    explicit BaseDlg(int id = 200, CWnd* parent = nullptr) : CDialog(id, parent) {}
    // Handlers append here in the order they run, so one comparison checks which handler ran, how
    // often and in what order.
    std::vector<std::string> calls;
    DigitEdit m_edit;
    CListBox m_list;
    // Counts messages that reach the dialog's turn in the pre-translate walk, which excludes those
    // a control consumed first.
    int preTranslated = 0;

    bool PreTranslateMessage(MSG* msg) override {
        ++preTranslated;
        return CDialog::PreTranslateMessage(msg);
    }

protected:
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Control(dx, 1000, m_edit);
        DDX_Control(dx, 1002, m_list);
    }
    void OnRunBase() { calls.push_back("base-run"); }
    // Reads the text back from the control, so the entry shows that the edit was already updated
    // when the notification came. The narrowing copies one char per wide character, which suits
    // the ASCII text used here.
    void OnEditChange() {
        const CString text = m_edit.GetWindowText();
        calls.push_back("change:" + std::string(text.begin(), text.end()));
    }
    // Index -1 appends, so the list shows the order of arrival. The 7 differs from the 0 that an
    // unhandled message yields, which lets a test tell the two apart.
    LRESULT OnAppMessage(WPARAM w, LPARAM) {
        m_list.InsertString(-1, std::to_wstring(w));
        return 7;
    }
    UI_DECLARE_MESSAGE_MAP();
};

UI_BEGIN_MESSAGE_MAP(BaseDlg, CDialog)
    ui::OnBnClicked<&BaseDlg::OnRunBase>(1001),
    ui::OnEnChange<&BaseDlg::OnEditChange>(1000),
    ui::OnMessage<&BaseDlg::OnAppMessage>(kWmApp + 1),
UI_END_MESSAGE_MAP()

class DerivedDlg : public BaseDlg {
public:
    // The answer OnDeviceChange gives next; a test flips it to see both values come back through
    // Send as 1 and 0.
    bool result = true;

protected:
    bool OnDeviceChange(unsigned event, std::uintptr_t) {
        calls.push_back("device:" + std::to_string(event));
        return result;
    }
    void OnRunDerived() { calls.push_back("derived-run"); }
    // Notes the call before handing on to CDialog::OnOK, which ends the dialog with kIdOk. Without
    // that call the OK button would leave the dialog running.
    void OnOK() override {
        calls.push_back("ok");
        CDialog::OnOK();
    }
    UI_DECLARE_MESSAGE_MAP();
};

UI_BEGIN_MESSAGE_MAP(DerivedDlg, BaseDlg)
    ui::OnDeviceChange<&DerivedDlg::OnDeviceChange>(),
    ui::OnBnClicked<&DerivedDlg::OnRunDerived>(1001),
UI_END_MESSAGE_MAP()

// Shows what a worker hands over through a post queue.
class QueueDlg : public BaseDlg {
public:
    // The message number must match the one in this class's map below, or the wake-up would find
    // no handler and the values would stay queued.
    CPostQueue<CString> m_queue{kWmApp + 2};
    int wakeUps = 0;

protected:
    // Takes everything queued so far, not one value per message. This is what makes a single
    // wake-up enough for many posts.
    LRESULT OnQueued(WPARAM, LPARAM) {
        ++wakeUps;
        for (const CString& value : m_queue.TakeAll()) m_list.InsertString(-1, value);
        return 0;
    }
    UI_DECLARE_MESSAGE_MAP();
};

UI_BEGIN_MESSAGE_MAP(QueueDlg, BaseDlg)
    ui::OnMessage<&QueueDlg::OnQueued>(kWmApp + 2),
UI_END_MESSAGE_MAP()

class HeadlessDialogTest : public ::testing::Test {
protected:
    // As a fixture member it exists before any dialog in a test body and outlives them all, so
    // dialogs can find their templates and its records stay readable.
    headless::Session session{&kResources};
};

TEST_F(HeadlessDialogTest, MessageMapTakesDerivedEntriesFirstAndChainsToBases) {
    DerivedDlg dlg;
    headless::Driver d(dlg);

    // The event reaches the handler as a number and is logged in decimal: 0x8000 becomes
    // "device:32768" and 0x8004 below becomes "device:32772".
    EXPECT_EQ(d.Send(kWmDeviceChange, 0x8000, 0), 1);
    dlg.result = false;
    EXPECT_EQ(d.Send(kWmDeviceChange, 0x8004, 0), 0);
    EXPECT_TRUE(d.Click(1001));                       // derived entry shadows the base's
    EXPECT_EQ(d.Send(kWmApp + 1, 42, 0), 7);          // base entry
    EXPECT_EQ(d.Send(kWmApp + 2, 42, 0), 0);          // no entry: system default
    // A single line shows that the unmapped kWmApp + 2 did not reach OnAppMessage, although it
    // carried the same 42.
    EXPECT_EQ(d.Lines(1002), std::vector<CString>{L"42"});
    EXPECT_FALSE(d.Ended());
    EXPECT_TRUE(d.Click(kIdOk));                      // CDialog's entry -> virtual OnOK
    EXPECT_TRUE(d.Ended());
    EXPECT_EQ(d.Result(), kIdOk);
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"device:32768", "device:32772", "derived-run", "ok"}));
}

TEST_F(HeadlessDialogTest, DataExchangeAttachesControlsAndTypingPassesPreTranslateFirst) {
    BaseDlg dlg;
    headless::Driver d(dlg);
    ASSERT_NE(dlg.m_edit.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(dlg.m_edit.m_hWnd), &dlg.m_edit);
    EXPECT_EQ(dlg.m_edit.GetDlgCtrlID(), 1000);
    EXPECT_EQ(dlg.GetDlgItem(1000), &dlg.m_edit);

    // Six characters go in: 1, 2, 3 and the backspace pass, while a and - are consumed. The text
    // grows to 123 and the backspace leaves 12, with one change notice for each of the four that
    // passed.
    d.Type(1000, L"1a2-3\b");
    EXPECT_EQ(d.Text(1000), L"12");
    EXPECT_EQ(dlg.m_edit.seen, 6);
    // The walk goes on to the dialog only for what the control did not consume.
    EXPECT_EQ(dlg.preTranslated, 4);
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"change:1", "change:12", "change:123", "change:12"}));

    // Text set by the program is not filtered, and still notifies.
    dlg.m_edit.SetWindowText(L"xyz");
    EXPECT_EQ(d.Text(1000), L"xyz");
    EXPECT_EQ(dlg.calls.back(), "change:xyz");

    // The limit counts the text already there: xyz leaves room for one more character, so of 1234
    // just the 1 is taken.
    dlg.m_edit.LimitText(4);
    d.Type(1000, L"1234");
    EXPECT_EQ(d.Text(1000), L"xyz1");
}

TEST_F(HeadlessDialogTest, WindowsAreDetachedWhenTheDialogEnds) {
    BaseDlg dlg;
    {
        // The inner scope ends the driver while the dialog object lives on, so the handles can be
        // checked after the windows are gone.
        headless::Driver d(dlg);
        EXPECT_NE(dlg.m_hWnd, nullptr);
    }
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.m_edit.m_hWnd, nullptr);
    headless::Driver again(dlg);   // a second run attaches afresh
    EXPECT_NE(dlg.m_edit.m_hWnd, nullptr);
}

// One key press and its outcome. When ends is true, command is also the dialog's expected result.
struct KeyCase {
    const char* name;
    int templateId;
    int focusId;        // 0: as after start
    unsigned key;
    int command;        // what the dialog manager sends
    bool ends;
};

class DialogKeyTest : public HeadlessDialogTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DialogKeyTest, EnterAndEscapeFollowFocusAndDefaultButton) {
    const KeyCase& c = GetParam();
    BaseDlg dlg(c.templateId);
    headless::Driver d(dlg);
    if (c.focusId != 0) {
        ASSERT_TRUE(d.SetFocus(c.focusId));
    }
    // PressKey gives back the command the key led to, or 0 when none was sent, as for Tab.
    EXPECT_EQ(d.PressKey(c.key), c.command);
    EXPECT_EQ(d.Ended(), c.ends);
    if (c.ends) {
        EXPECT_EQ(d.Result(), c.command);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DialogKeyTest,
    ::testing::Values(KeyCase{"EnterOnEditPressesDefault", 200, 1000, kVkReturn, kIdOk, true},
                      KeyCase{"EnterOnButtonPressesIt", 200, 1001, kVkReturn, 1001, false},
                      KeyCase{"EscapeCancels", 200, 1001, kVkEscape, kIdCancel, true},
                      KeyCase{"EnterWithoutDefaultSendsOk", 201, 1000, kVkReturn, kIdOk, true},
                      KeyCase{"TabSendsNothing", 200, 0, kVkTab, 0, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(HeadlessDialogTest, FocusStartsOnFirstTabStopAndSkipsDisabledAndHidden) {
    BaseDlg dlg;
    headless::Driver d(dlg);
    EXPECT_EQ(d.FocusId(), 1000);
    d.PressKey(kVkTab);
    EXPECT_EQ(d.FocusId(), 1001);
    // With OK disabled, Tab from 1001 finds no further stop and wraps round to 1000.
    dlg.GetDlgItem(kIdOk)->EnableWindow(false);
    d.PressKey(kVkTab);
    EXPECT_EQ(d.FocusId(), 1000);   // OK disabled; the list box has no tab stop; 1003 hidden

    // A disabled default button swallows Enter; a disabled or hidden button cannot be clicked.
    EXPECT_EQ(d.PressEnter(), 0);
    EXPECT_FALSE(d.Click(kIdOk));
    EXPECT_FALSE(d.Click(1003));
    EXPECT_FALSE(d.Ended());
    EXPECT_FALSE(d.SetFocus(kIdOk));
}

TEST_F(HeadlessDialogTest, CloseBoxCancels) {
    BaseDlg dlg;
    headless::Driver d(dlg);
    d.Close();
    EXPECT_TRUE(d.Ended());
    EXPECT_EQ(d.Result(), kIdCancel);
}

TEST_F(HeadlessDialogTest, MessageBoxesAreRecordedAndAnsweredFromTheScript) {
    BaseDlg dlg;
    headless::Driver d(dlg);
    // One scripted answer serves one box. The second box finds the script empty and is answered
    // with kIdOk, and its omitted type is recorded as kMbOk.
    session.AnswerMessageBox(kIdCancel);
    EXPECT_EQ(dlg.MessageBox(L"first", L"Title", kMbOkCancel), kIdCancel);
    EXPECT_EQ(dlg.MessageBox(L"second", L"Title"), kIdOk);
    ASSERT_EQ(session.MessageBoxes().size(), 2u);
    const auto& box = session.MessageBoxes()[1];
    EXPECT_EQ(box.owner, dlg.m_hWnd);
    EXPECT_EQ(box.text, L"second");
    EXPECT_EQ(box.caption, L"Title");
    EXPECT_EQ(box.type, kMbOk);
}

TEST_F(HeadlessDialogTest, FileDialogGetsTheOptionsAndTheScriptedAnswer) {
    BaseDlg dlg;
    headless::Driver d(dlg);
    // Answers are used in the order queued: the first DoModal gets the path, the second is
    // cancelled and must leave an empty path name.
    session.AnswerFileDialog(L"C:\\img\\a.kxb");
    session.CancelFileDialog();

    CFileDialog chosen(true, nullptr, nullptr, 0x1808, L"Binary File (*.kxb)|*.kxb||", &dlg);
    chosen.m_ofn.initialDir = L"Binary File";
    chosen.m_ofn.maxFile = 2048;
    EXPECT_EQ(chosen.DoModal(), 1);
    EXPECT_EQ(chosen.GetPathName(), L"C:\\img\\a.kxb");

    CFileDialog cancelled(false, L"ini", nullptr, 0x280A, L"Setting Files (*.ini)|*.ini||", &dlg);
    EXPECT_EQ(cancelled.DoModal(), kIdCancel);
    EXPECT_EQ(cancelled.GetPathName(), L"");

    ASSERT_EQ(session.FileDialogs().size(), 2u);
    const auto& open = session.FileDialogs()[0];
    EXPECT_TRUE(open.open);
    EXPECT_EQ(open.options.owner, dlg.m_hWnd);
    // The bars of the filter become NULs. The length is spelled out because the text contains
    // them: 19 characters, a NUL, 5 characters and a NUL make 26; without it the string would stop
    // at the first NUL.
    EXPECT_EQ(open.options.filter, CString(L"Binary File (*.kxb)\0*.kxb\0", 26));
    EXPECT_EQ(open.options.filterIndex, 1u);
    EXPECT_EQ(open.options.flags, 0x1808u);
    EXPECT_EQ(open.options.initialDir, L"Binary File");
    EXPECT_EQ(open.options.maxFile, 2048u);
    EXPECT_FALSE(session.FileDialogs()[1].open);
    EXPECT_EQ(session.FileDialogs()[1].options.defExt, L"ini");
}

TEST_F(HeadlessDialogTest, NestedModalDialogRunsTheScriptedHandlerWithItsOwnerDisabled) {
    BaseDlg dlg;
    headless::Driver d(dlg);
    // Starts as true so that the later check fails if the handler never ran, not just if the owner
    // stayed enabled.
    bool ownerEnabledInside = true;
    // Runs inside the DoModal below, with a driver for the nested dialog. Enter has to end that
    // dialog here, and since template 201 has no default button it does so by way of IDOK.
    session.OnNextModal([&](headless::Driver& inner) {
        EXPECT_EQ(inner.Caption(), L"Plain");
        ownerEnabledInside = dlg.IsWindowEnabled();
        inner.PressEnter();
    });
    BaseDlg inner(201, &dlg);
    EXPECT_EQ(inner.DoModal(), kIdOk);
    EXPECT_FALSE(ownerEnabledInside);
    EXPECT_TRUE(dlg.IsWindowEnabled());
    EXPECT_EQ(inner.m_hWnd, nullptr);

    BaseDlg unscripted(201, &dlg);   // no handler: closed as with Esc
    EXPECT_EQ(unscripted.DoModal(), kIdCancel);
    ASSERT_EQ(session.ModalDialogs().size(), 2u);
    EXPECT_EQ(session.ModalDialogs()[0].templateId, 201);
    EXPECT_EQ(session.ModalDialogs()[0].parent, dlg.m_hWnd);
    // Comes after the count of two, as a failed start reports -1 where the other runs report a
    // command ID.
    EXPECT_EQ(BaseDlg(999).DoModal(), -1);   // no such template
}

TEST_F(HeadlessDialogTest, SystemMenuStringsIconsAndRepaints) {
    BaseDlg dlg;
    headless::Driver d(dlg);
    CMenu* menu = dlg.GetSystemMenu(false);
    ASSERT_NE(menu, nullptr);
    // Taken before appending, so the test does not depend on how many items the system menu starts
    // with.
    const int before = menu->GetMenuItemCount();
    menu->AppendMenu(kMfSeparator);
    menu->AppendMenu(kMfString, 0x0010, LoadString(101).c_str());
    const auto items = d.SystemMenu();
    ASSERT_EQ(static_cast<int>(items.size()), before + 2);
    EXPECT_EQ(items[items.size() - 2].flags, kMfSeparator);
    EXPECT_EQ(items.back().id, 0x0010u);
    EXPECT_EQ(items.back().text, L"About...");
    EXPECT_EQ(LoadString(102), L"");

    Hicon icon = LoadIconResource(128);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconResource(129), nullptr);
    // Sets the big icon alone; the small one must stay null.
    dlg.SetIcon(icon, true);
    EXPECT_EQ(d.Icon(true), icon);
    EXPECT_EQ(d.Icon(false), nullptr);

    dlg.m_list.UpdateWindow();
    EXPECT_EQ(d.RepaintCount(1002), 1);
    EXPECT_EQ(d.RepaintCount(0), 0);
}

TEST_F(HeadlessDialogTest, ListBoxInsertKeepsOrderWhileAddSorts) {
    BaseDlg dlg;
    headless::Driver d(dlg);
    dlg.m_list.InsertString(-1, L"b");
    dlg.m_list.InsertString(-1, L"a");
    // The list has the sort style, which AddString follows and InsertString ignores. Compared
    // without regard to case, B2 comes after both b and a and lands last; a comparison by
    // character code would put it before b.
    dlg.m_list.AddString(L"B2");
    // Index 9 lies beyond the three items, so the call fails and, as the next check shows, adds
    // nothing.
    EXPECT_EQ(dlg.m_list.InsertString(9, L"x"), kLbErr);
    EXPECT_EQ(d.Lines(1002), (std::vector<CString>{L"b", L"a", L"B2"}));
    EXPECT_EQ(dlg.m_list.GetCount(), 3);
    EXPECT_EQ(dlg.m_list.GetText(1), L"a");
    CString text = L"unchanged";
    EXPECT_EQ(dlg.m_list.GetText(3, text), kLbErr);
    dlg.m_list.ResetContent();
    EXPECT_EQ(dlg.m_list.GetCount(), 0);
}

TEST_F(HeadlessDialogTest, MessagesPostedFromAnotherThreadRunInTheLoop) {
    BaseDlg dlg;
    headless::Driver d(dlg);
    std::thread worker([&dlg] {
        for (WPARAM i = 1; i <= 3; ++i) dlg.PostMessage(kWmApp + 1, i, 0);
    });
    // Pumps on this thread until the three lines are there or five seconds have passed. It is an
    // EXPECT so that a timeout still reaches the join; leaving with a joinable thread would
    // terminate the program.
    EXPECT_TRUE(d.PumpUntil([&] { return d.Lines(1002).size() == 3; }, std::chrono::seconds(5)));
    worker.join();
    EXPECT_EQ(d.Lines(1002), (std::vector<CString>{L"1", L"2", L"3"}));
    // A lower bound, because other messages may pass through the same walk.
    EXPECT_GE(dlg.preTranslated, 3);   // posted messages pass PreTranslateMessage too
}

TEST_F(HeadlessDialogTest, PostQueueHandsValuesOverWithOneWakeUpAtATime) {
    QueueDlg dlg;
    headless::Driver d(dlg);
    EXPECT_FALSE(dlg.m_queue.Post(L"0"));   // no window to wake yet: kept, not lost
    dlg.m_queue.Attach(dlg.GetSafeHwnd());

    // Begins with the value posted before Attach, which has to come out ahead of the worker's
    // hundred.
    std::vector<CString> expected{L"0"};
    for (int i = 1; i <= 100; ++i) expected.push_back(std::to_wstring(i));
    std::thread worker([&dlg] {
        for (int i = 1; i <= 100; ++i) dlg.m_queue.Post(std::to_wstring(i));
    });
    worker.join();   // the window's thread waits for the worker, which never waits for it
    // The worker has finished, so 101 values wait behind one posted message, and one run of
    // OnQueued moves them all to the list.
    EXPECT_EQ(d.PumpPosted(), 1);
    EXPECT_EQ(d.Lines(1002), expected);
    EXPECT_EQ(dlg.wakeUps, 1);

    // Draining the queue arms it again: the next post must send a fresh wake-up, or later values
    // would sit unseen.
    EXPECT_TRUE(dlg.m_queue.Post(L"next"));
    EXPECT_EQ(d.PumpPosted(), 1);
    EXPECT_EQ(d.Lines(1002).back(), L"next");
    EXPECT_EQ(dlg.wakeUps, 2);
}

}  // namespace
