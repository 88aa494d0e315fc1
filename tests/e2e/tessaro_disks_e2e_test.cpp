// Tessaro.exe under Wine on the disks a line sees today: a 3 TiB enclosure, tested at its real end
// in 16-byte commands, and one whose bridge presents 4096-byte logical blocks. Each passes Start
// Test, and the disk image, read from outside, holds the pattern exactly in the area (1 MB ending
// 100 of the disk's blocks before its last) and nothing elsewhere. A third enclosure completes its
// commands on a worker thread, the later of two first, so that the test keeps two in flight.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "disktest/pattern.h"
#include "emulator/disk_image.h"
#include "emulator/state.h"
#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::Emulator;
using e2e::Process;
using e2e::WaitUntil;
using e2e::Window;
using Lines = std::vector<std::wstring>;
using Bytes = std::vector<std::uint8_t>;

constexpr int kStartTest = 1004;
constexpr int kLog = 1006;
constexpr int kFileSize = 1007;
constexpr int kVid = 1000;
constexpr wchar_t kCaption[] = L"KORVEX NovaDisk test tool V0.9.1";
constexpr std::uint8_t kMarker = 0xC3;
constexpr std::uint64_t kAreaBytes = 1 << 20;

struct DiskCase {
    const char* name;
    std::uint64_t blocks;
    std::uint32_t blockLength;
    // Byte ranges marked before the test and read back after it: the whole disk when it is small;
    // on a sparse 3 TiB disk its start, its last 8 MiB (the area and all around it) and where the
    // area would land with its LBA cut to 32 bits.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> watched;
    emu::Completion completion = emu::Completion::AtOnce;
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint64_t k3TiBBlocks = 3ull << 31;
constexpr std::uint64_t k3TiBAreaStart = k3TiBBlocks - 1 - 2148;

const DiskCase kCases[] = {
    {"ThreeTebibytes", k3TiBBlocks, 512,
     {{0, 1 << 20}, {(k3TiBBlocks << 9) - (8 << 20), 8 << 20}, {(k3TiBAreaStart & 0xFFFFFFFF) << 9, 2 << 20}}},
    {"FourKiBBlocks", 16384, 4096, {{0, 16384ull * 4096}}},
    {"TwoCommandsInFlight", 65536, 512, {{0, 65536ull * 512}}, emu::Completion::LaterFirst},
};

class TessaroDisksE2E : public ::testing::TestWithParam<DiskCase> {
protected:
    TessaroDisksE2E() { fs::create_directories(emu.Path() / "work"); }

    Emulator emu;
    Process tessaro;   // declared after emu: the program ends before its folders go
};

TEST_P(TessaroDisksE2E, StartTestPassesAndWritesOnlyTheArea) {
    const DiskCase& c = GetParam();
    const emu::Enclosure unit =
        emu.CreateEnclosure("unit", {.capacity = c.blocks * c.blockLength, .blockSize = c.blockLength,
                                     .completion = c.completion});
    emu::DiskImage image;
    ASSERT_TRUE(image.Open(unit.Dir(), unit.settings().capacity, true));
    for (const auto& [offset, length] : c.watched) {
        const Bytes marked(length, kMarker);
        ASSERT_TRUE(image.WriteAt(offset, marked.data(), marked.size()));
    }

    // The dialog seeds its pattern with the time it starts at: one of these seconds.
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    tessaro = Process::Start(e2e::TargetFile("Tessaro"), emu.Path() / "work");
    const Window dlg = tessaro.WaitForDialog(kCaption);
    ASSERT_TRUE(dlg) << "Tessaro's dialog did not appear";
    ASSERT_TRUE(WaitUntil([&] { return !dlg.ItemText(kVid).empty(); }));
    const auto after = static_cast<std::uint64_t>(std::time(nullptr));

    dlg.SetItemText(kFileSize, L"1");
    ASSERT_TRUE(dlg.Click(kStartTest));
    const Lines passed = {L"EEPROM Cleared.", L"*********************", L"****ALL TEST PASS****",
                          L"*********************"};
    EXPECT_TRUE(WaitUntil([&] { return dlg.ListBoxLines(kLog) == passed; }))
        << "the log shows " << dlg.ListBoxLines(kLog).size() << " lines";
    EXPECT_FALSE(dlg.Screenshot(c.name).empty());
    dlg.Close();
    EXPECT_EQ(tessaro.WaitForExit(), 0u);

    // The area: the blocks from last − (1 MB in blocks) − 100 to last − 101.
    const std::uint64_t areaBlocks = kAreaBytes / c.blockLength;
    const std::uint64_t areaStart = (c.blocks - 1 - areaBlocks - 100) * c.blockLength;
    Bytes area(kAreaBytes);
    ASSERT_TRUE(image.ReadAt(areaStart, area.data(), area.size()));
    bool seedFound = false;
    for (std::uint64_t seed = before; seed <= after && !seedFound; ++seed) {
        Bytes pattern(kAreaBytes);
        CTestPattern(seed).Fill(pattern.data(), pattern.size());
        seedFound = pattern == area;
    }
    EXPECT_TRUE(seedFound) << "the area does not hold the pattern of a second from " << before << " to " << after;

    for (const auto& [offset, length] : c.watched) {
        Bytes now(length);
        ASSERT_TRUE(image.ReadAt(offset, now.data(), now.size()));
        for (std::uint64_t i = 0; i < length; ++i) {
            const std::uint64_t at = offset + i;
            if (at >= areaStart && at < areaStart + kAreaBytes) continue;
            if (now[i] != kMarker) {
                ADD_FAILURE() << "byte " << at << " (LBA " << at / c.blockLength << ") was written";
                break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, TessaroDisksE2E, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
