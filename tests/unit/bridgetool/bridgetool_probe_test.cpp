// bridgetool probe on emulated enclosures with the address faults: its lines, JSON and exit codes
// byte for byte, the --drive guard it shares with disk-test, and the disk as it was afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridgetool_fixture.h"
#include "emulator/disk_image.h"
#include "emulator/file.h"
#include "disktest/pattern.h"
#include "emulator/state.h"

namespace {

using bridgetool_test::BridgeToolFixture;
using bridgetool_test::ToolRun;

constexpr std::uint64_t kDiskBytes = 32ull << 20;   // last LBA 65535
const std::string kUnit = "drive 0 (enclosure unit)";
const std::string kArea =
    kUnit + ": 1 MB from LBA 63387 to 65434 (2048 blocks of 512 bytes, last LBA 65535, READ/WRITE(10)), seed 7\n";

struct ProbeCase {
    const char* name;
    std::vector<std::string> args;
    std::string faults;   // the enclosure's faults line
    bool mounted;
    int exitCode;
    std::string out;
    std::string err;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kProbe = {"probe", "--seed", "7"};
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The step clock moves 1 ms at each reading, two readings a command: 1 ms per command.
const ProbeCase kCases[] = {
    {"GoodDisk", kProbe, "", false, 0, kArea + "11 regions, 77 commands, 77 ms\nPASSED\n", ""},
    {"TruncatedLba", kProbe, "lba-truncate 14", false, 1,
     kArea + "11 regions, 77 commands, 77 ms\nFAILED: Address probe failed: LBA 30720 held the data written to LBA "
             "63488 (256 blocks wrong); addresses wrap at 16384 blocks\n",
     ""},
    {"FakeCapacityZeros", kProbe, "fake-capacity 40000 zeros", false, 1,
     kArea + "11 regions, 203 commands, 203 ms\nFAILED: Address probe failed: LBA 47104 held zeros (1153 blocks "
             "wrong); data held up to LBA 39999\n",
     ""},
    {"FakeCapacityError", kProbe, "fake-capacity 65535 error", false, 1,
     kArea + "11 regions, 152 commands, 152 ms\nFAILED: Address probe failed: LBA 65535 could not be read (0xFE02) (1 "
             "blocks wrong); data held up to LBA 65534\n",
     ""},
    {"DeviceGone", kProbe, "unplug-mid-io", false, 3, kArea + "11 regions, 1 commands, 1 ms\n",
     "bridgetool: " + kUnit + ": Address probe stopped: no answer at LBA 30720: no answer from the device (system "
     "error 1167: the device is not connected)\n"},
    {"MountedDiskByNumberRefused", With(kProbe, {"--drive", "0"}), "", true, 2, "",
     "bridgetool: " + kUnit + ": refused: its disk holds a mounted file system (the enclosure's setting mounted = "
     "yes); with --force the test overwrites it all the same\n"},
    {"MountedDiskByNumberForced", With(kProbe, {"--drive", "0", "--force"}), "", true, 0,
     kArea + "11 regions, 77 commands, 77 ms\nPASSED\n", ""},
    {"SizeOutOfRange", With(kProbe, {"--size", "2048"}), "", false, 2, "",
     "bridgetool: --size: Value 2048 not in range 1 to 2047 (bridgetool --help lists the commands and options)\n"},
};

class BridgeToolProbe : public BridgeToolFixture, public ::testing::WithParamInterface<ProbeCase> {};

// Fills the disk with bytes that differ from block to block; returns them.
std::vector<std::uint8_t> FillDisk(const emu::Enclosure& unit) {
    std::vector<std::uint8_t> bytes(kDiskBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i / 512 + i);
    emu::File file;
    EXPECT_TRUE(file.Open(unit.DiskPath(), true));
    EXPECT_TRUE(file.WriteAt(0, bytes.data(), bytes.size()));
    return bytes;
}

TEST_P(BridgeToolProbe, PrintsItsLinesAndEndsWithItsExitCode) {
    const ProbeCase& c = GetParam();
    emu::Settings settings;
    settings.capacity = kDiskBytes;
    settings.mounted = c.mounted;
    if (c.mounted) settings.identify = "none";
    ASSERT_TRUE(emu::ParseSetting(settings, "faults", c.faults));
    const emu::Enclosure unit = root_.CreateEnclosure("unit", settings);
    const std::vector<std::uint8_t> before = FillDisk(unit);

    const ToolRun run = Run(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);

    // Every block as it was (the unplugged probe stopped at its first, saving, READ).
    std::vector<std::uint8_t> after(kDiskBytes);
    emu::File file;
    ASSERT_TRUE(file.Open(unit.DiskPath(), false));
    ASSERT_EQ(file.ReadAt(0, after.data(), after.size()), static_cast<std::int64_t>(after.size()));
    EXPECT_TRUE(after == before) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, BridgeToolProbe, ::testing::ValuesIn(kCases), bridgetool_test::CaseName<ProbeCase>);

// A READ answered as done without the region's blocks in it (nothing, the previous command's data,
// half and a residual) stops the probe before that region, or any after it, is written: exit 1,
// the region named, the disk as it was. The disk holds bytes of its own in every block. The 11
// regions' first READs are the probe's commands 1 to 11 (30720, 47104, 55296, 59392, 61440,
// 63488, 63616, 63744, 64000, 64512, 65535), their second READs 12 to 22.
struct ReadFaultCase {
    const char* name;
    emu::Fault fault;
    int command;            // the probe's command it hits, from 1
    std::uint64_t lba;      // that READ's first block
    std::string region;     // as the line names it
    int commands;           // sent in all: a stale READ shows at the region's second READ
};
void PrintTo(const ReadFaultCase& c, std::ostream* os) { *os << c.name; }

class BridgeToolProbeReadFault : public BridgeToolFixture, public ::testing::WithParamInterface<ReadFaultCase> {};

TEST_P(BridgeToolProbeReadFault, StopsBeforeWritingAndLeavesTheDiskAsItWas) {
    const ReadFaultCase& c = GetParam();
    emu::Settings settings;
    settings.capacity = kDiskBytes;
    const emu::Enclosure unit = root_.CreateEnclosure("unit", settings);
    std::vector<std::uint8_t> before(kDiskBytes);
    CTestPattern(0xDA7A).Fill(before.data(), before.size());
    {
        emu::File file;
        ASSERT_TRUE(file.Open(unit.DiskPath(), true));
        ASSERT_TRUE(file.WriteAt(0, before.data(), before.size()));
    }
    port_.onTransfer = [&](const std::uint8_t* cdb) {
        if (port_.transfers != c.command) return;
        EXPECT_EQ(cdb[0], 0x28);
        EXPECT_EQ((std::uint64_t{cdb[2]} << 24) | (cdb[3] << 16) | (cdb[4] << 8) | cdb[5], c.lba);
        emu::Enclosure faulted = root_.Load("unit");
        faulted.settings().Set(c.fault, true);
        EXPECT_TRUE(faulted.Save());
    };

    const ToolRun run = Run(kProbe);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, kArea + "11 regions, " + std::to_string(c.commands) + " commands, " + std::to_string(c.commands) +
                           " ms\nFAILED: Address probe stopped: LBA " + c.region +
                           " could not be read back reliably; nothing written there\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(root_.Load("unit").settings().Has(c.fault)) << "the faulted READ was sent";

    std::vector<std::uint8_t> after(kDiskBytes);
    emu::File file;
    ASSERT_TRUE(file.Open(unit.DiskPath(), false));
    ASSERT_EQ(file.ReadAt(0, after.data(), after.size()), static_cast<std::int64_t>(after.size()));
    EXPECT_TRUE(after == before);
}

const ReadFaultCase kReadFaultCases[] = {
    {"FirstRegionEmpty", emu::Fault::ReadNoData, 1, 30720, "30720-30847", 1},
    {"LaterRegionEmpty", emu::Fault::ReadNoData, 5, 61440, "61440-61567", 5},
    {"LastBlockSecondReadEmpty", emu::Fault::ReadNoData, 22, 65535, "65535", 22},
    // The previous command's data: READ CAPACITY's answer in the bridge's buffer for the first
    // region, the region before it for a later one.
    {"FirstRegionStale", emu::Fault::ReadStale, 1, 30720, "30720-30847", 12},
    {"LaterRegionStale", emu::Fault::ReadStale, 5, 61440, "61440-61567", 16},
    {"LastBlockStale", emu::Fault::ReadStale, 11, 65535, "65535", 22},
    {"SecondReadStale", emu::Fault::ReadStale, 12, 30720, "30720-30847", 12},
    {"FirstRegionShort", emu::Fault::ReadShort, 1, 30720, "30720-30847", 1},
    {"LaterRegionShort", emu::Fault::ReadShort, 5, 61440, "61440-61567", 5},
    {"LastBlockShort", emu::Fault::ReadShort, 11, 65535, "65535", 11},
};
INSTANTIATE_TEST_SUITE_P(Reads, BridgeToolProbeReadFault, ::testing::ValuesIn(kReadFaultCases),
                         bridgetool_test::CaseName<ReadFaultCase>);

TEST_F(BridgeToolProbeReadFault, JsonNamesTheRegionWhoseCopyWasNotConfirmed) {
    emu::Settings settings;
    settings.capacity = kDiskBytes;
    settings.Set(emu::Fault::ReadNoData, true);   // the first READ: region 30720-30847
    root_.CreateEnclosure("unit", settings);
    const ToolRun run = Run(With(kProbe, {"--json"}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "{\"command\":\"probe\",\"drive\":{\"slot\":0,\"number\":0,\"name\":\"enclosure unit\"},\"last_lba\":65535,"
              "\"block_length\":512,\"size_mb\":1,\"seed\":7,\"area\":{\"start_lba\":63387,\"blocks\":2048},"
              "\"command_form\":10,\"verdict\":\"copy-not-confirmed\",\"regions\":11,\"commands\":1,\"microseconds\":"
              "1000,\"unconfirmed\":{\"lba\":30720,\"blocks\":128},\"exit_code\":1}\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(BridgeToolProbe, JsonNamesTheFindingAndTheRealSize) {
    emu::Settings settings;
    settings.capacity = kDiskBytes;
    ASSERT_TRUE(emu::ParseSetting(settings, "faults", "fake-capacity 40000 old"));
    FillDisk(root_.CreateEnclosure("unit", settings));
    const ToolRun run = Run(With(kProbe, {"--json"}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "{\"command\":\"probe\",\"drive\":{\"slot\":0,\"number\":0,\"name\":\"enclosure unit\"},\"last_lba\":65535,"
              "\"block_length\":512,\"size_mb\":1,\"seed\":7,\"area\":{\"start_lba\":63387,\"blocks\":2048},"
              "\"command_form\":10,\"verdict\":\"address-fault\",\"regions\":11,\"commands\":203,\"microseconds\":"
              "203000,\"first_finding\":{\"lba\":47104,\"held\":\"old-data\"},\"bad_blocks\":1153,\"real_last_lba\":"
              "39999,\"real_last_lba_exact\":true,\"exit_code\":1}\n");
    EXPECT_EQ(run.err, "");
}

}  // namespace
