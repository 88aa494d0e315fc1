// Flammo.exe under Wine, driven from outside as an operator would, against an emulated enclosure:
// Erase EEPROM, Burn of an image file and its bytes on the emulated flash, a second Burn that
// wants an erase, an enclosure plugged in, the Browse dialog, and Esc ending the program.

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::Emulator;
using e2e::Process;
using e2e::WaitUntil;
using e2e::Window;
using Lines = std::vector<std::wstring>;
using Bytes = std::vector<std::uint8_t>;

constexpr int kBurn = 1000;
constexpr int kFileName = 1001;
constexpr int kBrowse = 1002;
constexpr int kLog = 1003;
constexpr int kEraseEeprom = 1004;
constexpr int kUsbId = 1005;
constexpr wchar_t kCaption[] = L"Flammo Ver 0.3";
constexpr std::size_t kImageBytes = 32768;

// A recognisable image in which no byte reads as erased.
Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 13 + i / 253 + 1) % 255);
    return bytes;
}

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

class FlammoE2E : public ::testing::Test {
protected:
    Window Start() {
        flammo = Process::Start(e2e::TargetFile("Flammo"));
        Window dlg = flammo.WaitForDialog(kCaption);
        EXPECT_TRUE(dlg) << "Flammo's dialog did not appear";
        return dlg;
    }
    // The log once it shows exactly these lines (the commands run on posted clicks).
    static bool LogBecomes(const Window& dlg, const Lines& lines, e2e::Ms timeout = e2e::kDefaultTimeout) {
        return WaitUntil([&] { return dlg.ListBoxLines(kLog) == lines; }, timeout);
    }
    // The command's end: its lines can show before the window has taken the run's end, which
    // enables the buttons again; a message answered after that comes once it is done.
    static bool RunEnds(const Window& dlg) {
        return WaitUntil([&] { return dlg.ItemEnabled(kBurn); }) && dlg.Answers();
    }
    fs::path WriteImage(const std::string& name, const Bytes& content) const {
        const fs::path path = emu.Path() / name;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        file.close();
        EXPECT_TRUE(fs::exists(path));
        return path;
    }

    Emulator emu;
    Process flammo;   // declared after emu: the program ends before its enclosures go
};

TEST_F(FlammoE2E, EraseBurnVerifyThenAnotherBurnWantsAnErase) {
    emu.CreateEnclosure("unit1", {.letter = 'F'});
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(LogBecomes(dlg, {L"Device find"}));
    EXPECT_FALSE(dlg.ItemVisible(kUsbId));

    // A new enclosure carries tag records at 0x9000, so its chip does not count as blank.
    const Bytes image = Pattern(kImageBytes);
    dlg.SetItemText(kFileName, WriteImage("fw.kxb", image).wstring());
    ASSERT_TRUE(dlg.Click(kBurn));
    EXPECT_TRUE(LogBecomes(dlg, {L"Device letter is F", L"MUST ERASE EEPROM"}));
    ASSERT_TRUE(RunEnds(dlg));

    ASSERT_TRUE(dlg.Click(kEraseEeprom));
    EXPECT_TRUE(LogBecomes(dlg, {L"Device letter is F", L"MUST ERASE EEPROM", L"Erase EEPROM...",
                                 L"Erase EEPROM completed."}));
    ASSERT_TRUE(RunEnds(dlg));
    EXPECT_EQ(emu.Flash("unit1", 0, emu::kFlashSize), Bytes(emu::kFlashSize, 0xFF));

    ASSERT_TRUE(dlg.Click(kBurn));
    EXPECT_TRUE(LogBecomes(dlg, {L"Device letter is F", L"Program EEPROM...", L"Program EEPROM completed.",
                                 L"Verify EEPROM ...", L"Verify EEPROM completed.", L"PASSED."}));
    ASSERT_TRUE(RunEnds(dlg));
    EXPECT_EQ(emu.Flash("unit1", 0, kImageBytes), image);
    // The user-data block and the tag area stay as the erase left them.
    EXPECT_EQ(emu.Flash("unit1", 0x8000, emu::kFlashSize - 0x8000), Bytes(emu::kFlashSize - 0x8000, 0xFF));
    EXPECT_EQ(dlg.ItemText(kUsbId), L"usb\\vid_6b2d&pid_7206\\unit1");
    EXPECT_FALSE(dlg.Screenshot("passed").empty());

    ASSERT_TRUE(dlg.Click(kBurn));
    EXPECT_TRUE(LogBecomes(dlg, {L"Device letter is F", L"MUST ERASE EEPROM"}));
    ASSERT_TRUE(RunEnds(dlg));
    EXPECT_EQ(emu.Flash("unit1", 0, kImageBytes), image);

    // Another enclosure plugged in: the log starts afresh.
    emu.CreateEnclosure("unit2", {.letter = 'G', .attached = false});
    ASSERT_TRUE(emu.Plug("unit2"));
    EXPECT_TRUE(LogBecomes(dlg, {L"Device attach"}));

    dlg.PressKey(VK_ESCAPE);
    EXPECT_EQ(flammo.WaitForExit(), 0u);
}

// A bridge that begins each flash command 30 ms after it took it, on a chip that drops programming
// while busy and reads as erased bytes while busy: Erase EEPROM and Burn see their command run and
// end, and end as on any bridge, the chip erased and then holding the image.
TEST_F(FlammoE2E, EraseAndBurnOnABridgeThatBeginsItsFlashCommandsLate) {
    emu::Settings settings{.letter = 'F', .flashStartMs = 30};
    settings.Set(emu::Fault::BusyIgnoresProgram, true);
    emu.CreateEnclosure("unit1", settings);
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(LogBecomes(dlg, {L"Device find"}));
    const Bytes image = Pattern(kImageBytes);
    dlg.SetItemText(kFileName, WriteImage("fw.kxb", image).wstring());

    ASSERT_TRUE(dlg.Click(kEraseEeprom));
    EXPECT_TRUE(LogBecomes(dlg, {L"Device find", L"Erase EEPROM...", L"Erase EEPROM completed."}));
    ASSERT_TRUE(RunEnds(dlg));
    EXPECT_EQ(emu.Flash("unit1", 0, emu::kFlashSize), Bytes(emu::kFlashSize, 0xFF));

    ASSERT_TRUE(dlg.Click(kBurn));
    EXPECT_TRUE(LogBecomes(dlg, {L"Device letter is F", L"Program EEPROM...", L"Program EEPROM completed.",
                                 L"Verify EEPROM ...", L"Verify EEPROM completed.", L"PASSED."}));
    ASSERT_TRUE(RunEnds(dlg));
    EXPECT_EQ(emu.Flash("unit1", 0, kImageBytes), image);

    dlg.PressKey(VK_ESCAPE);
    EXPECT_EQ(flammo.WaitForExit(), 0u);
}

// Erase EEPROM and Burn run beside the window's thread: while the emulated flash stays busy for
// seconds after the chip erase and after the programming, the window answers at once, and each
// command then ends with its usual lines.
TEST_F(FlammoE2E, TheWindowAnswersWhileTheFlashIsBusyWithAnEraseAndABurn) {
    // The programs wait at most about five seconds for the flash; three keeps well inside that.
    emu.CreateEnclosure("unit1", {.letter = 'F', .busyChipEraseMs = 3000, .busyProgramMs = 3000});
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(LogBecomes(dlg, {L"Device find"}));
    const Bytes image = Pattern(kImageBytes);
    dlg.SetItemText(kFileName, WriteImage("fw.kxb", image).wstring());

    const struct {
        int button;
        std::wstring waitingAfter;   // the last line before the command waits for the flash
        Lines end;
    } commands[] = {
        {kEraseEeprom, L"Erase EEPROM...", {L"Device find", L"Erase EEPROM...", L"Erase EEPROM completed."}},
        {kBurn, L"Program EEPROM completed.",
         {L"Device letter is F", L"Program EEPROM...", L"Program EEPROM completed.", L"Verify EEPROM ...",
          L"Verify EEPROM completed.", L"PASSED."}},
    };
    const auto lastLine = [&] {
        const Lines lines = dlg.ListBoxLines(kLog);
        return lines.empty() ? std::wstring() : lines.back();
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.waitingAfter);
        ASSERT_TRUE(dlg.Click(command.button));
        ASSERT_TRUE(WaitUntil([&] { return lastLine() == command.waitingAfter; }))
            << "the log shows " << dlg.ListBoxLines(kLog).size() << " lines";
        EXPECT_TRUE(dlg.Answers()) << "the window did not answer while the flash was busy";
        // Still waiting: the answer came during the command, not after it.
        EXPECT_EQ(lastLine(), command.waitingAfter);
        EXPECT_FALSE(dlg.ItemEnabled(kBurn));
        EXPECT_FALSE(dlg.ItemEnabled(kEraseEeprom));
        EXPECT_TRUE(LogBecomes(dlg, command.end, e2e::Ms(20000)))
            << "the log shows " << dlg.ListBoxLines(kLog).size() << " lines";
        ASSERT_TRUE(RunEnds(dlg));
    }
    EXPECT_EQ(emu.Flash("unit1", 0, kImageBytes), image);

    dlg.PressKey(VK_ESCAPE);
    EXPECT_EQ(flammo.WaitForExit(), 0u);
}

TEST_F(FlammoE2E, BrowseFillsThePathEditAndACancelKeepsIt) {
    const fs::path file = WriteImage("chosen.kxb", Pattern(kImageBytes));
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(LogBecomes(dlg, {}));
    EXPECT_FALSE(dlg.Screenshot("main").empty());

    ASSERT_TRUE(dlg.Click(kBrowse));
    Window open = dlg.WaitForOwned();
    ASSERT_TRUE(open) << "the open-file dialog did not appear";
    EXPECT_FALSE(open.Screenshot("open").empty());
    ASSERT_TRUE(open.ChooseFile(file));
    ASSERT_TRUE(WaitUntil([&] { return !dlg.ItemText(kFileName).empty(); }));
    EXPECT_EQ(Lower(dlg.ItemText(kFileName)), Lower(file.wstring()));

    ASSERT_TRUE(dlg.Click(kBrowse));
    open = dlg.WaitForOwned();
    ASSERT_TRUE(open);
    open.PostCommand(IDCANCEL);
    ASSERT_TRUE(WaitUntil([&] { return !open.Exists(); }));
    EXPECT_EQ(Lower(dlg.ItemText(kFileName)), Lower(file.wstring()));
    EXPECT_EQ(dlg.ListBoxLines(kLog), Lines{});

    dlg.PressKey(VK_ESCAPE);
    EXPECT_EQ(flammo.WaitForExit(), 0u);
}

}  // namespace
