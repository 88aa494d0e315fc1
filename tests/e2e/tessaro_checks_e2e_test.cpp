// Tessaro.exe under Wine on units that pass the disk test and still fail in the field: a bridge
// that cuts LBAs to 32 bits behind a 3 TiB disk and a counterfeit that loses its last block (the
// address probe finds both), and a disk too slow for the settings' MinWriteMBps. Each run ends
// with its own line after the disk test's; the serial number is not stepped on, the flash is as it
// was, results.csv records FAIL with that line, and the disk image holds the disk test's pattern
// where its writes landed and nothing else.

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "disktest/pattern.h"
#include "emulator/disk_image.h"
#include "platform/os/utf8.h"
#include "records/results_reader.h"
#include "records/unit_record.h"
#include "tests/e2e/harness.h"
#include "tests/unit/tester/settings_bytes.h"

namespace {

namespace fs = std::filesystem;
using e2e::Emulator;
using e2e::Process;
using e2e::WaitUntil;
using e2e::Window;
using Lines = std::vector<std::wstring>;
using Bytes = std::vector<std::uint8_t>;

constexpr int kVid = 1000;
constexpr int kStartTest = 1004;
constexpr int kLog = 1006;
constexpr int kFileSize = 1007;
constexpr int kSerial = 1008;
constexpr wchar_t kCaption[] = L"KORVEX NovaDisk test tool V0.9.1";
constexpr std::uint8_t kMarker = 0xC3;
constexpr std::uint64_t kAreaBytes = 1 << 20;
constexpr std::uint64_t k3TiBBlocks = 3ull << 31;
constexpr std::uint64_t k3TiBAreaStart = k3TiBBlocks - 1 - 2148;

std::wstring Joined(const Lines& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) text += (text.empty() ? L"" : L" | ") + line;
    return text;
}

// A pattern that matches the text alone.
std::wregex Exactly(const std::wstring& text) {
    static const std::wregex special(LR"([.^$|()\[\]{}*+?\\])");
    return std::wregex(std::regex_replace(text, special, LR"(\$&)"));
}

class TessaroChecksE2E : public ::testing::Test {
protected:
    TessaroChecksE2E() { fs::create_directories(Work()); }

    fs::path Work() const { return emu.Path() / "work"; }

    // Marks the byte ranges of the unit's disk; they are read back after the run.
    void Mark(const emu::Enclosure& unit, std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) {
        ASSERT_TRUE(image_.Open(unit.Dir(), unit.settings().capacity, true));
        watched_ = std::move(ranges);
        for (const auto& [offset, length] : watched_) {
            const Bytes marked(length, kMarker);
            ASSERT_TRUE(image_.WriteAt(offset, marked.data(), marked.size()));
        }
    }

    // Starts Tessaro for a 1 MB test; notes the seconds its pattern seed can be from.
    Window Start() {
        seedFrom_ = static_cast<std::uint64_t>(std::time(nullptr));
        tessaro = Process::Start(e2e::TargetFile("Tessaro"), Work());
        Window dlg = tessaro.WaitForDialog(kCaption);
        EXPECT_TRUE(dlg) << "Tessaro's dialog did not appear";
        EXPECT_TRUE(WaitUntil([&] { return !dlg.ItemText(kVid).empty(); }));
        seedTo_ = static_cast<std::uint64_t>(std::time(nullptr));
        dlg.SetItemText(kFileSize, L"1");
        dlg.SetItemText(kSerial, L"0000000000AB");
        return dlg;
    }

    // Runs Start Test to its end; its lines.
    Lines RunStartTest(const Window& dlg, std::size_t lineCount) {
        EXPECT_TRUE(dlg.Click(kStartTest));
        EXPECT_TRUE(WaitUntil([&] { return dlg.ListBoxLines(kLog).size() >= lineCount; }, e2e::Ms(60000)))
            << "the log shows " << fs::path(Joined(dlg.ListBoxLines(kLog)));
        EXPECT_TRUE(WaitUntil([&] { return dlg.ItemEnabled(kStartTest); }) && dlg.Answers());
        return dlg.ListBoxLines(kLog);
    }

    // The run's lines: the checks, the disk test's (their time stamps aside), then `last`.
    static void ExpectLines(const Lines& lines, const std::wstring& capacity, const std::wregex& last) {
        ASSERT_EQ(lines.size(), 8u) << fs::path(Joined(lines));
        EXPECT_EQ(lines[0], L"Device letter is E");
        EXPECT_EQ(lines[1], L"Tag section: OK.");
        EXPECT_EQ(lines[2], L"Capacity is " + capacity);
        EXPECT_EQ(lines[3].rfind(L"====== Start Test ======  ", 0), 0u);
        EXPECT_EQ(lines[4], L"Test Size 1MB");
        EXPECT_EQ(lines[5], L"Write/Read OK.");
        EXPECT_EQ(lines[6].rfind(L"====== End Test =======  ", 0), 0u);
        EXPECT_TRUE(std::regex_match(lines[7], last)) << fs::path(lines[7]);
    }

    // The one record: FAIL, the run's last line as the reason, and the first wrong LBA.
    void ExpectRecord(const std::wstring& reason, const std::string& firstWrongLba) {
        std::ifstream in(Work() / "results.csv", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const records::RecordScan scan = records::ScanRecords(text);
        ASSERT_EQ(scan.records.size(), 1u) << text;
        EXPECT_EQ(scan.badLines, 0u);
        const records::StoredRecord& record = scan.records[0];
        EXPECT_EQ(record[records::Column::kSerial], "0000000000AB");
        EXPECT_EQ(record[records::Column::kVerdict], "FAIL");
        EXPECT_EQ(record[records::Column::kReason], os::ToUtf8(reason));
        EXPECT_EQ(record[records::Column::kFirstWrongLba], firstWrongLba);
    }

    // The marked ranges: the pattern of the run's seed where the disk test's area landed, the
    // marker everywhere else.
    void ExpectImage(std::uint64_t areaLandsAt) {
        Bytes area(kAreaBytes);
        ASSERT_TRUE(image_.ReadAt(areaLandsAt, area.data(), area.size()));
        bool seedFound = false;
        for (std::uint64_t seed = seedFrom_; seed <= seedTo_ && !seedFound; ++seed) {
            Bytes pattern(kAreaBytes);
            CTestPattern(seed).Fill(pattern.data(), pattern.size());
            seedFound = pattern == area;
        }
        EXPECT_TRUE(seedFound) << "byte " << areaLandsAt << " on does not hold the disk test's pattern";
        for (const auto& [offset, length] : watched_) {
            Bytes now(length);
            ASSERT_TRUE(image_.ReadAt(offset, now.data(), now.size()));
            for (std::uint64_t i = 0; i < length; ++i) {
                const std::uint64_t at = offset + i;
                if (at >= areaLandsAt && at < areaLandsAt + kAreaBytes) continue;
                if (now[i] != kMarker) {
                    ADD_FAILURE() << "byte " << at << " (LBA " << at / 512 << ") was changed";
                    break;
                }
            }
        }
    }

    Emulator emu;
    Process tessaro;   // declared after emu: the program ends before its folders go
    emu::DiskImage image_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> watched_;
    std::uint64_t seedFrom_ = 0;
    std::uint64_t seedTo_ = 0;
};

struct ProbeCase {
    const char* name;
    std::uint64_t blocks;
    std::vector<std::string> fault;   // after "fault unit"
    std::vector<std::pair<std::uint64_t, std::uint64_t>> watched;
    std::uint64_t areaLandsAt;        // the byte where the disk test's writes landed
    const wchar_t* line;
    const char* firstWrongLba;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

// The 3 TiB disk is watched at its start, its last 8 MiB (the area, the probe's anchor and the
// partners of its low bits) and around where the area lands with its LBAs cut to 32 bits (the
// regions the anchor's and the last block's writes meet); the 4 MiB disk whole.
const ProbeCase kProbeCases[] = {
    {"BridgeCutsLbasTo32Bits", k3TiBBlocks, {"lba-truncate", "32"},
     {{0, 1 << 20}, {(k3TiBBlocks << 9) - (8 << 20), 8 << 20}, {(k3TiBAreaStart & 0xFFFFFFFF) << 9, 2 << 20}},
     (k3TiBAreaStart & 0xFFFFFFFF) << 9,
     L"Address probe failed: LBA 2147481600 held the data written to LBA 6442448896 (129 blocks wrong); addresses "
     L"wrap at 4294967296 blocks",
     "2147481600"},
    {"CounterfeitLosesItsLastBlock", 8192, {"fake-capacity", "8191", "zeros"}, {{0, 8192 * 512}}, (8191 - 2148) * 512,
     L"Address probe failed: LBA 8191 held zeros (1 blocks wrong); data held up to LBA 8190", "8191"},
};

class TessaroProbeE2E : public TessaroChecksE2E, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(TessaroProbeE2E, AnAddressFaultFailsTheUnitAfterItsDiskTestPassed) {
    const ProbeCase& c = GetParam();
    const emu::Enclosure unit = emu.CreateEnclosure("unit", {.capacity = c.blocks * 512});
    Mark(unit, c.watched);
    std::vector<std::string> fault = {"fault", "unit"};
    fault.insert(fault.end(), c.fault.begin(), c.fault.end());
    const Bytes flash = emu.Flash("unit", 0, 65536);

    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    ASSERT_EQ(emu.Tool(fault).exitCode, 0);   // while the program runs, as on a line
    const Lines lines = RunStartTest(dlg, 8);
    ExpectLines(lines, std::to_wstring(c.blocks - 1), Exactly(c.line));
    EXPECT_EQ(dlg.ItemText(kSerial), L"0000000000AB");
    EXPECT_FALSE(dlg.Screenshot(c.name).empty());
    dlg.Close();
    EXPECT_EQ(tessaro.WaitForExit(), 0u);

    EXPECT_EQ(emu.Flash("unit", 0, 65536), flash);
    ExpectRecord(c.line, c.firstWrongLba);
    ExpectImage(c.areaLandsAt);
}

INSTANTIATE_TEST_SUITE_P(Faults, TessaroProbeE2E, ::testing::ValuesIn(kProbeCases),
                         [](const auto& test) { return std::string(test.param.name); });

// 100 ms a command: at most 0.625 MB/s, far below the 5 MB/s the station asks for. The run ends
// with the speeds; the probe never runs.
TEST_F(TessaroChecksE2E, ASlowDiskBelowMinWriteMBpsFailsTheUnit) {
    const Bytes settings = tessaro_test::IniBytes({u" [SECT]", u" MinWriteMBps\t5"});
    std::ofstream(Work() / "default.ini", std::ios::binary)
        .write(reinterpret_cast<const char*>(settings.data()), static_cast<std::streamsize>(settings.size()));
    const emu::Enclosure unit = emu.CreateEnclosure("unit", {.capacity = 8192 * 512});
    Mark(unit, {{0, 8192 * 512}});
    const Bytes flash = emu.Flash("unit", 0, 65536);

    const Window dlg = Start();
    ASSERT_TRUE(dlg);
    ASSERT_EQ(emu.Tool({"fault", "unit", "slow-disk", "100"}).exitCode, 0);
    const Lines lines = RunStartTest(dlg, 8);
    const std::wregex tooSlow(LR"(Too slow: write 0\.[0-6] MB/s \(minimum 5\.0\), read 0\.[0-6] MB/s \(minimum 0\.0\))");
    ExpectLines(lines, L"8191", tooSlow);
    EXPECT_EQ(dlg.ItemText(kSerial), L"0000000000AB");
    dlg.Close();
    EXPECT_EQ(tessaro.WaitForExit(), 0u);

    EXPECT_EQ(emu.Flash("unit", 0, 65536), flash);
    ASSERT_EQ(lines.size(), 8u);
    ExpectRecord(lines[7], "");
    ExpectImage((8191 - 2148) * 512);
}

}  // namespace
