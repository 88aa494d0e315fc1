// Tessaro.exe and Flammo.exe with the line's record database under Wine: the programs reach the
// throw-away PostgreSQL server through Wine's odbc32, which hands the calls to the system's
// unixODBC and its PostgreSQL driver. A unit passes at one station; a second station (a working
// folder and settings of its own) is refused the same serial before it writes anything to the
// unit; Flammo's burn is a row of its own. The tables are read back through the same ODBC layer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/sql_connection.h"
#include "records/line_schema.h"
#include "tests/e2e/harness.h"
#include "tests/unit/line_records/test_server.h"
#include "tests/unit/tester/settings_bytes.h"

namespace {

namespace fs = std::filesystem;
using e2e::Emulator;
using e2e::Process;
using e2e::WaitUntil;
using e2e::Window;
using line_test::Narrow;
using Lines = std::vector<std::wstring>;
using Rows = std::vector<std::vector<std::wstring>>;

constexpr int kTessaroLog = 1006;
constexpr int kFileSize = 1007;
constexpr int kSerial = 1008;
constexpr int kVid = 1000;
constexpr int kStartTest = 1004;
constexpr wchar_t kTessaroCaption[] = L"KORVEX NovaDisk test tool V0.9.1";
const Lines kPassed = {L"EEPROM Cleared.", L"*********************", L"****ALL TEST PASS****",
                       L"*********************"};

constexpr int kBurn = 1000;
constexpr int kFlammoLog = 1003;
constexpr int kImageFile = 1001;
constexpr int kEraseEeprom = 1004;
constexpr wchar_t kFlammoCaption[] = L"Flammo Ver 0.3";
constexpr std::size_t kImageBytes = 32768;

std::wstring Joined(const Lines& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) text += (text.empty() ? L"" : L" | ") + line;
    return text;
}

// Flammo's last log line; empty while the log is.
std::wstring LastLine(const Window& dlg) {
    const Lines lines = dlg.ListBoxLines(kFlammoLog);
    return lines.empty() ? L"" : lines.back();
}

class LineDatabaseE2E : public ::testing::Test {
protected:
    void SetUp() override {
        connection_ = line_test::FreshDatabase(line_test::FixtureServer(), "line_e2e_test");
        ASSERT_FALSE(connection_.empty());
    }

    // A station's working folder whose default.ini names the database.
    fs::path Station(const std::string& name) const {
        const fs::path folder = emu.Path() / name;
        fs::create_directories(folder);
        const std::u16string key = u" RecordDatabase\t" + std::u16string(connection_.begin(), connection_.end());
        const std::vector<unsigned char> bytes = tessaro_test::IniBytes({u" [SECT]", key});
        std::ofstream out(folder / "default.ini", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return folder;
    }

    // One Start Test of Tessaro in that folder with the serial number; the log at the run's end.
    Lines StartTest(const fs::path& folder, const std::wstring& serial) {
        Process tessaro = Process::Start(e2e::TargetFile("Tessaro"), folder);
        const Window dlg = tessaro.WaitForDialog(kTessaroCaption);
        EXPECT_TRUE(dlg) << "Tessaro's dialog did not appear";
        if (!dlg) return {};
        EXPECT_TRUE(WaitUntil([&] { return !dlg.ItemText(kVid).empty(); }));
        dlg.SetItemText(kSerial, serial);
        dlg.SetItemText(kFileSize, L"1");
        EXPECT_TRUE(dlg.Click(kStartTest));
        // Connecting and the claim add to the run; the buttons are enabled again at its end.
        EXPECT_TRUE(WaitUntil([&] { return !dlg.ItemEnabled(kStartTest); }, e2e::Ms{2000}) ||
                    dlg.ItemEnabled(kStartTest));
        EXPECT_TRUE(WaitUntil([&] { return dlg.ItemEnabled(kStartTest); }, e2e::Ms{60000}) && dlg.Answers());
        const Lines lines = dlg.ListBoxLines(kTessaroLog);
        dlg.Screenshot("tessaro-" + folder.filename().string());
        dlg.Close();
        EXPECT_EQ(tessaro.WaitForExit(), 0u);
        return lines;
    }

    Rows Query(const std::string& sql) { return line_test::QueryTexts(connection_, sql); }

    std::wstring connection_;
    Emulator emu;
};

TEST_F(LineDatabaseE2E, APassThenASecondStationRefusedThenABurn) {
    emu.CreateEnclosure("unit", {.capacity = 8192 * 512});

    // Station 1 passes the unit with serial 0000000000FF.
    const Lines first = StartTest(Station("station1"), L"0000000000FF");
    ASSERT_EQ(first, kPassed) << Narrow(Joined(first));

    // The same serial at station 2, on a unit whose tag records are filled again: refused after
    // the identity checks, before the disk test and before the flash is written.
    ASSERT_EQ(emu.Tool({"fill-tags", "unit"}).exitCode, 0);
    const std::vector<std::uint8_t> flash = emu.Flash("unit", 0, 0x10000);
    const Lines second = StartTest(Station("station2"), L"0000000000FF");
    ASSERT_EQ(second.size(), 3u) << Narrow(Joined(second));
    EXPECT_EQ(second[1], L"Tag section: OK.");
    EXPECT_EQ(second[2].rfind(L"Serial 0000000000FF passed at station ", 0), 0u) << Narrow(second[2]);
    EXPECT_EQ(emu.Flash("unit", 0, 0x10000), flash);

    EXPECT_EQ(Query("SELECT vid, pid, serial_number, claim_state FROM unit_claims"),
              (Rows{{L"6b2d", L"7206", L"0000000000FF", L"passed"}}));
    EXPECT_EQ(Query("SELECT program, serial_number, verdict, reason FROM unit_records ORDER BY received_at"),
              (Rows{{L"Tessaro 1.0.0.1", L"0000000000FF", L"PASS", L""},
                    {L"Tessaro 1.0.0.1", L"0000000000FF", L"FAIL", second[2]}}));

    // Flammo at station 1 erases a new unit's chip and burns an image: a row without a claim.
    ASSERT_TRUE(emu.Unplug("unit"));
    emu.CreateEnclosure("burn", {.letter = 'F'});
    const fs::path image = emu.Path() / "fw.kxb";
    {
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < kImageBytes; ++i) out.put(static_cast<char>((i * 13 + 1) % 255));
    }
    Process flammo = Process::Start(e2e::TargetFile("Flammo"), emu.Path() / "station1");
    const Window dlg = flammo.WaitForDialog(kFlammoCaption);
    ASSERT_TRUE(dlg);
    const auto runEnds = [&] {
        return WaitUntil([&] { return dlg.ItemEnabled(kBurn); }, e2e::Ms{60000}) && dlg.Answers();
    };
    ASSERT_TRUE(dlg.Click(kEraseEeprom));
    ASSERT_TRUE(WaitUntil([&] { return LastLine(dlg) == L"Erase EEPROM completed."; }))
        << Narrow(Joined(dlg.ListBoxLines(kFlammoLog)));
    ASSERT_TRUE(runEnds());
    dlg.SetItemText(kImageFile, image.wstring());
    ASSERT_TRUE(dlg.Click(kBurn));
    ASSERT_TRUE(WaitUntil([&] { return LastLine(dlg) == L"PASSED."; }))
        << Narrow(Joined(dlg.ListBoxLines(kFlammoLog)));
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(LastLine(dlg), L"PASSED.");
    dlg.Close();
    EXPECT_EQ(flammo.WaitForExit(), 0u);

    EXPECT_EQ(Query("SELECT program, verdict FROM unit_records WHERE program LIKE 'Flammo%'"),
              (Rows{{L"Flammo 1.0.0.1", L"PASS"}}));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM unit_claims"), (Rows{{L"1"}}));
    EXPECT_FALSE(fs::exists(emu.Path() / "station1" / "waiting-records"));
}

}  // namespace
