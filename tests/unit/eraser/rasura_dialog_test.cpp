// Rasura's dialog through the headless dialog layer, against emulated enclosures reached
// in-process: start, device changes, Clear Record and its outcomes, keys, About box, icons.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge_api.h"
#include "emulator/testing/in_process_loader.h"
#include "emulator/testing/temp_root.h"
#include "eraser/rasura_app.h"
#include "eraser/rasura_dlg.h"
#include "platform/ui/headless/driver.h"
#include "resources/rasura/rasura_resources.h"
#include "tests/unit/common/fake_device_notifications.h"
#include "tests/unit/common/gate_clock.h"
#include "tests/unit/common/late_start_flash.h"
#include "platform/ui/worker_dialog.h"

namespace {

constexpr int kClearRecord = 1000;
constexpr wchar_t kTitle[] = L"Clear Record of Enclosure";

// Adds up the requested milliseconds and returns at once, so a test can check how long the bridge
// would have waited without waiting itself.
class FakeClock : public os::Clock {
public:
    void SleepMs(unsigned ms) override { slept += ms; }
    unsigned long slept = 0;
};

// Copies the 4096 bytes from 0x9000 up to, but not including, 0xA000. The flash image must be at
// least 0xA000 bytes long, as nothing here checks its size.
std::vector<std::uint8_t> Sector(const emu::Enclosure& e) {
    auto image = e.FlashImage();
    return {image.begin() + 0x9000, image.begin() + 0xA000};
}

// Erased flash reads as 0xFF. An empty vector would pass too, but Sector returns 0x1000 bytes.
bool AllErased(const std::vector<std::uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// The bridge keeps its clock and library binding outside the fixture, so the constructor points
// them at this fixture's members. A test that installs its own clock must put this one back before
// its own goes out of scope.
class RasuraTest : public ::testing::Test {
protected:
    RasuraTest() {
        SetBridgeClock(&clock);
        ConfigureBridgeBinding(kRasuraBridgeLibrary, &loader, &out);
    }
    // The body runs before the members are destroyed, so the bridge lets go of the clock, loader
    // and stream while they still exist.
    ~RasuraTest() override {
        SetBridgeClock(nullptr);
        ConfigureBridgeBinding(kRasuraBridgeLibrary);
    }

    // Overrides the erase time in the given settings with zero, so the flash has no busy period of
    // its own. Tests that need one call root.CreateEnclosure directly.
    emu::Enclosure Create(const std::string& name, emu::Settings settings = {}) {
        settings.busySectorEraseMs = 0;
        return root.CreateEnclosure(name, settings);
    }
    // Changes only the stored enclosure. An open dialog learns of it when the test sends a device
    // change, which lets a test place the two steps in either order.
    void SetAttached(const std::string& name, bool attached) {
        emu::Enclosure e = root.Load(name);
        e.settings().attached = attached;
        ASSERT_TRUE(e.Save());
    }
    // Adds one fault to the stored settings and leaves the others as they were. A failed ASSERT
    // here returns from this helper only, not from the test that called it.
    void SetFault(const std::string& name, emu::Fault fault) {
        emu::Enclosure e = root.Load(name);
        e.settings().Set(fault, true);
        ASSERT_TRUE(e.Save());
    }
    // Clicks Clear Record and returns the text of the one message box it showed.
    ui::CString ClearRecord(ui::headless::Driver& d) {
        // The session collects boxes over the whole test, so the new one is found by comparing the
        // count before and after the click.
        const size_t before = session.MessageBoxes().size();
        EXPECT_TRUE(d.Click(kClearRecord));
        EXPECT_EQ(session.MessageBoxes().size(), before + 1);
        // EXPECT does not stop the function. Without this return, back() would read an older box,
        // or an empty list.
        if (session.MessageBoxes().size() != before + 1) return L"<no message box>";
        const auto& box = session.MessageBoxes().back();
        EXPECT_EQ(box.caption, kTitle);
        EXPECT_EQ(box.type, ui::kMbOk);   // OK button, no icon
        EXPECT_EQ(box.owner, d.Window());
        return box.text;
    }

    emu::testing::TempRoot root;
    ui::headless::Session session{&RasuraResources()};
    emu::testing::InProcessVendorLoader loader;
    FakeClock clock;
    std::ostringstream out;
};

// With create false no enclosure is made and settings is not used.
struct StartCase {
    const char* name;
    emu::Settings settings;
    bool create;
    bool enabled;
};

class RasuraStartTest : public RasuraTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(RasuraStartTest, ClearRecordIsEnabledOnlyWhenTheMakerLibraryFindsAnEnclosure) {
    if (GetParam().create) Create("a", GetParam().settings);
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);
    EXPECT_EQ(d.Enabled(kClearRecord), GetParam().enabled);
    EXPECT_EQ(d.Caption(), kTitle);
    EXPECT_EQ(d.FocusId(), ui::kIdOk);
    // Binding does not depend on what is attached, so the library is bound, and loaded just once,
    // in the cases with a disabled button too.
    EXPECT_TRUE(IsBridgeApiBound());
    EXPECT_EQ(loader.LoadCount(L"ZERov2"), 1);
}

// Only a unit that is attached, not removable and has the default identify text counts. Each of
// the last three cases changes one of these settings and expects the button off.
INSTANTIATE_TEST_SUITE_P(
    Start, RasuraStartTest,
    ::testing::Values(StartCase{"NoEnclosure", {}, false, false},
                      StartCase{"Attached", {}, true, true},
                      StartCase{"Detached", {.attached = false}, true, false},
                      StartCase{"Removable", {.removable = true}, true, false},
                      StartCase{"OtherIdentify", {.identify = "c123"}, true, false}),
    [](const auto& test) { return std::string(test.param.name); });

// A unit plugged in: the USB device arrives before the disk stack has made its drive, so the search
// then finds nothing; the disk's own arrival, which the dialog registered for as well, finds it.
TEST_F(RasuraTest, ADiskThatArrivesAfterItsUsbDeviceIsFound) {
    // Declared before the dialog, so it exists when the dialog starts and is destroyed after it.
    test_notifications::FakeDeviceNotifications system;
    Create("a", {.attached = false});
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);
    system.ExpectUsbAndDiskFor(d.Window());
    ASSERT_FALSE(d.Enabled(kClearRecord));

    EXPECT_EQ(system.Deliver(d, test_notifications::kUsbDeviceFilter, ui::kDbtDeviceArrival), 1);
    EXPECT_FALSE(d.Enabled(kClearRecord));
    // Attaching between the two notifications models the delay: the first search sees no drive,
    // the second sees one.
    SetAttached("a", true);
    EXPECT_EQ(system.Deliver(d, test_notifications::kDiskFilter, ui::kDbtDeviceArrival), 1);
    EXPECT_TRUE(d.Enabled(kClearRecord));
}

// The button follows the change in the count, not the count itself. Traced through the steps: 2 at
// start is on, 2 to 1 is off, 1 to 1 stays off, 1 to 2 is on, 2 to 2 stays on, 2 to 0 is off.
TEST_F(RasuraTest, ButtonFollowsTheCountOnArrivalAndRemoval) {
    Create("a");
    Create("b");
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);
    ASSERT_TRUE(d.Enabled(kClearRecord));

    // One of two pulled out: the count drops, so the button goes off though one remains.
    SetAttached("b", false);
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceRemoveComplete, 0), 1);
    EXPECT_FALSE(d.Enabled(kClearRecord));

    // An unrelated device arrives: same count, nothing changes.
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 1);
    EXPECT_FALSE(d.Enabled(kClearRecord));

    // Any other event is ignored, and the handler still reports it handled.
    SetAttached("b", true);
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, 0x0007, 0), 1);
    EXPECT_FALSE(d.Enabled(kClearRecord));

    // The ignored event must not have updated the remembered count. It is still 1 here, so finding
    // 2 is a rise and turns the button on; a remembered 2 would have left it off.
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 1);
    EXPECT_TRUE(d.Enabled(kClearRecord));

    // A removal that does not lower the count leaves the button on.
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceRemoveComplete, 0), 1);
    EXPECT_TRUE(d.Enabled(kClearRecord));

    // Both units go before a single notification, so the count falls by two in one step.
    SetAttached("a", false);
    SetAttached("b", false);
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceRemoveComplete, 0), 1);
    EXPECT_FALSE(d.Enabled(kClearRecord));
    // Clicking a disabled button is refused by the driver and starts no command, hence no message
    // box.
    EXPECT_FALSE(d.Click(kClearRecord));
    EXPECT_TRUE(session.MessageBoxes().empty());
}

TEST_F(RasuraTest, ClearRecordErasesTheWholeRecordSectorAndReportsOk) {
    emu::Enclosure e = Create("a");
    const auto before = e.FlashImage();
    ASSERT_FALSE(AllErased(Sector(e)));
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);

    EXPECT_EQ(ClearRecord(d), L"Clear Record OK.");
    // Loaded again from the root, so the comparison uses what the run stored.
    const auto after = root.Load("a").FlashImage();
    EXPECT_TRUE(AllErased(Sector(root.Load("a"))));
    // The bytes before 0x9000 and from 0xA000 on must be unchanged, which shows that the erase hit
    // the one sector and nothing beside it.
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 0x9000, before.begin()));
    EXPECT_TRUE(std::equal(after.begin() + 0xA000, after.end(), before.begin() + 0xA000));
    EXPECT_GE(clock.slept, 500u);   // the wait ran on the fake clock
    EXPECT_FALSE(d.Ended());

    // An already erased sector is erased again and still reads back erased.
    EXPECT_EQ(ClearRecord(d), L"Clear Record OK.");
}

// The message and the state of the flash are separate expectations, because a run can erase the
// sector and still report failure.
struct FaultCase {
    const char* name;
    emu::Fault fault;
    const wchar_t* message;
    bool sectorErased;
};

class RasuraFaultTest : public RasuraTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RasuraFaultTest, ReadBackDecidesTheOutcome) {
    emu::Enclosure e = Create("a");
    const auto before = Sector(e);
    SetFault("a", GetParam().fault);
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);

    EXPECT_EQ(ClearRecord(d), GetParam().message);
    // Takes the bytes from the stored image rather than through the bridge, so a fault in the read
    // path does not distort the check.
    const auto after = Sector(root.Load("a"));
    if (GetParam().sectorErased) {
        EXPECT_TRUE(AllErased(after));
    } else {
        EXPECT_EQ(after, before);
    }
}

// CorruptRead erases the sector, but the read-back does not show erased bytes, so the result is
// Fail. EraseNoop leaves the old record, which the read-back finds. NoDrive has no drive letter to
// send the erase to, yet the unit is still counted, so the button is enabled and the click gives
// the other message.
INSTANTIATE_TEST_SUITE_P(
    Faults, RasuraFaultTest,
    ::testing::Values(FaultCase{"CorruptRead", emu::Fault::CorruptRead, L"Clear Record Fail!", true},
                      FaultCase{"EraseNoop", emu::Fault::EraseNoop, L"Clear Record Fail!", false},
                      FaultCase{"NoDrive", emu::Fault::NoDrive, L"Device no found!", false}),
    [](const auto& test) { return std::string(test.param.name); });

// A bridge that begins the erase late, on a chip read as erased bytes while busy: Clear Record ends
// as the fixed wait would end it, sooner only where the wait saw the erase run.
struct LateStartCase {
    late_start::Bridge bridge;
    const wchar_t* message;
    bool erased;
    // Exact total in milliseconds, not a lower bound, so a wait that ends too early or too late
    // both fail the test.
    unsigned long slept;
};

// Found by GoogleTest through argument-dependent lookup. Without it a failure would print the
// parameter as raw bytes.
void PrintTo(const LateStartCase& c, std::ostream* os) { *os << c.bridge.name; }

class RasuraLateStartTest : public RasuraTest, public ::testing::WithParamInterface<LateStartCase> {};

TEST_P(RasuraLateStartTest, ClearRecordEndsAsTheFixedWaitWould) {
    const LateStartCase& c = GetParam();
    late_start::FlashTimeClock flashClock;
    // Replaces the fixture's clock, so the fixture's own slept total stays untouched here and the
    // check below reads flashClock.
    SetBridgeClock(&flashClock);
    // Bypasses Create, which would set the erase time to zero and remove the busy period this test
    // is about.
    emu::Enclosure e = root.CreateEnclosure("a", late_start::Settings(c.bridge));
    const auto before = Sector(e);
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);

    EXPECT_EQ(ClearRecord(d), c.message);
    EXPECT_EQ(flashClock.slept, c.slept);
    const auto after = Sector(root.Load("a"));
    if (c.erased) {
        EXPECT_TRUE(AllErased(after));
    } else {
        EXPECT_EQ(after, before);
    }
    // flashClock is a local and dies before the fixture's destructor runs, so the bridge must be
    // given the longer-lived clock first. The checks above are EXPECTs, which do not return early
    // past this line.
    SetBridgeClock(&clock);
}

// When the erase is seen running, the total is its start delay plus 60: 0 + 60 = 60, 30 + 60 = 90
// and 450 + 60 = 510, the last running past the fixed 500. When it is not seen, the wait lasts the
// full 500 and the read-back decides: erased bytes give OK, the old record gives Fail.
INSTANTIATE_TEST_SUITE_P(
    Bridges, RasuraLateStartTest,
    ::testing::Values(LateStartCase{late_start::kAtOnce, L"Clear Record OK.", true, 60},
                      LateStartCase{late_start::kLateBy30Ms, L"Clear Record OK.", true, 90},
                      LateStartCase{late_start::kLateBy450Ms, L"Clear Record OK.", true, 510},
                      LateStartCase{late_start::kDoneBeforeTheFirstPoll, L"Clear Record OK.", true, 500},
                      LateStartCase{late_start::kLaterThanTheFixedWait, L"Clear Record Fail!", false, 500}),
    [](const auto& test) { return std::string(test.param.bridge.name); });

// A flash that never reports ready has not been shown to be erased, however its bytes read.
TEST_F(RasuraTest, StuckBusyFlashFailsAfterTheFullWait) {
    Create("a");
    SetFault("a", emu::Fault::StuckBusy);
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);
    EXPECT_EQ(ClearRecord(d), L"Clear Record Fail!");
    // The last poll ends the wait with no sleep after it, so 552 polls sleep 551 times: 50 × 10 =
    // 500, then 501 × 10 = 5010, 5510 ms in total.
    EXPECT_EQ(clock.slept, 500u + 501u * 10u);   // 552 polls 10 ms apart: 50, then 502
}

// The erase goes to the first drive letter the vendor library lists, while the maker's library
// counts only enclosures with the identify text: with more than one of either, the letter may
// name another unit, so nothing is erased.
struct UnitsCase {
    const char* name;
    std::vector<std::pair<std::string, emu::Settings>> enclosures;   // listed in name order
    const wchar_t* message;
    // Names of the enclosures whose sector must end up erased. One that is not named here must
    // keep its bytes.
    std::vector<std::string> erased;
};

void PrintTo(const UnitsCase& c, std::ostream* os) { *os << c.name; }

class RasuraUnitsTest : public RasuraTest, public ::testing::WithParamInterface<UnitsCase> {};

constexpr wchar_t kOneEnclosureOnly[] =
    L"More than one enclosure is attached. Please attach only one enclosure and try again.";

// Takes the settings by value, so it can wrap a temporary inside the case list. The unit stays
// attached and counted but is missing from the drive list.
emu::Settings WithoutDriveLetter(emu::Settings s) {
    s.Set(emu::Fault::NoDrive, true);
    return s;
}

TEST_P(RasuraUnitsTest, ErasesOnlyWhenExactlyOneUnitIsThere) {
    const UnitsCase& c = GetParam();
    std::map<std::string, std::vector<std::uint8_t>> before;
    // Saves each sector under its enclosure's name before the dialog starts, for the comparison
    // after the click.
    for (const auto& [name, settings] : c.enclosures) before[name] = Sector(Create(name, settings));
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);
    // At least one unit is counted in each case, so the button is on and the refusal has to come
    // from the click itself.
    ASSERT_TRUE(d.Enabled(kClearRecord));

    EXPECT_EQ(ClearRecord(d), c.message);
    for (const auto& [name, settings] : c.enclosures) {
        SCOPED_TRACE(name);
        const bool erased = std::find(c.erased.begin(), c.erased.end(), name) != c.erased.end();
        // The expected vector has 0x1000 bytes, the length Sector returns, so one comparison
        // covers both size and content.
        EXPECT_EQ(Sector(root.Load(name)), erased ? std::vector<std::uint8_t>(0x1000, 0xFF) : before[name]);
    }
}

// Both numbers have to be checked. With another or a removable bridge listed first, one enclosure
// is counted but two letters are listed; in TwoEnclosuresOneListed two are counted but one letter
// is listed. Looking at either number alone would let one of these through.
INSTANTIATE_TEST_SUITE_P(
    Units, RasuraUnitsTest,
    ::testing::Values(
        UnitsCase{"OneEnclosure", {{"unit", {}}}, L"Clear Record OK.", {"unit"}},
        UnitsCase{"AnotherBridgeListedFirst", {{"a-other", {.letter = 'F', .identify = "c123"}}, {"unit", {}}},
                  kOneEnclosureOnly, {}},
        UnitsCase{"ARemovableBridgeListedFirst", {{"a-stick", {.letter = 'F', .removable = true}}, {"unit", {}}},
                  kOneEnclosureOnly, {}},
        UnitsCase{"TwoEnclosures", {{"unit1", {}}, {"unit2", {.letter = 'F'}}}, kOneEnclosureOnly, {}},
        UnitsCase{"TwoEnclosuresOneListed", {{"unit1", {}}, {"unit2", WithoutDriveLetter({.letter = 'F'})}},
                  kOneEnclosureOnly, {}}),
    [](const auto& test) { return std::string(test.param.name); });

// Stands in for the export and reports failure without writing to the buffer. Its signature must
// match the real one, since the cast to RawProc below hides a mismatch from the compiler.
extern "C" int NoDriveListed(BrByte*, int) { return -1; }

TEST_F(RasuraTest, AFailedDriveListIsNoDevice) {
    emu::Enclosure e = Create("a");
    const auto before = Sector(e);
    // Has to come before the dialog, whose start binds the library's exports.
    loader.ReplaceExport("GetDriveList", reinterpret_cast<os::RawProc>(&NoDriveListed));
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);
    EXPECT_EQ(ClearRecord(d), L"Device no found!");
    EXPECT_EQ(Sector(root.Load("a")), before);
    // No time on the clock means the run stopped before the erase and its wait.
    EXPECT_EQ(clock.slept, 0u);
}

TEST_F(RasuraTest, NoEnclosureCountedGivesDeviceNoFoundAndCallsNoVendorFunction) {
    emu::Enclosure e = Create("a", {.attached = false});
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);
    ASSERT_FALSE(d.Enabled(kClearRecord));
    // A driver can still send the click notification to the disabled button's dialog.
    d.Send(ui::kWmCommand, ui::MakeWParam(kClearRecord, ui::kBnClicked), 0);
    // The command runs beside the dialog, so its box may not be there yet when Send returns.
    ASSERT_TRUE(d.WaitForCommand());
    ASSERT_EQ(session.MessageBoxes().size(), 1u);
    EXPECT_EQ(session.MessageBoxes()[0].text, L"Device no found!");
    EXPECT_EQ(session.MessageBoxes()[0].caption, kTitle);
    EXPECT_EQ(clock.slept, 0u);   // no erase and no wait
}

TEST_F(RasuraTest, UnboundVendorLibraryIsReportedAndTouchesNothing) {
    emu::Enclosure e = Create("a");
    const auto before = e.FlashImage();
    // Must precede the dialog, which tries to bind the library as it starts.
    loader.MakeMissing(L"ZERov2.dll");
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);
    EXPECT_FALSE(IsBridgeApiBound());
    // The count that enables the button does not come from this library, so the button is on even
    // though the erase cannot run.
    ASSERT_TRUE(d.Enabled(kClearRecord));

    EXPECT_EQ(ClearRecord(d), L"The vendor library (ZERov2.dll) is not loaded.");
    EXPECT_EQ(root.Load("a").FlashImage(), before);
    EXPECT_EQ(clock.slept, 0u);
}

TEST_F(RasuraTest, EnterRightAfterStartEndsTheDialogThroughExit) {
    Create("a");
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);
    // Focus starts on the OK button, so an Enter pressed straight after the start leaves the
    // program and does not erase the record.
    EXPECT_EQ(d.PressEnter(), ui::kIdOk);
    EXPECT_TRUE(d.Ended());
    EXPECT_EQ(d.Result(), ui::kIdOk);
    EXPECT_TRUE(session.MessageBoxes().empty());
}

TEST_F(RasuraTest, EnterOnClearRecordPressesItAndEscapeEnds) {
    Create("a");
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);
    ASSERT_TRUE(d.SetFocus(kClearRecord));
    // With the focus moved, Enter presses the focused button instead of OK, and the dialog stays
    // open after the command.
    EXPECT_EQ(d.PressEnter(), kClearRecord);
    EXPECT_FALSE(d.Ended());
    ASSERT_EQ(session.MessageBoxes().size(), 1u);
    EXPECT_EQ(session.MessageBoxes()[0].text, L"Clear Record OK.");

    EXPECT_EQ(d.PressEscape(), ui::kIdCancel);
    EXPECT_TRUE(d.Ended());
    EXPECT_EQ(d.Result(), ui::kIdCancel);
}

TEST_F(RasuraTest, CloseBoxEndsTheDialog) {
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);
    d.Close();
    EXPECT_TRUE(d.Ended());
    // The close box gives the same result as Escape, not that of the OK button.
    EXPECT_EQ(d.Result(), ui::kIdCancel);
}

TEST_F(RasuraTest, SystemMenuEndsWithTheAboutItemWhichOpensTheAboutBox) {
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);
    const auto menu = d.SystemMenu();
    // Guards the size() - 2 index below, which would wrap around on a shorter menu.
    ASSERT_GE(menu.size(), 2u);
    EXPECT_EQ(menu[menu.size() - 2].flags, ui::kMfSeparator);
    EXPECT_EQ(menu.back().id, 0x0010u);
    EXPECT_EQ(menu.back().text, L"關於 Rasura(&A)...");

    std::vector<ui::headless::ControlInfo> aboutControls;
    // Registered before the command is sent, because the About box opens while that command is
    // handled. The controls are copied out so they can be checked once the box is gone.
    session.OnNextModal([&](ui::headless::Driver& about) {
        aboutControls = about.Controls();
        EXPECT_EQ(about.PressEnter(), ui::kIdOk);
    });
    d.Send(ui::kWmSysCommand, 0x0010, 0);
    ASSERT_EQ(session.ModalDialogs().size(), 1u);
    EXPECT_EQ(session.ModalDialogs()[0].templateId, 100);
    EXPECT_EQ(session.ModalDialogs()[0].caption, L"關於 Rasura");
    EXPECT_EQ(session.ModalDialogs()[0].result, ui::kIdOk);
    ASSERT_EQ(aboutControls.size(), 3u);
    EXPECT_EQ(aboutControls[1].text, L"Rasura 1.0 版");
    EXPECT_EQ(aboutControls[2].text, L"確定");

    // The low four bits are not part of the command.
    d.Send(ui::kWmSysCommand, 0x0013, 0);
    // 0x0013 with its low four bits cleared is 0x0010, the About item's id, so the box opens a
    // second time.
    EXPECT_EQ(session.ModalDialogs().size(), 2u);

    // Other commands keep the system's handling: Close ends the dialog.
    d.Send(ui::kWmSysCommand, ui::kScClose, 0);
    EXPECT_TRUE(d.Ended());
    // Still two, so the close command was not taken for the About item.
    EXPECT_EQ(session.ModalDialogs().size(), 2u);
}

TEST_F(RasuraTest, IconsAndTheMinimisedPaint) {
    // The odd width makes the rounding visible: (101 - 32 + 1) / 2 is 35, while without the + 1 it
    // would be 34. For the height, 29 / 2 gives 14.
    session.SetClientSize(101, 60);
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);
    const ui::Hicon icon = ui::LoadIconResource(128);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(d.Icon(true), icon);
    EXPECT_EQ(d.Icon(false), icon);
    EXPECT_EQ(d.Send(ui::kWmQueryDragIcon), reinterpret_cast<ui::LRESULT>(icon));

    // A window that is not minimised paints without drawing the icon itself.
    d.Paint();
    EXPECT_TRUE(d.DrawnIcons().empty());
    EXPECT_EQ(d.IconEraseCount(), 0);

    d.Minimize();
    d.Paint();
    // While minimised, one paint erases the icon background once and draws the icon once.
    EXPECT_EQ(d.IconEraseCount(), 1);
    ASSERT_EQ(d.DrawnIcons().size(), 1u);
    EXPECT_EQ(d.DrawnIcons()[0].x, (101 - 32 + 1) / 2);
    EXPECT_EQ(d.DrawnIcons()[0].y, (60 - 32 + 1) / 2);
    EXPECT_EQ(d.DrawnIcons()[0].icon, icon);
}

TEST_F(RasuraTest, ProgramStartRunsTheDialogAndEndsWithIt) {
    Create("a");
    CRasuraApp app;
    bool sawDialog = false;
    // InitInstance returns only after the dialog has ended, so what holds during its run is
    // checked in this callback. The click on OK at the end is what lets it finish.
    session.OnNextModal([&](ui::headless::Driver& main) {
        sawDialog = true;
        EXPECT_EQ(main.Caption(), kTitle);
        EXPECT_EQ(app.m_pMainWnd, &main.Dialog());
        EXPECT_TRUE(main.Enabled(kClearRecord));
        main.Click(ui::kIdOk);
    });
    // As in MFC, false tells the framework to end the program rather than enter its message loop.
    EXPECT_FALSE(app.InitInstance());
    // Without this flag the test would lose the callback's checks unnoticed if the callback did
    // not run.
    EXPECT_TRUE(sawDialog);
    ASSERT_EQ(session.CommonControlsInits().size(), 1u);
    // The structure consists of two 32-bit fields, dwSize and dwICC, hence 8 bytes.
    EXPECT_EQ(session.CommonControlsInits()[0].dwSize, 8u);
    EXPECT_EQ(session.CommonControlsInits()[0].dwICC, 0xFFu);
    EXPECT_TRUE(session.ControlContainerEnabled());
    EXPECT_EQ(app.GetRegistryKey(), L"本機 AppWizard 所產生的應用程式");
    ASSERT_EQ(session.ModalDialogs().size(), 1u);
    EXPECT_EQ(session.ModalDialogs()[0].result, ui::kIdOk);
}

// Clear Record held at its flash wait: the button is disabled and the close box, Esc and Enter are
// refused; the result's message box comes from the dialog's thread, and a unit pulled out during
// the run disables the button only after the run.
TEST_F(RasuraTest, ClearRecordRunsBesideTheDialogAndARemovalWaitsForItsEnd) {
    for (const bool pulled : {false, true}) {
        SCOPED_TRACE(pulled ? "unit pulled during the run" : "unit stays");
        // The first pass leaves its enclosure with an erased sector, so the second starts from a
        // new one. On the first pass there is nothing to remove, which remove_all accepts.
        std::filesystem::remove_all(root.Path() / "a");
        Create("a");
        // Lives outside the inner block so that it outlasts the dialog and the command using it.
        GateClock gate;
        SetBridgeClock(&gate);
        // Boxes from the first pass stay in the session, so the counts below are relative to this
        // one.
        const std::size_t boxes = session.MessageBoxes().size();
        {
            CRasuraDlg dlg;
            ui::headless::Driver d(dlg);
            // Declared after the driver, so it is destroyed before the driver and the dialog, also
            // when an ASSERT returns early.
            GateOpener openGate(gate);
            // Otherwise Click would wait for a command that is held at the gate, while the gate is
            // opened further down on this same thread.
            d.SetWaitForCommands(false);
            ASSERT_TRUE(d.Click(kClearRecord));
            // From here on the command is known to be inside its wait, so the checks that follow
            // do not race with its start.
            ASSERT_TRUE(gate.AwaitWorker());
            EXPECT_FALSE(d.Enabled(kClearRecord));
            d.Close();
            d.PressEscape();
            d.PressEnter();
            EXPECT_FALSE(d.Ended());
            // Close, Esc and Enter are each answered with one box.
            ASSERT_EQ(session.MessageBoxes().size(), boxes + 3);
            for (std::size_t i = boxes; i < boxes + 3; ++i)
                EXPECT_EQ(session.MessageBoxes()[i].text, ui::kCommandRunningText);
            if (pulled) {
                SetAttached("a", false);
                EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceRemoveComplete, 0), 1);
            }
            EXPECT_FALSE(d.Enabled(kClearRecord));
            gate.Open();
            ASSERT_TRUE(d.WaitForCommand());
            // Three refusals plus the one result.
            ASSERT_EQ(session.MessageBoxes().size(), boxes + 4);
            // A unit pulled during the wait gets no verdict of OK; either way it comes from the run.
            EXPECT_EQ(session.MessageBoxes().back().text, pulled ? L"Clear Record Fail!" : L"Clear Record OK.");
            // The removal noted during the run takes effect now: the count fell from 1 to 0, so
            // the button stays off. In the other pass the end of the run turns it on again.
            EXPECT_EQ(d.Enabled(kClearRecord), !pulled);
        }
        // The gate is destroyed at the end of this pass, so the bridge must stop using it first.
        SetBridgeClock(&clock);
    }
}

}  // namespace
