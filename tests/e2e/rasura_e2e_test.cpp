// Rasura.exe under Wine, driven from outside as an operator would, against emulated enclosures:
// the Clear Record button following the enclosures, Clear Record and its outcomes on the
// emulated flash, the keys that end the program, the About box, and a vendor library that is
// missing or incomplete.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::Emulator;
using e2e::Process;
using e2e::Window;
using e2e::WaitUntil;

constexpr int kClearRecord = 1000;
constexpr wchar_t kCaption[] = L"Clear Record of Enclosure";
constexpr wchar_t kAboutCaption[] = L"關於 Rasura";
constexpr unsigned kSysCommandAbout = 0x0010;
constexpr std::uint32_t kRecordSector = 0x9000;
constexpr std::size_t kSectorSize = 4096;

bool AllErased(const std::vector<std::uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

std::string Narrow(const std::wstring& text) { return fs::path(text).string(); }

class RasuraE2E : public ::testing::Test {
protected:
    // Starts Rasura (from its build folder unless another is given) and waits for its dialog.
    Window Start(const fs::path& exe = e2e::TargetFile("Rasura")) {
        rasura = Process::Start(exe);
        Window dlg = rasura.WaitForDialog(kCaption);
        EXPECT_TRUE(dlg) << "Rasura's dialog did not appear";
        return dlg;
    }

    // The button as it settles: a device message is handled within the broadcast, but a test
    // acting right after start waits for the state it expects rather than reading it once.
    static bool ButtonBecomes(const Window& dlg, bool enabled) {
        return WaitUntil([&] { return dlg.ItemEnabled(kClearRecord) == enabled; });
    }

    Emulator emu;
    Process rasura;   // declared after emu: the program ends before its enclosures go
};

TEST_F(RasuraE2E, ClearRecordFollowsPluggingAndUnplugging) {
    emu.CreateEnclosure("unit1", {.attached = false});
    emu.CreateEnclosure("unit2", {.letter = 'F', .attached = false});
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    EXPECT_FALSE(dlg.ItemEnabled(kClearRecord)) << "no enclosure at start";
    EXPECT_FALSE(dlg.Screenshot("no-enclosure").empty());

    ASSERT_TRUE(emu.Plug("unit1"));
    EXPECT_TRUE(ButtonBecomes(dlg, true)) << "one enclosure plugged in";
    ASSERT_TRUE(emu.Plug("unit2"));
    EXPECT_TRUE(dlg.ItemEnabled(kClearRecord));

    // Pulling one of two disables the button although one remains.
    ASSERT_TRUE(emu.Unplug("unit2"));
    EXPECT_TRUE(ButtonBecomes(dlg, false)) << "one of two enclosures pulled out";
    // A device message that changes nothing leaves the button as it is.
    dlg.SendDeviceChange(0x8000);
    EXPECT_FALSE(dlg.ItemEnabled(kClearRecord));
    // An arrival that raises the count enables it again.
    ASSERT_TRUE(emu.Plug("unit2"));
    EXPECT_TRUE(ButtonBecomes(dlg, true));
    EXPECT_FALSE(dlg.Screenshot("enclosure").empty());

    ASSERT_TRUE(emu.Unplug("unit1"));
    ASSERT_TRUE(emu.Unplug("unit2"));
    EXPECT_TRUE(ButtonBecomes(dlg, false));
}

TEST_F(RasuraE2E, ClearRecordCountsOnlyFixedEnclosuresWithTheIdentifyText) {
    emu.CreateEnclosure("stick", {.identify = "b719", .removable = true});
    emu.CreateEnclosure("other", {.letter = 'F', .identify = "a123"});
    emu.CreateEnclosure("later-stick", {.letter = 'G', .removable = true, .attached = false});
    emu.CreateEnclosure("later-other", {.letter = 'H', .identify = "x715", .attached = false});
    emu.CreateEnclosure("unit", {.letter = 'I', .attached = false});
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    EXPECT_FALSE(dlg.ItemEnabled(kClearRecord)) << "a removable drive and another bridge are not enclosures";

    // Their arrivals are device messages too, but the search does not count them. The arrival
    // sent last returns only once the dialog has handled it, so the state can be read after it.
    ASSERT_TRUE(emu.Plug("later-stick"));
    ASSERT_TRUE(emu.Plug("later-other"));
    dlg.SendDeviceChange(0x8000);
    EXPECT_FALSE(dlg.ItemEnabled(kClearRecord));

    ASSERT_TRUE(emu.Plug("unit"));
    EXPECT_TRUE(ButtonBecomes(dlg, true)) << "a matching enclosure is counted";
}

TEST_F(RasuraE2E, ClearRecordErasesTheRecordSectorAndNothingElse) {
    emu.CreateEnclosure("unit1");
    const std::vector<std::uint8_t> before = emu.Load("unit1").FlashImage();
    ASSERT_EQ(before.size(), 65536u);
    ASSERT_FALSE(AllErased(emu.Flash("unit1", kRecordSector, 512))) << "a new enclosure carries records";

    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(ButtonBecomes(dlg, true));
    ASSERT_TRUE(dlg.Click(kClearRecord));
    EXPECT_EQ(dlg.AnswerMessageBox(), L"Clear Record OK.");

    const std::vector<std::uint8_t> after = emu.Load("unit1").FlashImage();
    ASSERT_EQ(after.size(), 65536u);
    EXPECT_TRUE(AllErased({after.begin() + kRecordSector, after.begin() + kRecordSector + kSectorSize}));
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + kRecordSector, before.begin()));
    EXPECT_TRUE(std::equal(after.begin() + kRecordSector + kSectorSize, after.end(),
                           before.begin() + kRecordSector + kSectorSize));

    // An already erased sector is erased again and reported the same way. The message comes
    // during the run: the button is enabled again once the run has ended.
    ASSERT_TRUE(ButtonBecomes(dlg, true));
    ASSERT_TRUE(dlg.Click(kClearRecord));
    EXPECT_EQ(dlg.AnswerMessageBox(), L"Clear Record OK.");
    EXPECT_TRUE(rasura.Running());
}

// A bridge that begins the erase only some time after it took it, on a chip read as erased bytes
// while busy: 30 ms late, the wait sees the erase run and end, and Clear Record says OK; 20 s late,
// far beyond the fixed 500 ms and its polls however slowly they run, the wait has ended before the
// erase began, as it always would have, and the read-back finds the records still there.
struct LateStartCase {
    const char* name;
    unsigned startMs;
    const wchar_t* message;
    bool erased;
};

class RasuraLateStartE2E : public RasuraE2E, public ::testing::WithParamInterface<LateStartCase> {};

TEST_P(RasuraLateStartE2E, ClearRecordEndsAsTheFixedWaitWould) {
    const LateStartCase& c = GetParam();
    emu::Settings settings{.flashStartMs = c.startMs};
    settings.Set(emu::Fault::BusyIgnoresProgram, true);
    emu.CreateEnclosure("unit1", settings);
    const std::vector<std::uint8_t> before = emu.Flash("unit1", kRecordSector, kSectorSize);

    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(ButtonBecomes(dlg, true));
    ASSERT_TRUE(dlg.Click(kClearRecord));
    EXPECT_EQ(dlg.AnswerMessageBox(), c.message);
    const std::vector<std::uint8_t> after = emu.Flash("unit1", kRecordSector, kSectorSize);
    if (c.erased) {
        EXPECT_TRUE(AllErased(after));
    } else {
        EXPECT_EQ(after, before);
    }
    EXPECT_TRUE(rasura.Running());
}

INSTANTIATE_TEST_SUITE_P(
    Bridges, RasuraLateStartE2E,
    ::testing::Values(LateStartCase{"LateBy30Ms", 30, L"Clear Record OK.", true},
                      LateStartCase{"LaterThanTheFixedWait", 20000, L"Clear Record Fail!", false}),
    [](const auto& test) { return std::string(test.param.name); });

struct FaultCase {
    const char* name;
    emu::Fault fault;
    const wchar_t* message;
    bool sectorErased;   // what flash.bin holds afterwards
};

class RasuraFaultE2E : public RasuraE2E, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RasuraFaultE2E, ClearRecordReportsTheReadBack) {
    const FaultCase& c = GetParam();
    emu.CreateEnclosure("unit1");
    emu.SetFault("unit1", c.fault);
    const std::vector<std::uint8_t> before = emu.Flash("unit1", kRecordSector, kSectorSize);

    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(ButtonBecomes(dlg, true));
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(dlg.Click(kClearRecord));
    // A flash that stays busy is polled 502 times, 10 ms apart, after 500 ms: about 5.5 s.
    const Window box = dlg.WaitForMessageBox(e2e::Ms(30000));
    ASSERT_TRUE(box) << "no message box: Clear Record hangs";
    const auto waited = std::chrono::steady_clock::now() - clicked;
    EXPECT_EQ(box.MessageText(), c.message);
    EXPECT_EQ(box.Text(), kCaption);
    if (c.fault == emu::Fault::StuckBusy) {
        EXPECT_GE(waited, std::chrono::milliseconds(5500));
    }
    box.PressOk();
    EXPECT_TRUE(WaitUntil([&] { return !box.Exists(); }));

    const std::vector<std::uint8_t> after = emu.Flash("unit1", kRecordSector, kSectorSize);
    if (c.sectorErased) {
        EXPECT_TRUE(AllErased(after));
    } else {
        EXPECT_EQ(after, before) << "the flash must not be touched";
    }
    EXPECT_TRUE(rasura.Running());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RasuraFaultE2E,
    ::testing::Values(FaultCase{"CorruptRead", emu::Fault::CorruptRead, L"Clear Record Fail!", true},
                      FaultCase{"EraseNoop", emu::Fault::EraseNoop, L"Clear Record Fail!", false},
                      FaultCase{"NoDrive", emu::Fault::NoDrive, L"Device no found!", false},
                      // The emulated erase lands at once; the flash just never reports ready.
                      FaultCase{"StuckBusy", emu::Fault::StuckBusy, L"Clear Record Fail!", true}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

struct UnitsCase {
    const char* name;
    const char* second;        // attached beside "unit", and listed before it
    emu::Settings settings;
};

void PrintTo(const UnitsCase& c, std::ostream* os) { *os << c.name; }

class RasuraUnitsE2E : public RasuraE2E, public ::testing::WithParamInterface<UnitsCase> {};

// The erase would go to the first drive letter listed, which need not be the enclosure counted.
TEST_P(RasuraUnitsE2E, MoreThanOneUnitIsRefusedAndNothingErased) {
    const UnitsCase& c = GetParam();
    emu.CreateEnclosure("unit");
    emu.CreateEnclosure(c.second, c.settings);
    const std::vector<std::uint8_t> unitBefore = emu.Flash("unit", kRecordSector, kSectorSize);
    const std::vector<std::uint8_t> secondBefore = emu.Flash(c.second, kRecordSector, kSectorSize);

    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(ButtonBecomes(dlg, true));
    ASSERT_TRUE(dlg.Click(kClearRecord));
    EXPECT_EQ(dlg.AnswerMessageBox(),
              L"More than one enclosure is attached. Please attach only one enclosure and try again.");
    EXPECT_EQ(emu.Flash("unit", kRecordSector, kSectorSize), unitBefore);
    EXPECT_EQ(emu.Flash(c.second, kRecordSector, kSectorSize), secondBefore);
    EXPECT_TRUE(rasura.Running());
}

INSTANTIATE_TEST_SUITE_P(
    Units, RasuraUnitsE2E,
    ::testing::Values(UnitsCase{"TwoEnclosures", "a-unit", {.letter = 'F'}},
                      UnitsCase{"AnotherBridge", "a-other", {.letter = 'F', .identify = "c123"}}),
    [](const ::testing::TestParamInfo<UnitsCase>& param) { return std::string(param.param.name); });

TEST_F(RasuraE2E, DeviceNoFoundWhenTheEnclosureWentAwayUnannounced) {
    emu.CreateEnclosure("unit1");
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(ButtonBecomes(dlg, true));
    // Detached without a device message: the maker's library still counts it, the vendor
    // library finds no drive.
    emu::Enclosure unit = emu.Load("unit1");
    unit.settings().attached = false;
    ASSERT_TRUE(unit.Save());
    const std::vector<std::uint8_t> before = emu.Flash("unit1", kRecordSector, kSectorSize);
    ASSERT_TRUE(dlg.Click(kClearRecord));
    EXPECT_EQ(dlg.AnswerMessageBox(), L"Device no found!");
    EXPECT_EQ(emu.Flash("unit1", kRecordSector, kSectorSize), before);
}

struct EndCase {
    const char* name;
    void (*act)(const Window&);
};

class RasuraEndE2E : public RasuraE2E, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RasuraEndE2E, EndsTheProgram) {
    emu.CreateEnclosure("unit1");
    const std::vector<std::uint8_t> before = emu.Flash("unit1", kRecordSector, kSectorSize);
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    // Right after start, with the focus on Exit, the default button.
    GetParam().act(dlg);
    const auto code = rasura.WaitForExit();
    ASSERT_TRUE(code.has_value()) << "Rasura is still running";
    EXPECT_EQ(*code, 0u);
    EXPECT_EQ(emu.Flash("unit1", kRecordSector, kSectorSize), before) << "ending must not clear the records";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RasuraEndE2E,
    ::testing::Values(EndCase{"Enter", [](const Window& w) { w.PressKey(VK_RETURN); }},
                      EndCase{"Escape", [](const Window& w) { w.PressKey(VK_ESCAPE); }},
                      EndCase{"ExitButton", [](const Window& w) { EXPECT_TRUE(w.Click(IDOK)); }},
                      EndCase{"CloseBox", [](const Window& w) { w.Close(); }}),
    [](const ::testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

TEST_F(RasuraE2E, EnterPressesClearRecordWhenItHasTheFocus) {
    emu.CreateEnclosure("unit1");
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(ButtonBecomes(dlg, true));
    ASSERT_TRUE(WaitUntil([&] { return dlg.Focus() == dlg.Item(IDOK); })) << "the focus starts on Exit";
    dlg.PressKey(VK_TAB);
    ASSERT_TRUE(WaitUntil([&] { return dlg.Focus() == dlg.Item(kClearRecord); }));
    dlg.PressKey(VK_RETURN);
    EXPECT_EQ(dlg.AnswerMessageBox(), L"Clear Record OK.");
    EXPECT_TRUE(rasura.Running());
    EXPECT_TRUE(AllErased(emu.Flash("unit1", kRecordSector, 512)));
}

TEST_F(RasuraE2E, AboutBoxFromTheSystemMenu) {
    emu.CreateEnclosure("unit1");
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(ButtonBecomes(dlg, true));
    EXPECT_FALSE(dlg.Screenshot("main").empty());

    // Posted: the About box is modal, a sent command would return only when it closes.
    dlg.PostSysCommand(kSysCommandAbout);
    const Window about = rasura.WaitForDialog(kAboutCaption);
    ASSERT_TRUE(about) << "no About box";
    EXPECT_EQ(about.ItemText(IDOK), L"確定");
    EXPECT_FALSE(about.Screenshot("about").empty());
    about.PressOk();
    EXPECT_TRUE(WaitUntil([&] { return !about.Exists(); }));
    EXPECT_TRUE(rasura.Running()) << "closing the About box leaves Rasura running";
    EXPECT_TRUE(dlg.ItemEnabled(kClearRecord));
}

struct LibraryCase {
    const char* name;
    const char* vendorLibraryTarget;   // copied in as ZERov2.dll; null: none
    bool bound;
};

class RasuraLibraryE2E : public RasuraE2E, public ::testing::WithParamInterface<LibraryCase> {};

TEST_P(RasuraLibraryE2E, ClearRecordNeedsTheVendorLibrary) {
    const LibraryCase& c = GetParam();
    // A station folder (with a space in its name) holding Rasura and the maker's library, and a
    // vendor library that is complete, missing, or lacks an entry point Clear Record calls.
    const fs::path station = emu.Path() / "station dir";
    fs::create_directories(station);
    for (const char* target : {"Rasura", "ZERov"}) {
        const fs::path file = e2e::TargetFile(target);
        fs::copy_file(file, station / file.filename());
    }
    if (c.vendorLibraryTarget != nullptr)
        fs::copy_file(e2e::TargetFile(c.vendorLibraryTarget), station / "ZERov2.dll");

    emu.CreateEnclosure("unit1");
    const std::vector<std::uint8_t> before = emu.Flash("unit1", kRecordSector, kSectorSize);
    const Window dlg = Start(station / "Rasura.exe");
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(ButtonBecomes(dlg, true)) << "the maker's library finds the enclosure";
    ASSERT_TRUE(dlg.Click(kClearRecord));
    const std::wstring message = dlg.AnswerMessageBox();
    EXPECT_TRUE(rasura.Running()) << "Rasura must not crash";
    if (c.bound) {
        EXPECT_EQ(message, L"Clear Record OK.");
        EXPECT_TRUE(AllErased(emu.Flash("unit1", kRecordSector, kSectorSize)));
    } else {
        EXPECT_NE(message.find(L"not loaded"), std::wstring::npos) << Narrow(message);
        EXPECT_EQ(emu.Flash("unit1", kRecordSector, kSectorSize), before);
    }
    // Esc before the run's end would be refused.
    ASSERT_TRUE(ButtonBecomes(dlg, true));
    dlg.PressKey(VK_ESCAPE);
    EXPECT_EQ(rasura.WaitForExit(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    VendorLibrary, RasuraLibraryE2E,
    ::testing::Values(LibraryCase{"Complete", "ZERov2", true}, LibraryCase{"Missing", nullptr, false},
                      LibraryCase{"LackingAnExport", "e2e_vendor_lacking_export", false}),
    [](const ::testing::TestParamInfo<LibraryCase>& param) { return std::string(param.param.name); });

}  // namespace
