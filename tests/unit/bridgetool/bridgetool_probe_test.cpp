// bridgetool probe on emulated enclosures with the address faults: its lines, JSON and exit codes
// byte for byte, the --drive guard it shares with disk-test, and the disk as it was afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridgetool_fixture.h"
#include "emulator/disk_image.h"
#include "emulator/file.h"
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
    {"GoodDisk", kProbe, "", false, 0, kArea + "11 regions, 55 commands, 55 ms\nPASSED\n", ""},
    {"TruncatedLba", kProbe, "lba-truncate 14", false, 1,
     kArea + "11 regions, 55 commands, 55 ms\nFAILED: Address probe failed: LBA 30720 held the data written to LBA "
             "63488 (256 blocks wrong); addresses wrap at 16384 blocks\n",
     ""},
    {"FakeCapacityZeros", kProbe, "fake-capacity 40000 zeros", false, 1,
     kArea + "11 regions, 125 commands, 125 ms\nFAILED: Address probe failed: LBA 47104 held zeros (1153 blocks "
             "wrong); data held up to LBA 39999\n",
     ""},
    {"FakeCapacityError", kProbe, "fake-capacity 65535 error", false, 1,
     kArea + "11 regions, 96 commands, 96 ms\nFAILED: Address probe failed: LBA 65535 could not be read (0xFE02) (1 "
             "blocks wrong); data held up to LBA 65534\n",
     ""},
    {"DeviceGone", kProbe, "unplug-mid-io", false, 3, kArea + "11 regions, 1 commands, 1 ms\n",
     "bridgetool: " + kUnit + ": Address probe stopped: no answer at LBA 30720: no answer from the device (system "
     "error 1167: the device is not connected)\n"},
    {"MountedDiskByNumberRefused", With(kProbe, {"--drive", "0"}), "", true, 2, "",
     "bridgetool: " + kUnit + ": refused: its disk holds a mounted file system (the enclosure's setting mounted = "
     "yes); with --force the test overwrites it all the same\n"},
    {"MountedDiskByNumberForced", With(kProbe, {"--drive", "0", "--force"}), "", true, 0,
     kArea + "11 regions, 55 commands, 55 ms\nPASSED\n", ""},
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
              "\"command_form\":10,\"verdict\":\"address-fault\",\"regions\":11,\"commands\":125,\"microseconds\":"
              "125000,\"first_finding\":{\"lba\":47104,\"held\":\"old-data\"},\"bad_blocks\":1153,\"real_last_lba\":"
              "39999,\"real_last_lba_exact\":true,\"exit_code\":1}\n");
    EXPECT_EQ(run.err, "");
}

}  // namespace
