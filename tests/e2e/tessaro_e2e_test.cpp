// Tessaro.exe under Wine, driven from outside as an operator would, each session in a fresh
// working folder (where ".\default.ini" lives): typing through the program's own loop, a whole
// Start Test checked in the unit's flash and disk image, the device lines when enclosures are
// plugged and pulled, Load config and Save config through the real file dialogs, and a start in a
// working folder that has its own settings.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emulator/file.h"
#include "records/results_reader.h"
#include "tests/e2e/harness.h"
#include "tests/unit/tester/settings_bytes.h"
#include "tests/unit/tester/user_data_bytes.h"

namespace {

namespace fs = std::filesystem;
using e2e::Emulator;
using e2e::Process;
using e2e::WaitUntil;
using e2e::Window;
using tessaro_test::IniBytes;
using Lines = std::vector<std::wstring>;
using Bytes = std::vector<unsigned char>;

constexpr int kVid = 1000;
constexpr int kPid = 1001;
constexpr int kManufacturer = 1002;
constexpr int kProduct = 1003;
constexpr int kLog = 1006;
constexpr int kFileSize = 1007;
constexpr int kSerial = 1008;
constexpr int kAutoInc = 1009;
constexpr int kReadTag = 1014;
constexpr int kLoadConfig = 1017;
constexpr int kSaveConfig = 1018;
constexpr int kStartTest = 1004;
constexpr wchar_t kCaption[] = L"KORVEX NovaDisk test tool V0.9.1";
// The log at the end of a Start Test that passed.
const Lines kPassed = {L"EEPROM Cleared.", L"*********************", L"****ALL TEST PASS****",
                       L"*********************"};

std::optional<Bytes> FileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The lines as one text, " | " between them, for a failure message.
std::wstring Joined(const Lines& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) text += (text.empty() ? L"" : L" | ") + line;
    return text;
}

class TessaroE2E : public ::testing::Test {
protected:
    TessaroE2E() { fs::create_directories(Work()); }

    // A folder of this test alone, neither the program's folder nor another test's.
    fs::path Work() const { return emu.Path() / "work"; }
    fs::path DefaultFile() const { return Work() / "default.ini"; }

    // Starts Tessaro in the working folder; the dialog once its settings are loaded.
    Window Start() {
        tessaro = Process::Start(e2e::TargetFile("Tessaro"), Work());
        Window dlg = tessaro.WaitForDialog(kCaption);
        EXPECT_TRUE(dlg) << "Tessaro's dialog did not appear";
        EXPECT_TRUE(WaitUntil([&] { return !dlg.ItemText(kVid).empty(); }));
        return dlg;
    }
    static bool LogBecomes(const Window& dlg, const Lines& lines) {
        return WaitUntil([&] { return dlg.ListBoxLines(kLog) == lines; });
    }
    // The command's end: its lines can show before the window has taken the run's end (the
    // buttons enabled again, the serial number stepped, the record written); a message answered
    // after the buttons are enabled comes once all of that is done.
    static bool RunEnds(const Window& dlg) {
        return WaitUntil([&] { return dlg.ItemEnabled(kStartTest); }) && dlg.Answers();
    }
    static bool TextBecomes(const Window& dlg, int id, const std::wstring& text) {
        return WaitUntil([&] { return dlg.ItemText(id) == text; });
    }
    // Moves the focus on with Tab, as the operator does, until it is on that control.
    static bool TabTo(const Window& dlg, int id) {
        for (int presses = 0; presses < 25; ++presses) {
            if (dlg.Focus() == dlg.Item(id)) return true;
            const HWND before = dlg.Focus();
            dlg.PressKey(VK_TAB);
            if (!WaitUntil([&] { return dlg.Focus() != before; })) return false;
        }
        return dlg.Focus() == dlg.Item(id);
    }
    // Ends the program with the close box; true once it has exited normally.
    bool CloseAndWait(const Window& dlg) {
        dlg.Close();
        return tessaro.WaitForExit() == 0u;
    }

    Emulator emu;
    Process tessaro;   // declared after emu: the program ends before its folders go
};

TEST_F(TessaroE2E, TypingGoesThroughTheProgramsOwnLoopAndTheCloseBoxSaves) {
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    ASSERT_EQ(FileBytes(DefaultFile()), Bytes{});
    ASSERT_TRUE(WaitUntil([&] { return dlg.Focus() == dlg.Item(kVid); }));

    // "g" and "-" are dropped, "5" is one more than the field takes.
    dlg.SetItemText(kVid, L"");
    dlg.TypeText(L"1g2-345");
    EXPECT_TRUE(TextBecomes(dlg, kVid, L"1234")) << "VID shows " << fs::path(dlg.ItemText(kVid));

    // Each keystroke in the product shows in the manufacturer field.
    ASSERT_TRUE(TabTo(dlg, kProduct));
    dlg.SetItemText(kProduct, L"");
    EXPECT_TRUE(TextBecomes(dlg, kManufacturer, L""));
    dlg.TypeText(L"Q");
    EXPECT_TRUE(TextBecomes(dlg, kManufacturer, L"Q"));
    EXPECT_EQ(dlg.ItemText(kProduct), L"Q");
    EXPECT_FALSE(dlg.Screenshot("typed").empty());

    ASSERT_TRUE(CloseAndWait(dlg));
    EXPECT_EQ(FileBytes(DefaultFile()),
              IniBytes({u" [SECT]", u" AutoInc\tYES", u" FileSize\t10", u" SerialNum\t1234567890AB",
                        u" Product\tQ", u" Manufacturer\tQ", u" PID\t7206", u" VID\t1234"}));
}

// A whole Start Test on an emulated unit, checked from outside: the log, the identity in the
// flash byte for byte, the tag sector, the disk area's bounds in the disk image, and the stepped
// serial number in the file the close box writes.
TEST_F(TessaroE2E, StartTestWritesTheIdentityAndTestsTheAreaBeforeTheLast100Blocks) {
    constexpr std::uint64_t kBlocks = 8192;   // a 1 MB test writes blocks 6043 to 8090
    constexpr std::uint8_t kMarker = 0xC3;
    const emu::Enclosure unit = emu.CreateEnclosure("unit", {.capacity = kBlocks * 512});
    Bytes disk(kBlocks * 512, kMarker);
    {
        emu::File file;
        ASSERT_TRUE(file.Open(unit.DiskPath(), true));
        ASSERT_TRUE(file.WriteAt(0, disk.data(), disk.size()));
    }

    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(LogBecomes(dlg, {L"Device find"}));
    dlg.SetItemText(kVid, L"1a2b");
    dlg.SetItemText(kPid, L"3C4D");
    dlg.SetItemText(kProduct, L"KORVEX E2E");
    dlg.SetItemText(kSerial, L"00000000009F");
    dlg.SetItemText(kFileSize, L"1");
    ASSERT_TRUE(TextBecomes(dlg, kManufacturer, L"KORVEX E2E"));

    ASSERT_TRUE(dlg.Click(kStartTest));
    EXPECT_TRUE(LogBecomes(dlg, kPassed))
        << "the log shows " << dlg.ListBoxLines(kLog).size() << " lines";
    ASSERT_TRUE(RunEnds(dlg));
    EXPECT_TRUE(TextBecomes(dlg, kSerial, L"0000000000A0"));
    EXPECT_FALSE(dlg.Screenshot("passed").empty());

    EXPECT_EQ(emu.Flash("unit", 0x8000, 512),
              tessaro_test::UserDataBytes(0x1A2B, 0x3C4D, L"KORVEX E2E", L"KORVEX E2E",
                                          L"00000000009F"));
    EXPECT_EQ(emu.Flash("unit", 0x9000, 512), std::vector<std::uint8_t>(512, 0xFF));

    // The area is 2048 blocks that end 100 blocks before the last one; nothing else changed.
    {
        emu::File file;
        ASSERT_TRUE(file.Open(unit.DiskPath(), false));
        ASSERT_EQ(file.ReadAt(0, disk.data(), disk.size()), static_cast<std::int64_t>(disk.size()));
    }
    const auto block = [&](std::uint64_t lba) {
        return Bytes(disk.begin() + static_cast<std::ptrdiff_t>(lba * 512),
                     disk.begin() + static_cast<std::ptrdiff_t>(lba * 512 + 512));
    };
    const Bytes marked(512, kMarker);
    for (std::uint64_t lba = 0; lba < kBlocks; ++lba) {
        const bool inArea = lba >= kBlocks - 1 - 2148 && lba <= kBlocks - 1 - 101;
        if ((block(lba) != marked) != inArea) {
            ADD_FAILURE() << "block " << lba << (inArea ? " was not written" : " was written");
            break;
        }
    }

    ASSERT_TRUE(CloseAndWait(dlg));
    EXPECT_EQ(FileBytes(DefaultFile()),
              IniBytes({u" [SECT]", u" AutoInc\tYES", u" FileSize\t1", u" SerialNum\t0000000000A0",
                        u" Product\tKORVEX E2E", u" Manufacturer\tKORVEX E2E", u" PID\t3C4D",
                        u" VID\t1a2b"}));
}

// Two units through Start Test one after the other (the second is the first with its tag records
// filled again): two records in results.csv, the second with the serial number stepped on.
TEST_F(TessaroE2E, TwoStartTestsInARowLeaveTwoRecords) {
    emu.CreateEnclosure("unit", {.capacity = 8192 * 512});
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    dlg.SetItemText(kSerial, L"0000000000FF");
    dlg.SetItemText(kFileSize, L"1");

    ASSERT_TRUE(dlg.Click(kStartTest));
    ASSERT_TRUE(LogBecomes(dlg, kPassed));
    ASSERT_TRUE(RunEnds(dlg));
    ASSERT_TRUE(TextBecomes(dlg, kSerial, L"000000000100"));
    ASSERT_EQ(emu.Tool({"fill-tags", "unit"}).exitCode, 0);
    ASSERT_TRUE(dlg.Click(kStartTest));
    ASSERT_TRUE(WaitUntil([&] { return dlg.ItemText(kSerial) == L"000000000101"; }));
    ASSERT_TRUE(LogBecomes(dlg, kPassed));
    ASSERT_TRUE(RunEnds(dlg));

    const std::optional<Bytes> csv = FileBytes(Work() / "results.csv");
    ASSERT_TRUE(csv);
    const std::string text(csv->begin(), csv->end());
    EXPECT_EQ(text.rfind(records::UnitRecordHeader(), 0), 0u);
    const records::RecordScan scan = records::ScanRecords(text);
    EXPECT_EQ(scan.consumed, text.size());
    EXPECT_EQ(scan.badLines, 0u);
    ASSERT_EQ(scan.records.size(), 2u);
    for (const auto& [row, serial] : {std::pair{0, "0000000000FF"}, std::pair{1, "000000000100"}}) {
        SCOPED_TRACE(row);
        const records::StoredRecord& record = scan.records[static_cast<std::size_t>(row)];
        EXPECT_EQ(record[records::Column::kProgram], "Tessaro 1.0.0.1");
        EXPECT_EQ(record[records::Column::kSerial], serial);
        EXPECT_EQ(record[records::Column::kTestSizeMb], "1");
        EXPECT_EQ(record[records::Column::kVerdict], "PASS");
    }
    ASSERT_TRUE(CloseAndWait(dlg));
}

// A bridge that begins each flash command 30 ms after it took it, on a chip that drops programming
// while busy and reads as erased bytes while busy: Start Test's waits see each command run and
// end, and the run passes as it does on any unit, the identity and the cleared tag records in the
// flash.
TEST_F(TessaroE2E, StartTestOnABridgeThatBeginsItsFlashCommandsLatePasses) {
    emu::Settings settings{.capacity = 8192 * 512, .flashStartMs = 30};
    settings.Set(emu::Fault::BusyIgnoresProgram, true);
    emu.CreateEnclosure("unit", settings);
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    dlg.SetItemText(kSerial, L"0000000000FF");
    dlg.SetItemText(kFileSize, L"1");

    ASSERT_TRUE(dlg.Click(kStartTest));
    EXPECT_TRUE(LogBecomes(dlg, kPassed)) << "the log shows " << dlg.ListBoxLines(kLog).size() << " lines";
    ASSERT_TRUE(RunEnds(dlg));
    EXPECT_TRUE(TextBecomes(dlg, kSerial, L"000000000100"));
    EXPECT_EQ(emu.Flash("unit", 0x8000, 512),
              tessaro_test::UserDataBytes(0x6B2D, 0x7206, L"NOVADISK", L"NOVADISK", L"0000000000FF"));
    EXPECT_EQ(emu.Flash("unit", 0x9000, 4096), std::vector<std::uint8_t>(4096, 0xFF));
    ASSERT_TRUE(CloseAndWait(dlg));
}

// The flash refuses the sector erase: the identity lands in the blank user-data sector, but the tag
// records stay. The unit has not passed: the run ends at Clear Record's line, the serial number is
// not stepped on, and the record says FAIL with that line.
TEST_F(TessaroE2E, StartTestFailsWhenTheTagRecordsDoNotClear) {
    emu.CreateEnclosure("unit", {.capacity = 8192 * 512});
    emu.SetFault("unit", emu::Fault::EraseFail);
    const std::vector<std::uint8_t> tags = emu.Flash("unit", 0x9000, 512);
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    dlg.SetItemText(kSerial, L"0000000000FF");
    dlg.SetItemText(kFileSize, L"1");

    ASSERT_TRUE(dlg.Click(kStartTest));
    EXPECT_TRUE(LogBecomes(dlg, {L"EEPROM Clear fail."}))
        << "the log shows " << dlg.ListBoxLines(kLog).size() << " lines";
    ASSERT_TRUE(RunEnds(dlg));
    EXPECT_FALSE(dlg.Screenshot("clear-failed").empty());
    EXPECT_EQ(dlg.ItemText(kSerial), L"0000000000FF");
    EXPECT_EQ(emu.Flash("unit", 0x9000, 512), tags);

    const std::optional<Bytes> csv = FileBytes(Work() / "results.csv");
    ASSERT_TRUE(csv);
    const records::RecordScan scan = records::ScanRecords(std::string(csv->begin(), csv->end()));
    ASSERT_EQ(scan.records.size(), 1u);
    EXPECT_EQ(scan.records[0][records::Column::kSerial], "0000000000FF");
    EXPECT_EQ(scan.records[0][records::Column::kVerdict], "FAIL");
    EXPECT_EQ(scan.records[0][records::Column::kReason], "EEPROM Clear fail.");
    ASSERT_TRUE(CloseAndWait(dlg));
}

// results.csv ends in a line that was cut inside a quoted field (a hand edit, a full disk). The
// next record goes on a line of its own, the cut line stays as it was, and the duplicate guard
// sees the new pass: the same serial number on the next unit is refused.
TEST_F(TessaroE2E, ARecordAfterACutLineStartsALineOfItsOwnAndTheGuardSeesIt) {
    WriteBytes(DefaultFile(), IniBytes({u" [SECT]", u" RefuseDuplicateSerial\tYES", u" AutoInc\tNO"}));
    const std::string cut = records::UnitRecordHeader() + "2026-12-15T16:02:11+01:00,LINE-3,Tessaro 1.0.0.1,\"usb";
    WriteBytes(Work() / "results.csv", Bytes(cut.begin(), cut.end()));
    emu.CreateEnclosure("unit", {.capacity = 8192 * 512});
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    dlg.SetItemText(kSerial, L"0000000000AB");
    dlg.SetItemText(kFileSize, L"1");

    ASSERT_TRUE(dlg.Click(kStartTest));
    ASSERT_TRUE(LogBecomes(dlg, kPassed));
    ASSERT_TRUE(RunEnds(dlg));
    const std::optional<Bytes> csv = FileBytes(Work() / "results.csv");
    ASSERT_TRUE(csv);
    const std::string text(csv->begin(), csv->end());
    ASSERT_EQ(text.rfind(cut + "\r\n", 0), 0u) << text;
    const records::RecordScan scan = records::ScanRecords(std::string_view(text).substr(cut.size() + 2));
    EXPECT_EQ(scan.consumed, text.size() - cut.size() - 2);
    ASSERT_EQ(scan.records.size(), 1u);
    EXPECT_EQ(scan.badLines, 0u);
    EXPECT_EQ(scan.records[0][records::Column::kSerial], "0000000000AB");
    EXPECT_EQ(scan.records[0][records::Column::kVerdict], "PASS");

    // The next unit comes with its tag records and the same serial number.
    ASSERT_EQ(emu.Tool({"fill-tags", "unit"}).exitCode, 0);
    ASSERT_TRUE(dlg.Click(kStartTest));
    ASSERT_TRUE(WaitUntil([&] {
        const Lines lines = dlg.ListBoxLines(kLog);
        return lines.size() == 3 && lines[2].rfind(L"Serial Number 0000000000AB passed on ", 0) == 0;
    })) << "the log shows " << dlg.ListBoxLines(kLog).size() << " lines";
    ASSERT_TRUE(RunEnds(dlg));
    ASSERT_TRUE(CloseAndWait(dlg));
}

TEST_F(TessaroE2E, PluggingAndPullingEnclosuresShowsInTheLog) {
    emu.CreateEnclosure("unit1", {.letter = 'F'});
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(LogBecomes(dlg, {L"Device find"}));
    EXPECT_FALSE(dlg.ItemVisible(1014));
    EXPECT_FALSE(dlg.ItemVisible(1015));
    EXPECT_FALSE(dlg.ItemVisible(1016));
    EXPECT_TRUE(dlg.Checked(kAutoInc));
    EXPECT_FALSE(dlg.Screenshot("main").empty());

    emu.CreateEnclosure("unit2", {.letter = 'G', .attached = false});
    ASSERT_TRUE(emu.Plug("unit2"));
    EXPECT_TRUE(LogBecomes(dlg, {L"Device find", L"Device attach"}));
    ASSERT_TRUE(emu.Unplug("unit2"));
    EXPECT_TRUE(LogBecomes(dlg, {L"Device remove"}));

    // Esc ends the program without saving: the file stays as the start made it.
    dlg.PressKey(VK_ESCAPE);
    EXPECT_EQ(tessaro.WaitForExit(), 0u);
    EXPECT_EQ(FileBytes(DefaultFile()), Bytes{});
}

// Read Tag's worker polls once a second beside the user-interface thread: an enclosure plugged in
// meanwhile is logged, polling goes on over the new search, and the close box ends the program at
// once, the worker with it.
TEST_F(TessaroE2E, APlugInDuringReadTagKeepsPollingAndTheProgramClosesCleanly) {
    emu.CreateEnclosure("unit1", {.tag = {0x01, 0x00, 0x00, 0x00, 0x80}});
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(LogBecomes(dlg, {L"Device find"}));

    EXPECT_FALSE(dlg.Click(kReadTag));   // hidden: only its command id reaches it
    dlg.PostCommand(kReadTag);
    const std::wstring first = L"TAG: 0x80 0x00 0x00 0x00 0x01";
    ASSERT_TRUE(LogBecomes(dlg, {first}));

    emu.CreateEnclosure("unit2", {.letter = 'G', .attached = false});
    ASSERT_TRUE(emu.Plug("unit2"));
    ASSERT_TRUE(LogBecomes(dlg, {first, L"Device attach"}));
    ASSERT_EQ(emu.Tool({"set-tag", "unit1", "123456789A"}).exitCode, 0);
    EXPECT_TRUE(LogBecomes(dlg, {first, L"Device attach", L"TAG: 0x48 0x2C 0x6A 0x1E 0x59"}));
    EXPECT_FALSE(dlg.Screenshot("read-tag").empty());

    EXPECT_TRUE(CloseAndWait(dlg));
}

// Start Test runs beside the window's thread: on a slow disk the window still answers, the close
// box is refused with a message until the run has ended, and an enclosure plugged in meanwhile is
// logged after the run's last line. The disk is made fast again once these are checked. The
// second unit is there when Clear Record looks, so the run ends there with its refusal.
TEST_F(TessaroE2E, DuringASlowStartTestTheWindowAnswersRefusesTheCloseBoxAndLogsAPlugInAfterIt) {
    // A 1 MB test is 16 writes and 16 reads of 64 KB: 16 s at this pace.
    emu.CreateEnclosure("unit1", {.letter = 'F', .capacity = 8192 * 512, .slowDiskMs = 500});
    emu.CreateEnclosure("unit2", {.letter = 'G', .attached = false});
    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(LogBecomes(dlg, {L"Device find"}));
    dlg.SetItemText(kFileSize, L"1");

    const auto inDiskTest = [&] {
        const Lines lines = dlg.ListBoxLines(kLog);
        const auto starts = [&](std::wstring_view prefix) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::wstring& line) { return line.rfind(prefix, 0) == 0; });
        };
        return starts(L"====== Start Test") && !starts(L"====== End Test");
    };
    ASSERT_TRUE(dlg.Click(kStartTest));
    ASSERT_TRUE(WaitUntil(inDiskTest)) << "the disk test did not start; the log shows "
                                       << dlg.ListBoxLines(kLog).size() << " lines";
    EXPECT_FALSE(dlg.ItemEnabled(kStartTest));
    EXPECT_FALSE(dlg.ItemEnabled(kSerial));
    EXPECT_TRUE(dlg.Answers()) << "the window did not answer during the disk test";

    dlg.Close();
    const Window box = dlg.WaitForMessageBox();
    ASSERT_TRUE(box) << "the close box during the run brought no message";
    EXPECT_EQ(box.MessageText(), L"A command is running. Please wait until it has ended.");
    EXPECT_EQ(box.Text(), kCaption);
    EXPECT_FALSE(box.Screenshot("refused").empty());
    box.PressOk();
    ASSERT_TRUE(WaitUntil([&] { return !box.Exists(); })) << "the message box did not close";
    EXPECT_TRUE(dlg.Exists());

    // The tool's broadcast has been answered when it returns.
    ASSERT_TRUE(emu.Plug("unit2"));
    const Lines duringRun = dlg.ListBoxLines(kLog);
    EXPECT_EQ(std::count(duringRun.begin(), duringRun.end(), L"Device attach"), 0);
    ASSERT_TRUE(inDiskTest()) << "the run ended before its checks were done";
    EXPECT_TRUE(dlg.Answers()) << "the window did not answer during the disk test";

    ASSERT_EQ(emu.Tool({"fault", "unit1", "slow-disk", "off"}).exitCode, 0);
    const Lines afterRun = {
        L"More than one enclosure is attached. Please attach only one enclosure and try again.",
        L"Device attach"};
    EXPECT_TRUE(WaitUntil([&] { return dlg.ListBoxLines(kLog) == afterRun; }, e2e::Ms(30000)))
        << "the log shows " << fs::path(Joined(dlg.ListBoxLines(kLog)));
    EXPECT_TRUE(dlg.ItemEnabled(kStartTest));
    EXPECT_TRUE(CloseAndWait(dlg));
}

TEST_F(TessaroE2E, LoadConfigAndSaveConfigThroughTheFileDialogs) {
    const fs::path line2 = Work() / "line 2.ini";
    WriteBytes(line2, IniBytes({u" [SECT]", u" VID\tabcd", u" PID\t0102", u" Product\tLINE2",
                                u" SerialNum\t00000000000F", u" FileSize\t20", u" AutoInc\tNO"}));
    const Window dlg = Start();
    ASSERT_TRUE(dlg);

    ASSERT_TRUE(dlg.Click(kLoadConfig));
    Window open = dlg.WaitForOwned();
    ASSERT_TRUE(open) << "the open-file dialog did not appear";
    EXPECT_FALSE(open.Screenshot("load").empty());
    ASSERT_TRUE(open.ChooseFile(line2));
    EXPECT_TRUE(TextBecomes(dlg, kVid, L"abcd"));
    EXPECT_EQ(dlg.ItemText(kPid), L"0102");
    EXPECT_EQ(dlg.ItemText(kManufacturer), L"LINE2");
    EXPECT_EQ(dlg.ItemText(kProduct), L"LINE2");
    EXPECT_EQ(dlg.ItemText(kSerial), L"00000000000F");
    EXPECT_EQ(dlg.ItemText(kFileSize), L"20");
    EXPECT_FALSE(dlg.Checked(kAutoInc));

    // A name typed without an extension gets ".ini".
    ASSERT_TRUE(dlg.Click(kSaveConfig));
    Window save = dlg.WaitForOwned();
    ASSERT_TRUE(save) << "the save-file dialog did not appear";
    ASSERT_TRUE(save.ChooseFile(Work() / "station"));
    // The dialog may ask whether to create the new file; the operator says yes.
    ASSERT_TRUE(WaitUntil([&] {
        if (const Window ask = save.FindMessageBox()) ask.PostCommand(IDYES);
        return !save.Exists();
    }));
    // The program saves before it takes its next message, so a query sent now is answered after
    // the save. (Reading the file while it is being replaced would make the replace fail.)
    EXPECT_EQ(dlg.ItemText(kVid), L"abcd");
    EXPECT_EQ(FileBytes(Work() / "station.ini"),
              IniBytes({u" [SECT]", u" AutoInc\tNO", u" FileSize\t20",
                        u" SerialNum\t00000000000F", u" Product\tLINE2", u" Manufacturer\tLINE2",
                        u" PID\t0102", u" VID\tabcd"}));
    EXPECT_EQ(dlg.ListBoxLines(kLog), Lines{});

    dlg.PressKey(VK_ESCAPE);
    EXPECT_EQ(tessaro.WaitForExit(), 0u);
    EXPECT_EQ(FileBytes(DefaultFile()), Bytes{});
}

TEST_F(TessaroE2E, AStartInAnotherFolderReadsAndWritesThatFoldersDefaultFile) {
    WriteBytes(DefaultFile(), IniBytes({u" [SECT]", u" VID\tbeef", u" SerialNum\t00000000002A"}));
    const fs::path programCopy = e2e::TargetFile("Tessaro").parent_path() / "default.ini";
    const std::optional<Bytes> programCopyBefore = FileBytes(programCopy);

    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(TextBecomes(dlg, kVid, L"beef"));
    EXPECT_EQ(dlg.ItemText(kSerial), L"00000000002A");
    dlg.SetItemText(kSerial, L"00000000002B");
    ASSERT_TRUE(CloseAndWait(dlg));

    EXPECT_EQ(FileBytes(DefaultFile()),
              IniBytes({u" [SECT]", u" AutoInc\tYES", u" FileSize\t10", u" Product\tNOVADISK",
                        u" Manufacturer\tNOVADISK", u" PID\t7206", u" VID\tbeef",
                        u" SerialNum\t00000000002B"}));
    EXPECT_EQ(FileBytes(programCopy), programCopyBefore);
}

}  // namespace
