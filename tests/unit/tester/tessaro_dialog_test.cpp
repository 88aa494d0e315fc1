// Tessaro's dialog through the headless dialog layer: start, the template's controls, the product
// mirror, device changes, keys, the About box, icons and program start.

#include <array>

#include "tessaro_fixture.h"
#include "tests/unit/common/denying_port.h"
#include "tests/unit/common/fake_device_notifications.h"
#include "tests/unit/common/program_dialog_checks.h"
#include "tester/tessaro_app.h"
#include "tester/tessarodlg.h"

namespace tessaro_test {
namespace {

using program_checks::Box;

struct StartCase {
    const char* name;
    int enclosures;
    bool attached;
    Lines lines;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class TessaroStartTest : public TessaroTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(TessaroStartTest, FirstStartInAnEmptyFolder) {
    for (int i = 0; i < GetParam().enclosures; ++i)
        Create(std::string(1, static_cast<char>('a' + i)), {.attached = GetParam().attached});
    ASSERT_FALSE(fs::exists(DefaultFile()));

    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    EXPECT_EQ(d.Lines(kLog), GetParam().lines);
    EXPECT_EQ(d.Caption(), L"KORVEX NovaDisk test tool V0.9.1");
    EXPECT_EQ(d.FocusId(), kVid);
    EXPECT_TRUE(IsBridgeApiBound());
    EXPECT_EQ(loader.LoadCount(L"BrUsbDll"), 1);
    EXPECT_TRUE(out.str().empty());
    EXPECT_EQ(dlg.GetPatternSeed(), static_cast<std::uint64_t>(kStartTime));

    // The default settings file is created empty and the fields take their defaults.
    ASSERT_TRUE(fs::is_regular_file(DefaultFile()));
    EXPECT_EQ(fs::file_size(DefaultFile()), 0u);
    EXPECT_EQ(FieldsOf(d), kDefaultFields);
    EXPECT_TRUE(session.MessageBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Start, TessaroStartTest,
    ::testing::Values(StartCase{"NoEnclosure", 0, true, {}},
                      StartCase{"OneEnclosure", 1, true, {L"Device find"}},
                      StartCase{"TwoEnclosures", 2, true, {L"Device find"}},
                      StartCase{"DetachedEnclosure", 1, false, {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TessaroTest, AnAlreadyLoadedBrUsbDllModuleIsBoundWithoutLoadingTheFile) {
    loader.MarkLoaded(L"BrUsbDll");
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    EXPECT_TRUE(IsBridgeApiBound());
    EXPECT_EQ(loader.LoadCount(L"BrUsbDll"), 0);
}

TEST_F(TessaroTest, AMissingLibraryLeavesTheDialogUsable) {
    loader.MakeMissing(L"BrUsbDll.dll");
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    EXPECT_FALSE(IsBridgeApiBound());
    EXPECT_FALSE(out.str().empty());
    EXPECT_EQ(FieldsOf(d), kDefaultFields);
}

TEST_F(TessaroTest, TemplateHoldsTheControlsInTabOrder) {
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    struct Expected {
        int id;
        ui::ControlClass cls;
        const wchar_t* text;
        int x, y, cx, cy;
        bool visible;
    };
    using ui::ControlClass;
    const Expected expected[] = {
        {1000, ControlClass::Edit, L"6b2d", 33, 22, 69, 14, true},
        {1001, ControlClass::Edit, L"7206", 110, 22, 69, 14, true},
        {1002, ControlClass::Edit, L"NOVADISK", 33, 53, 69, 14, true},
        {1003, ControlClass::Edit, L"NOVADISK", 110, 53, 69, 14, true},
        {1004, ControlClass::Button, L"Start Test", 34, 73, 50, 14, true},
        {1005, ControlClass::Button, L"Clear Record", 132, 74, 50, 14, true},
        {1006, ControlClass::ListBox, L"", 7, 92, 309, 101, true},
        {1007, ControlClass::Edit, L"10", 187, 22, 69, 14, true},
        {0xFFFF, ControlClass::Static, L"VID( hex )", 34, 13, 34, 8, true},
        {0xFFFF, ControlClass::Static, L"PID( hex )", 110, 13, 34, 8, true},
        {1013, ControlClass::Static, L"Manufacturer String", 33, 45, 63, 8, true},
        {1012, ControlClass::Static, L"Product String", 110, 45, 46, 8, true},
        {1010, ControlClass::Static, L"Test File Size( MB )", 187, 13, 61, 8, true},
        {1008, ControlClass::Edit, L"1234567890AB", 187, 53, 69, 14, true},
        {1011, ControlClass::Static, L"Serial Number", 187, 45, 44, 8, true},
        {1009, ControlClass::Button, L"Auto inc.", 259, 55, 45, 10, true},
        {1014, ControlClass::Button, L"Read Tag", 207, 75, 50, 14, false},
        {1015, ControlClass::Button, L"Clear LBA0", 257, 75, 50, 14, false},
        {1016, ControlClass::Button, L"DUMP", 266, 7, 50, 14, false},
        {1017, ControlClass::Button, L"Load config", 259, 22, 50, 14, true},
        {1018, ControlClass::Button, L"Save config", 258, 39, 50, 14, true},
    };
    const auto controls = d.Controls();
    ASSERT_EQ(controls.size(), std::size(expected));
    for (std::size_t i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(controls[i].id, expected[i].id);
        EXPECT_EQ(controls[i].cls, expected[i].cls);
        EXPECT_EQ(controls[i].text, expected[i].text);
        const Expected& e = expected[i];
        EXPECT_EQ(Box(controls[i].rect), (std::array<int, 4>{e.x, e.y, e.cx, e.cy}));
        EXPECT_EQ(controls[i].visible, expected[i].visible);
        EXPECT_TRUE(controls[i].enabled);
        // No default push button: Enter in a field ends the dialog.
        if (controls[i].cls == ControlClass::Button) {
            EXPECT_EQ(controls[i].style & ui::kBsTypeMask,
                      controls[i].id == 1009 ? ui::kBsAutoCheckBox : ui::kBsPushButton);
        }
        if (controls[i].cls == ControlClass::Edit) {
            const std::uint32_t readOnly = controls[i].id == 1002 ? ui::kEsReadOnly : 0;
            EXPECT_EQ(controls[i].style & (ui::kWsBorder | ui::kEsAutoHScroll | ui::kEsReadOnly),
                      ui::kWsBorder | ui::kEsAutoHScroll | readOnly);
        }
    }
    const std::uint32_t listStyle = controls[6].style;
    for (const std::uint32_t bit : {ui::kWsBorder, ui::kWsVScroll, ui::kLbsNotify, ui::kLbsNoSel,
                                    ui::kLbsNoIntegralHeight})
        EXPECT_EQ(listStyle & bit, bit) << std::hex << bit;
    EXPECT_EQ(listStyle & ui::kLbsSort, 0u);
}

TEST_F(TessaroTest, TypingLimitsApplyToTypingOnly) {
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    struct Limit {
        int id;
        unsigned chars;
    };
    for (const Limit limit : {Limit{kVid, 4}, Limit{kPid, 4}, Limit{kManufacturer, 16},
                              Limit{kProduct, 16}, Limit{kSerial, 12}}) {
        SCOPED_TRACE(limit.id);
        EXPECT_EQ(static_cast<ui::CEdit*>(dlg.GetDlgItem(limit.id))->GetLimitText(), limit.chars);
    }
    // The test size has the edit control's own limit.
    EXPECT_EQ(static_cast<ui::CEdit*>(dlg.GetDlgItem(kFileSize))->GetLimitText(), 30000u);

    dlg.GetDlgItem(kSerial)->SetWindowText(L"");
    d.Type(kSerial, L"0123456789ABCDEF");
    EXPECT_EQ(d.Text(kSerial), L"0123456789AB");
    d.Type(kFileSize, L"0123456789");
    EXPECT_EQ(d.Text(kFileSize), L"100123456789");
}

// ---------------------------------------------------------------------------------------------
// The product mirror.

TEST_F(TessaroTest, EveryChangeOfTheProductSetsTheManufacturer) {
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    dlg.GetDlgItem(kProduct)->SetWindowText(L"");
    EXPECT_EQ(d.Text(kManufacturer), L"");

    d.Type(kProduct, L"Ab");
    EXPECT_EQ(d.Text(kManufacturer), L"Ab");
    d.Type(kProduct, L"\b");
    EXPECT_EQ(d.Text(kManufacturer), L"A");

    // The Manufacturer field is read-only: typing there changes nothing.
    d.Type(kManufacturer, L"xyz");
    EXPECT_EQ(d.Text(kManufacturer), L"A");
    EXPECT_EQ(d.Text(kProduct), L"A");
}

// ---------------------------------------------------------------------------------------------
// Device changes.

TEST_F(TessaroTest, DeviceChangesLogOnlyAChangedCount) {
    Create("a");
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    ASSERT_EQ(d.Lines(kLog), Lines{L"Device find"});

    // An unrelated device (an enclosure of another identify text) changes no count.
    Create("z", {.identify = "c123"});
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 0);
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceRemoveComplete, 0), 0);
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device find"});

    // An arrival that raises the count adds its line; the log is not emptied.
    Create("b");
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 0);
    EXPECT_EQ(d.Lines(kLog), (Lines{L"Device find", L"Device attach"}));
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 0);
    EXPECT_EQ(d.Lines(kLog), (Lines{L"Device find", L"Device attach"}));

    // Another event type does not search: the enclosure pulled out meanwhile goes unnoticed.
    SetAttached("b", false);
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, 0x0007, 0), 0);
    EXPECT_EQ(d.Lines(kLog), (Lines{L"Device find", L"Device attach"}));

    // An arrival message that finds fewer, and a removal message that finds more, show nothing.
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 0);
    SetAttached("b", true);
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceRemoveComplete, 0), 0);
    EXPECT_EQ(d.Lines(kLog), (Lines{L"Device find", L"Device attach"}));

    // One of two pulled out: the log is emptied, then the line added.
    SetAttached("b", false);
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceRemoveComplete, 0), 0);
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device remove"});

    SetAttached("a", false);
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceRemoveComplete, 0), 0);
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device remove"});
    // A removal message that finds as many as before (none) shows nothing new.
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceRemoveComplete, 0), 0);
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device remove"});
}

// A unit plugged in: the USB device arrives before the disk stack has made its drive, so the search
// then finds nothing; the disk's own arrival, which the dialog registered for as well, finds it.
TEST_F(TessaroTest, ADiskThatArrivesAfterItsUsbDeviceIsFound) {
    test_notifications::FakeDeviceNotifications system;
    Create("a", {.attached = false});
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    system.ExpectUsbAndDiskFor(d.Window());

    EXPECT_EQ(system.Deliver(d, test_notifications::kUsbDeviceFilter, ui::kDbtDeviceArrival), 1);
    EXPECT_EQ(d.Lines(kLog), Lines{});
    SetAttached("a", true);
    EXPECT_EQ(system.Deliver(d, test_notifications::kDiskFilter, ui::kDbtDeviceArrival), 1);
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device attach"});
}

// A drive the system will not open to this process may be the enclosure: the first search that
// meets one says so, later ones do not repeat it.
TEST_F(TessaroTest, ADriveRefusedToThisProcessIsLoggedOnce) {
    const ui::CString denied =
        L"Access to a drive was denied: run the program as an administrator to reach the enclosure.";
    Create("a");
    test_ports::DenyingPort port;
    CTessaroDlg dlg(port);
    ui::headless::Driver d(dlg);
    ASSERT_EQ(d.Lines(kLog), Lines{L"Device find"});

    port.denied = {3};
    Create("b");
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 0);
    EXPECT_EQ(d.Lines(kLog), (Lines{L"Device find", L"Device attach", denied}));
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 0);
    EXPECT_EQ(d.Lines(kLog), (Lines{L"Device find", L"Device attach", denied}));

    // From the start.
    CTessaroDlg second(port);
    ui::headless::Driver d2(second);
    EXPECT_EQ(d2.Lines(kLog), (Lines{L"Device find", denied}));
}

// ---------------------------------------------------------------------------------------------
// Keys and ending.

struct EndCase {
    const char* name;
    int focus;           // control focused before the key
    unsigned key;
    int command;         // what the dialog manager sent
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TessaroEndTest : public TessaroTest, public ::testing::WithParamInterface<EndCase> {};

// Esc, and Enter outside a push button, end the dialog without saving.
TEST_P(TessaroEndTest, KeysEndTheDialogWithoutSaving) {
    {
        CTessaroDlg dlg;
        ui::headless::Driver d(dlg);
        d.Type(kFileSize, L"5");
        ASSERT_TRUE(d.SetFocus(GetParam().focus));
        EXPECT_EQ(d.PressKey(GetParam().key), GetParam().command);
        EXPECT_TRUE(d.Ended());
        EXPECT_EQ(d.Result(), GetParam().command);
    }
    EXPECT_EQ(fs::file_size(DefaultFile()), 0u);
    EXPECT_TRUE(session.MessageBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TessaroEndTest,
    ::testing::Values(EndCase{"EscapeInAField", kVid, ui::kVkEscape, ui::kIdCancel},
                      EndCase{"EscapeOnAButton", kSaveConfig, ui::kVkEscape, ui::kIdCancel},
                      EndCase{"EnterInAField", kProduct, ui::kVkReturn, ui::kIdOk},
                      EndCase{"EnterOnTheCheckBox", kAutoInc, ui::kVkReturn, ui::kIdOk},
                      EndCase{"EnterInTheLog", kLog, ui::kVkReturn, ui::kIdOk}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TessaroTest, EnterOnAPushButtonPressesIt) {
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    ASSERT_TRUE(d.SetFocus(kLoadConfig));
    EXPECT_EQ(d.PressEnter(), kLoadConfig);
    EXPECT_EQ(session.FileDialogs().size(), 1u);
    EXPECT_FALSE(d.Ended());
}

// ---------------------------------------------------------------------------------------------
// System menu, icons, program start.

TEST_F(TessaroTest, SystemMenuEndsWithTheAboutItemWhichOpensTheAboutBox) {
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    program_checks::ExpectAboutBoxFromSystemMenu(session, d, L"Tessaro");
}

TEST_F(TessaroTest, MainIconAndTheMinimisedPaint) {
    session.SetClientSize(120, 75);
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    program_checks::ExpectMainIconAndMinimisedPaint(d, 130, 128, 120, 75);
}

// Program start without control containment; the close box saves before the program ends.
TEST_F(TessaroTest, ProgramStartRunsTheDialogAndEndsWithIt) {
    Create("a");
    CTessaroApp app;
    bool sawDialog = false;
    session.OnNextModal([&](ui::headless::Driver& main) {
        sawDialog = true;
        EXPECT_EQ(main.Caption(), L"KORVEX NovaDisk test tool V0.9.1");
        EXPECT_EQ(app.m_pMainWnd, &main.Dialog());
        EXPECT_EQ(main.Lines(kLog), Lines{L"Device find"});
        main.Close();
    });
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(sawDialog);
    program_checks::ExpectMainDialogStart(session, app, false, ui::kIdCancel);
    EXPECT_EQ(ReadBytes(DefaultFile()), DefaultSettingsBytes());
}

}  // namespace
}  // namespace tessaro_test
