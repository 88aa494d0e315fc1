// Flammo's dialog through the headless dialog layer: start, the template's controls, Browse,
// device changes, keys, the About box, icons and program start.

#include <array>

#include "flammo_fixture.h"
#include "tests/unit/common/denying_port.h"
#include "tests/unit/common/fake_device_notifications.h"
#include "tests/unit/common/program_dialog_checks.h"
#include "updater/flammo_app.h"
#include "updater/flammo_dlg.h"

namespace flammo_test {
namespace {

using Lines = std::vector<ui::CString>;

using program_checks::Box;

// One row of the start test. The attached flag goes to all of the row's enclosures alike, and
// lines is the entire log expected once the dialog is open, so an empty list means that nothing
// may be logged.
struct StartCase {
    const char* name;
    int enclosures;
    bool attached;
    Lines lines;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StartCase; a failure then shows the row's name instead of a dump of the struct.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class FlammoStartTest : public FlammoTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(FlammoStartTest, LogsDeviceFindOnlyWhenAnEnclosureIsAttached) {
    // The enclosures have to exist before the dialog opens, because the line under test comes from
    // the search made at start. They are named by index: i = 1 gives 'a' + 1, which is "b".
    for (int i = 0; i < GetParam().enclosures; ++i)
        Create(std::string(1, static_cast<char>('a' + i)), {.attached = GetParam().attached});
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    EXPECT_EQ(d.Lines(kLog), GetParam().lines);
    EXPECT_EQ(d.Caption(), L"Flammo Ver 0.3");
    EXPECT_EQ(d.FocusId(), ui::kIdCancel);   // Exit, the first tab stop
    EXPECT_TRUE(IsBridgeApiBound());
    EXPECT_EQ(loader.LoadCount(L"ZERov"), 1);
    // The binding prints its load failures to this stream, so an empty stream goes with the bound
    // state checked above.
    EXPECT_TRUE(out.str().empty());
    EXPECT_FALSE(d.Visible(kUsbId));
    EXPECT_EQ(d.Text(kFileName), L"");
}

// Two enclosures expect the same single line as one, so the start reports presence and not a
// count. The lambda turns the row's name into the test's suffix, which GoogleTest requires to be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Start, FlammoStartTest,
    ::testing::Values(StartCase{"NoEnclosure", 0, true, {}},
                      StartCase{"OneEnclosure", 1, true, {L"Device find"}},
                      StartCase{"TwoEnclosures", 2, true, {L"Device find"}},
                      StartCase{"DetachedEnclosure", 1, false, {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FlammoTest, AnAlreadyLoadedZerovModuleIsBoundWithoutLoadingTheFile) {
    // Set before the dialog opens, since the library is bound at start. The module is then found
    // already in the process, which is why the load count stays at 0 although the functions are
    // bound.
    loader.MarkLoaded(L"ZERov");
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    EXPECT_TRUE(IsBridgeApiBound());
    EXPECT_EQ(loader.LoadCount(L"ZERov"), 0);
}

TEST_F(FlammoTest, TemplateHoldsTheControlsOfTheMainDialog) {
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    struct Expected {
        int id;
        ui::ControlClass cls;
        const wchar_t* text;
        int x, y, cx, cy;
        bool visible;
    };
    // The rows stand in the order in which the dialog lists its controls and are compared by
    // index. The style checks below rely on the same positions, 4 for the log and 2 and 7 for the
    // edits, so a moved row means changing those numbers too.
    const Expected expected[] = {
        {ui::kIdCancel, ui::ControlClass::Button, L"E&xit", 196, 59, 50, 16, true},
        {kBurn, ui::ControlClass::Button, L"Burn", 63, 59, 50, 14, true},
        {kFileName, ui::ControlClass::Edit, L"", 15, 29, 176, 14, true},
        {kBrowse, ui::ControlClass::Button, L"&Browse", 196, 29, 50, 14, true},
        {kLog, ui::ControlClass::ListBox, L"", 7, 86, 256, 76, true},
        {0xFFFF, ui::ControlClass::Static, L"Filename:", 17, 19, 93, 8, true},
        {kEraseEeprom, ui::ControlClass::Button, L"Erase EEPROM", 122, 59, 50, 14, true},
        {kUsbId, ui::ControlClass::Edit, L"", 15, 73, 177, 14, false},
    };
    const auto controls = d.Controls();
    // Fatal on purpose: the loop runs over the dialog's controls and would read past the table if
    // there were more of them than rows.
    ASSERT_EQ(controls.size(), std::size(expected));
    for (std::size_t i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(controls[i].id, expected[i].id);
        EXPECT_EQ(controls[i].cls, expected[i].cls);
        EXPECT_EQ(controls[i].text, expected[i].text);
        EXPECT_EQ(Box(controls[i].rect),
                  (std::array<int, 4>{expected[i].x, expected[i].y, expected[i].cx, expected[i].cy}));
        EXPECT_EQ(controls[i].visible, expected[i].visible);
        // No default push button anywhere.
        if (controls[i].cls == ui::ControlClass::Button) {
            // This is what makes Enter in the path edit arrive as kIdOk, which
            // EnterInThePathEditEndsTheDialogForThereIsNoDefaultButton depends on. A default
            // button would receive the key instead.
            EXPECT_EQ(controls[i].style & ui::kBsDefPushButton, 0u);
        }
    }
    // Index 4 is the kLog row of the table.
    const std::uint32_t listStyle = controls[4].style;
    for (const std::uint32_t bit : {ui::kWsBorder, ui::kWsVScroll, ui::kLbsNotify, ui::kLbsSort,
                                    ui::kLbsNoIntegralHeight})
        EXPECT_EQ(listStyle & bit, bit) << std::hex << bit;
    // Indexes 2 and 7 are the path edit and the hidden identifier edit. Both bits are masked and
    // compared together, so one of them alone does not pass.
    for (const std::size_t edit : {2u, 7u})
        EXPECT_EQ(controls[edit].style & (ui::kWsBorder | ui::kEsAutoHScroll),
                  ui::kWsBorder | ui::kEsAutoHScroll);
}

// ---------------------------------------------------------------------------------------------
// Browse.

TEST_F(FlammoTest, BrowsePutsOnlyAChosenFileIntoThePathEdit) {
    Create("a");
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);

    session.AnswerFileDialog(L"C:\\images\\fw 1.kxb");
    ASSERT_TRUE(d.Click(kBrowse));
    EXPECT_EQ(d.Text(kFileName), L"C:\\images\\fw 1.kxb");

    // A cancelled dialog must leave the path chosen before it, not clear the edit.
    session.CancelFileDialog();
    ASSERT_TRUE(d.Click(kBrowse));
    EXPECT_EQ(d.Text(kFileName), L"C:\\images\\fw 1.kxb");

    // A path typed by hand stays until the next chosen file.
    d.Type(kFileName, L"x");
    ASSERT_TRUE(d.Click(kBrowse));   // nothing scripted: cancelled
    // The typed x was added at the end of the path already there, and the cancelled dialog kept
    // the result.
    EXPECT_EQ(d.Text(kFileName), L"C:\\images\\fw 1.kxbx");

    // Cancelled dialogs are recorded too, so three clicks give three entries, and the loop checks
    // that each was opened with the same options.
    ASSERT_EQ(session.FileDialogs().size(), 3u);
    for (const auto& shown : session.FileDialogs()) {
        EXPECT_TRUE(shown.open);
        EXPECT_EQ(shown.options.owner, d.Window());
        // The length is given because the filter holds null characters, at which a string built
        // from the pointer alone would stop. It is 19 characters and a null, then 5 characters and
        // a null: 26 in all.
        EXPECT_EQ(shown.options.filter, std::wstring(L"Binary File (*.kxb)\0*.kxb\0", 26));
        // The index of a file dialog's filter counts from 1, so this selects the first and only
        // pair.
        EXPECT_EQ(shown.options.filterIndex, 1u);
        EXPECT_EQ(shown.options.maxFile, 2048u);
        EXPECT_EQ(shown.options.initialDir, L"Binary File");
        EXPECT_EQ(shown.options.flags, 0x1808u);
        EXPECT_EQ(shown.options.title, L"");
        EXPECT_EQ(shown.options.defExt, L"");
    }
    // Browsing writes nothing to the log; the line from the start is still the only one.
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device find"});
    EXPECT_TRUE(session.MessageBoxes().empty());
}

// ---------------------------------------------------------------------------------------------
// Device changes.

// A unit plugged in: the USB device arrives before the disk stack has made its drive, so the search
// then finds nothing; the disk's own arrival, which the dialog registered for as well, finds it.
TEST_F(FlammoTest, ADiskThatArrivesAfterItsUsbDeviceIsFound) {
    // Declared ahead of the dialog, so that it is there when the dialog registers and is destroyed
    // after it.
    test_notifications::FakeDeviceNotifications system;
    Create("a");
    // The enclosure exists but is detached, which plays the moment when the USB device has arrived
    // and its drive has not.
    Update("a", [](emu::Settings& s) { s.attached = false; });
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    system.ExpectUsbAndDiskFor(d.Window());

    EXPECT_EQ(system.Deliver(d, test_notifications::kUsbDeviceFilter, ui::kDbtDeviceArrival), 1);
    EXPECT_EQ(d.Lines(kLog), Lines{});
    // Attached between the two messages, so that the count goes from 0 to 1 in the search made for
    // the disk's arrival.
    Update("a", [](emu::Settings& s) { s.attached = true; });
    EXPECT_EQ(system.Deliver(d, test_notifications::kDiskFilter, ui::kDbtDeviceArrival), 1);
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device attach"});
}

// A drive the system will not open to this process may be the enclosure: the first search that
// meets one says so, later ones do not repeat it.
TEST_F(FlammoTest, ADriveRefusedToThisProcessIsLoggedOnce) {
    const ui::CString denied =
        L"Access to a drive was denied: run the program as an administrator to reach the enclosure.";
    test_ports::DenyingPort port;
    // Refused before the dialog opens, so the search at start is the first to meet it and the one
    // that logs the line.
    port.denied = {0};
    Create("a");
    CFlammoDlg dlg(port);
    ui::headless::Driver d(dlg);
    EXPECT_EQ(d.Lines(kLog), Lines{denied});
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 0);
    EXPECT_EQ(d.Lines(kLog), Lines{denied});

    // With the refusal lifted the next search counts 1 where the last counted 0. That change
    // empties the log, so the denial line goes and the attach line stands alone.
    port.denied.clear();
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 0);
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device attach"});
}

TEST_F(FlammoTest, DeviceChangesLogOnlyAChangedCountAfterEmptyingTheLog) {
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    ASSERT_EQ(d.Lines(kLog), Lines{});

    // An unrelated device (an enclosure of another identify text) changes no count.
    Create("z", {.identify = "c123"});
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 0);
    EXPECT_EQ(d.Lines(kLog), Lines{});
    // It goes again, so that the erase below has one bridge to work on.
    Update("z", [](emu::Settings& s) { s.attached = false; });

    Create("a");
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 0);
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device attach"});

    // A second arrival message of the same plug-in finds the same count.
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 0);
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device attach"});

    // An earlier command's lines go when a further enclosure arrives.
    ASSERT_TRUE(d.Click(kEraseEeprom));
    ASSERT_EQ(d.Lines(kLog).back(), L"Erase EEPROM completed.");
    // The count goes from 1 to 2. The log is emptied before the new line is added, so the lines of
    // the erase are gone.
    Create("b");
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 0);
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device attach"});

    // Another event type does not search; an arrival message that finds fewer shows nothing.
    Update("b", [](emu::Settings& s) { s.attached = false; });
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, 0x0007, 0), 0);
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 0);
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device attach"});

    // One of two pulled out: the log is emptied although one remains.
    Update("b", [](emu::Settings& s) { s.attached = true; });
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 0);
    // What this click logs is not checked; it only has to leave something in the log that the
    // removal must clear away.
    ASSERT_TRUE(d.Click(kEraseEeprom));
    Update("b", [](emu::Settings& s) { s.attached = false; });
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceRemoveComplete, 0), 0);
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device remove"});

    // A removal message that finds as many as before shows nothing.
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceRemoveComplete, 0), 0);
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device remove"});

    Update("a", [](emu::Settings& s) { s.attached = false; });
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceRemoveComplete, 0), 0);
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device remove"});
    // Burn empties the log and makes its own search, so the removal line is replaced by the one
    // for a missing device.
    ASSERT_TRUE(d.Click(kBurn));
    EXPECT_EQ(d.Lines(kLog), Lines{L"Insert Device before start test!"});
}

// ---------------------------------------------------------------------------------------------
// Keys and ending.

TEST_F(FlammoTest, EnterRightAfterStartPressesExit) {
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    // PressEnter returns the id of the command the key led to. The focus starts on Exit, so that
    // is kIdCancel.
    EXPECT_EQ(d.PressEnter(), ui::kIdCancel);
    EXPECT_TRUE(d.Ended());
    EXPECT_EQ(d.Result(), ui::kIdCancel);
}

TEST_F(FlammoTest, EnterInThePathEditEndsTheDialogForThereIsNoDefaultButton) {
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    d.Type(kFileName, L"fw.kxb");
    // The template has no button with kIdOk; the dialog layer sends that id when Enter finds no
    // default button, and the dialog ends with it.
    EXPECT_EQ(d.PressEnter(), ui::kIdOk);
    EXPECT_TRUE(d.Ended());
    EXPECT_EQ(d.Result(), ui::kIdOk);
}

TEST_F(FlammoTest, EnterOnACommandButtonPressesItAndEscapeEnds) {
    Create("a");
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    ASSERT_TRUE(d.SetFocus(kBurn));
    EXPECT_EQ(d.PressEnter(), kBurn);
    // Burn stops here because the chip of a newly created enclosure is not blank. The extra
    // parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(d.Lines(kLog), (Lines{L"Device letter is E", L"MUST ERASE EEPROM"}));
    ASSERT_TRUE(d.SetFocus(kBrowse));
    EXPECT_EQ(d.PressEnter(), kBrowse);
    EXPECT_EQ(session.FileDialogs().size(), 1u);
    ASSERT_TRUE(d.SetFocus(kEraseEeprom));
    EXPECT_EQ(d.PressEnter(), kEraseEeprom);
    EXPECT_EQ(d.Lines(kLog).back(), L"Erase EEPROM completed.");
    EXPECT_FALSE(d.Ended());

    EXPECT_EQ(d.PressEscape(), ui::kIdCancel);
    EXPECT_TRUE(d.Ended());
    EXPECT_EQ(d.Result(), ui::kIdCancel);
}

TEST_F(FlammoTest, ExitAndTheCloseBoxEndTheDialog) {
    {
        // The inner scope destroys the first dialog and its driver before the second dialog opens.
        CFlammoDlg dlg;
        ui::headless::Driver d(dlg);
        ASSERT_TRUE(d.Click(ui::kIdCancel));
        EXPECT_TRUE(d.Ended());
        EXPECT_EQ(d.Result(), ui::kIdCancel);
    }
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    d.Close();
    EXPECT_TRUE(d.Ended());
    EXPECT_EQ(d.Result(), ui::kIdCancel);
}

// ---------------------------------------------------------------------------------------------
// System menu, icons, program start.

TEST_F(FlammoTest, SystemMenuEndsWithTheAboutItemWhichOpensTheAboutBox) {
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    program_checks::ExpectAboutBoxFromSystemMenu(session, d, L"Flammo");

    // Close comes as the same message as the About item, so this checks that handling About still
    // lets the other system commands through.
    d.Send(ui::kWmSysCommand, ui::kScClose, 0);
    EXPECT_TRUE(d.Ended());
    EXPECT_EQ(session.ModalDialogs().size(), 2u);
}

TEST_F(FlammoTest, MainIconAndTheMinimisedPaint) {
    // Set before the dialog opens; the same 120 by 75 is handed to the check below.
    session.SetClientSize(120, 75);
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    program_checks::ExpectMainIconAndMinimisedPaint(d, 129, 128, 120, 75);
}

TEST_F(FlammoTest, ProgramStartRunsTheDialogAndEndsWithIt) {
    Create("a");
    CFlammoApp app;
    bool sawDialog = false;
    // Registered before InitInstance, which does not return until its modal dialog ends. The
    // callback acts from inside that call, and its PressEscape is what lets the call return. The
    // captured locals live longer than the call.
    session.OnNextModal([&](ui::headless::Driver& main) {
        sawDialog = true;
        EXPECT_EQ(main.Caption(), L"Flammo Ver 0.3");
        // The main window has to be set before the dialog runs, not after it.
        EXPECT_EQ(app.m_pMainWnd, &main.Dialog());
        EXPECT_EQ(main.Lines(kLog), Lines{L"Device find"});
        main.PressEscape();
    });
    // False means that no message loop is to follow, since the dialog that was the whole program
    // has already ended.
    EXPECT_FALSE(app.InitInstance());
    // Without this, a callback that was never called would let its expectations go unchecked.
    EXPECT_TRUE(sawDialog);
    program_checks::ExpectMainDialogStart(session, app, true, ui::kIdCancel);
}

}  // namespace
}  // namespace flammo_test
