// bridgetool's commands on emulated enclosures, run whole from their arguments: what each prints
// on standard output and standard error, byte for byte, and its exit code, for the main paths and
// each kind of failure a station meets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bridgetool_fixture.h"
#include "emulator/file.h"
#include "emulator/state.h"
#include "platform/os/scsi_port.h"
#include "disktest/pattern.h"

namespace {

using bridgetool_test::BridgeToolFixture;
using bridgetool_test::ToolRun;

// In blocks of 512 bytes this fixes where a 1 MB test lies: 100 blocks and the last block stay
// free behind the area, so it starts at 65535 - 100 - 2048 = 63387 and ends at 65434.
constexpr std::uint64_t kDiskBytes = 32ull << 20;  // last LBA 65535
// Fixed-format sense data: byte 2 holds the sense key (5, ILLEGAL REQUEST), bytes 12 and 13 hold
// ASC and ASCQ (20h/00h). The TagCommandRefused case expects these same values in its message.
const std::vector<std::uint8_t> kIllegalOpcodeSense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};

// One run of the tool: the enclosure and faults to set up, the arguments, and the exact output
// expected. The table fills the fields by position, so a field added or moved here shifts the
// values in the rows.
struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    emu::Settings enclosure;                  // of the one enclosure, "unit"
    // Switched on in a copy of the enclosure's settings before it is created. The two flags below
    // act in the port instead, in front of the emulator.
    std::vector<emu::Fault> faults;
    bool openDenied = false;                  // drive 0 refuses to open: access denied
    bool tagRefused = false;                  // FF 7B answered with ILLEGAL REQUEST
    int exitCode;
    std::string out;
    std::string err;                          // "{advice}" stands for os::DriveAccessAdvice()
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name for the parameter,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// The size is given in bytes whatever the block size: 256 MiB in blocks of 4096 makes 65536
// blocks. The default identify text is the one the tool searches for when no --identify is given;
// with another, such as "none", the disk is reached by --drive.
emu::Settings Disk(std::uint64_t bytes, std::string identify = "b719", std::vector<std::uint8_t> tag = {},
                   std::uint32_t blockSize = 512) {
    emu::Settings s;
    s.capacity = bytes;
    s.blockSize = blockSize;
    s.identify = std::move(identify);
    s.tag = std::move(tag);
    return s;
}

// Takes and returns the settings by value, so that it can wrap Disk(...) inside an initialiser of
// the table.
emu::Settings Mounted(emu::Settings s) {
    s.mounted = true;
    return s;
}

// The strings below are built from this one at start-up. Namespace-scope objects of one source
// file are initialised in the order of their definitions, so this must stay above them, and they
// above the table.
const std::string kUnit = "drive 0 (enclosure unit)";
// Also used in part: the JSON test cuts off the 12 characters of "bridgetool: " and the final
// newline to get the bare error text.
const std::string kMountedRefusal =
    "bridgetool: " + kUnit + ": refused: its disk holds a mounted file system (the enclosure's setting mounted = "
    "yes); with --force the test overwrites it all the same\n";
// 1 MB here is 1048576 bytes, 2048 blocks of 512, and the last one is 63387 + 2048 - 1 = 65434. It
// fits the rows that pass --seed 7.
const std::string kArea =
    kUnit + ": 1 MB from LBA 63387 to 65434 (2048 blocks of 512 bytes, last LBA 65535, READ/WRITE(10)), seed 7\n";
// 3 TiB are 6442450944 blocks, so the area starts at 6442450943 - 100 - 2048 = 6442448795, beyond
// what a 32-bit LBA can hold, which calls for the 16-byte commands. The seed is the fixture's
// default of 99, as these rows pass no --seed.
const std::string kArea3TiB = kUnit + ": 1 MB from LBA 6442448795 to 6442450842 (2048 blocks of 512 bytes, last LBA "
                                      "6442450943, READ/WRITE(16)), seed 99\n";

// The minimum sizes follow from the area, 100 spare blocks and the last block: 2048 + 100 + 1 =
// 2149 in blocks of 512, and 256 + 100 + 1 = 357 in blocks of 4096. Exit code 1 stands for a check
// that failed or a tag that was refused, 2 for a refusal to overwrite a mounted disk, 3 for a
// drive that is missing, cannot be used or fails a command. Tag bytes are reversed one by one:
// 0x01 prints as 0x80.
const CommandCase kCommandCases[] = {
    {"ListFindsTheEnclosure", {"list"}, Disk(kDiskBytes), {}, false, false, 0,
     "slot 0: drive 0 (enclosure unit), last LBA 65535, 32.0 MiB, identify 62 37 31 39 \"b719\", EMULATED "
     "USB-SATA BRIDGE\n", ""},
    {"ListSearchesForTheIdentifyGiven", {"list", "--identify", "b716"}, Disk(kDiskBytes, "b716"), {}, false, false, 0,
     "slot 0: drive 0 (enclosure unit), last LBA 65535, 32.0 MiB, identify 62 37 31 36 \"b716\", EMULATED "
     "USB-SATA BRIDGE\n", ""},
    {"ListFindsNoEnclosureWithAnotherIdentify", {"list"}, Disk(kDiskBytes, "b716"), {}, false, false, 3, "",
     "bridgetool: no enclosure found (no drive answers INQUIRY with the identify text \"b719\")\n"},
    {"SearchSaysWhenItWasDeniedDrives", {"capacity"}, Disk(kDiskBytes), {}, true, false, 3, "",
     "bridgetool: no enclosure found (no drive answers INQUIRY with the identify text \"b719\"); permission denied "
     "for 1 drive(s), the first enclosure unit: {advice}\n"},
    {"DriveIsTakenWithoutTheIdentify", {"capacity", "--drive", "0"}, Disk(kDiskBytes, "none"), {}, false, false, 0,
     kUnit + ": last LBA 65535, 65536 blocks of 512 bytes, 32.0 MiB\n", ""},
    {"CapacityOfTheFirstEnclosure", {"capacity"}, Disk(kDiskBytes), {}, false, false, 0,
     kUnit + ": last LBA 65535, 65536 blocks of 512 bytes, 32.0 MiB\n", ""},
    {"CapacityBeyond32Bits", {"capacity"}, Disk(3ull << 40), {}, false, false, 0,
     kUnit + ": last LBA 6442450943, 6442450944 blocks of 512 bytes, 3.0 TiB (READ CAPACITY(16))\n", ""},
    {"CapacityIn4KiBBlocks", {"capacity"}, Disk(256ull << 20, "b719", {}, 4096), {}, false, false, 0,
     kUnit + ": last LBA 65535, 65536 blocks of 4096 bytes, 256.0 MiB\n", ""},
    {"UnknownDrive", {"capacity", "--drive", "4"}, Disk(kDiskBytes), {}, false, false, 3, "",
     "bridgetool: drive 4 (emulated drive 4): no such drive\n"},
    {"NoPermissionOnTheDrive", {"disk-test", "--size", "1", "--drive", "0"}, Disk(kDiskBytes), {}, true, false, 3, "",
     "bridgetool: drive 0 (enclosure unit): permission denied; {advice}\n"},
    {"DeviceThatDoesNotAnswerCapacity", {"capacity", "--drive", "0"}, Disk(kDiskBytes), {emu::Fault::ScsiFail}, false,
     false, 3, "",
     "bridgetool: " + kUnit + ": READ CAPACITY(10) failed: no answer from the device (system error 31: the device "
     "does not work)\n"},
    {"DiskTestPasses", {"disk-test", "--size", "1", "--seed", "7", "--quiet"}, Disk(kDiskBytes), {}, false, false, 0,
     kArea + "2048 blocks tested, write 62.5 MB/s, read 62.5 MB/s\nPASSED\n", ""},
    // A disk named by its number is checked for the system's use of it before anything is written.
    {"DiskByNumberThatIsFree", {"disk-test", "--size", "1", "--seed", "7", "--quiet", "--drive", "0"},
     Disk(kDiskBytes, "none"), {}, false, false, 0, kArea + "2048 blocks tested, write 62.5 MB/s, read 62.5 MB/s\nPASSED\n",
     ""},
    {"MountedDiskByNumberRefused", {"disk-test", "--size", "1", "--seed", "7", "--quiet", "--drive", "0"},
     Mounted(Disk(kDiskBytes, "none")), {}, false, false, 2, "", kMountedRefusal},
    {"MountedDiskByNumberForced", {"disk-test", "--size", "1", "--seed", "7", "--quiet", "--drive", "0", "--force"},
     Mounted(Disk(kDiskBytes, "none")), {}, false, false, 0,
     kArea + "2048 blocks tested, write 62.5 MB/s, read 62.5 MB/s\nPASSED\n", ""},
    // The search finds enclosures by their identify text, as before.
    {"EnclosureFoundBySearchNotChecked", {"disk-test", "--size", "1", "--seed", "7", "--quiet"},
     Mounted(Disk(kDiskBytes)), {}, false, false, 0,
     kArea + "2048 blocks tested, write 62.5 MB/s, read 62.5 MB/s\nPASSED\n", ""},
    {"DiskSmallerThanTheArea", {"disk-test", "--size", "1", "--quiet"}, Disk(1ull << 20), {}, false, false, 3, "",
     "bridgetool: " + kUnit + ": the disk has 2048 blocks, fewer than the 2149 a test of 1 MB needs (the area, "
     "100 blocks after it and the last block)\n"},
    {"DiskBeyond32Bits", {"disk-test", "--size", "1", "--quiet"}, Disk(3ull << 40), {}, false, false, 0,
     kArea3TiB + "2048 blocks tested, write 62.5 MB/s, read 62.5 MB/s\nPASSED\n", ""},
    {"WriteProtectedBeyond32Bits", {"disk-test", "--size", "1", "--quiet"}, Disk(3ull << 40),
     {emu::Fault::WriteProtect}, false, false, 3,
     kArea3TiB + "2048 blocks tested, write 0.0 MB/s, read 62.5 MB/s\nFAILED: WRITE(16) failed\n",
     "bridgetool: " + kUnit + ": WRITE(16) at LBA 6442448795 failed: CHECK CONDITION: DATA PROTECT, ASC/ASCQ 27h/00h "
     "(write protected)\n"},
    {"DiskTestIn4KiBBlocks", {"disk-test", "--size", "1", "--seed", "7", "--quiet"},
     Disk(32ull << 20, "b719", {}, 4096), {}, false, false, 0,
     kUnit + ": 1 MB from LBA 7835 to 8090 (256 blocks of 4096 bytes, last LBA 8191, READ/WRITE(10)), seed 7\n"
     "256 blocks tested, write 62.5 MB/s, read 62.5 MB/s\nPASSED\n", ""},
    {"DiskSmallerThanTheAreaIn4KiBBlocks", {"disk-test", "--size", "1", "--quiet"},
     Disk(1ull << 20, "b719", {}, 4096), {}, false, false, 3, "",
     "bridgetool: " + kUnit + ": the disk has 256 blocks, fewer than the 357 a test of 1 MB needs (the area, "
     "100 blocks after it and the last block)\n"},
    {"WriteProtectedDisk", {"disk-test", "--size", "1", "--seed", "7", "--quiet"}, Disk(kDiskBytes),
     {emu::Fault::WriteProtect}, false, false, 3,
     kArea + "2048 blocks tested, write 0.0 MB/s, read 62.5 MB/s\nFAILED: WRITE(10) failed\n",
     "bridgetool: " + kUnit + ": WRITE(10) at LBA 63387 failed: CHECK CONDITION: DATA PROTECT, ASC/ASCQ 27h/00h "
     "(write protected)\n"},
    {"DeviceGoneDuringTheTest", {"disk-test", "--size", "1", "--seed", "7", "--quiet"}, Disk(kDiskBytes),
     {emu::Fault::UnplugMidIo}, false, false, 3,
     kArea + "0 blocks tested, write 0.0 MB/s, read 0.0 MB/s\nFAILED: WRITE(10) failed\n",
     "bridgetool: " + kUnit + ": WRITE(10) at LBA 63387 failed: no answer from the device (system error 1167: the "
     "device is not connected)\n"},
    // The speed floor: 1 MiB in 16 ms each way is 62.5 MB/s.
    {"DiskTestBelowTheWriteFloor", {"disk-test", "--size", "1", "--seed", "7", "--quiet", "--min-write", "63"},
     Disk(kDiskBytes), {}, false, false, 1,
     kArea + "2048 blocks tested, write 62.5 MB/s, read 62.5 MB/s\nFAILED: Too slow: write 62.5 MB/s (minimum 63.0), "
             "read 62.5 MB/s (minimum 0.0)\n",
     ""},
    {"DiskTestBelowTheReadFloor", {"disk-test", "--size", "1", "--seed", "7", "--quiet", "--min-write", "62",
     "--min-read", "62.6"}, Disk(kDiskBytes), {}, false, false, 1,
     kArea + "2048 blocks tested, write 62.5 MB/s, read 62.5 MB/s\nFAILED: Too slow: write 62.5 MB/s (minimum 62.0), "
             "read 62.5 MB/s (minimum 62.6)\n",
     ""},
    {"DiskTestAboveBothFloors", {"disk-test", "--size", "1", "--seed", "7", "--quiet", "--min-write", "62",
     "--min-read", "62"}, Disk(kDiskBytes), {}, false, false, 0,
     kArea + "2048 blocks tested, write 62.5 MB/s, read 62.5 MB/s\nPASSED\n", ""},
    {"ReadTagShowsTheBitsReversed", {"read-tag"}, Disk(kDiskBytes, "b719", {0x01, 0x00, 0x00, 0x00, 0x80}), {}, false,
     false, 0, "TAG: 0x80 0x00 0x00 0x00 0x01\n", ""},
    {"TagCommandRefused", {"read-tag"}, Disk(kDiskBytes), {}, false, true, 1, "",
     "bridgetool: " + kUnit + ": no tag: the tag command (FF 7B) was refused: CHECK CONDITION: ILLEGAL REQUEST, "
     "ASC/ASCQ 20h/00h (invalid command operation code)\n"},
    {"TagCommandNotAnswered", {"read-tag", "--drive", "0"}, Disk(kDiskBytes), {emu::Fault::ScsiFail}, false, false, 3,
     "", "bridgetool: " + kUnit + ": the tag command (FF 7B) failed: no answer from the device (system error 31: "
     "the device does not work)\n"},
};

// Joins the fixture that runs the tool with GoogleTest's parameter interface, so that each row of
// the table becomes a test with its own root, port and clock.
class BridgeToolCommand : public BridgeToolFixture, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(BridgeToolCommand, PrintsItsLinesAndEndsWithItsExitCode) {
    const CommandCase& c = GetParam();
    // The parameter is const and shared, so the faults go into a copy. They must be set before
    // CreateEnclosure receives the settings.
    emu::Settings settings = c.enclosure;
    for (const emu::Fault fault : c.faults) settings.Set(fault, true);
    root_.CreateEnclosure("unit", settings);
    // The port then returns no handle for drive 0 and reports access denied as the open error,
    // without asking the emulator.
    if (c.openDenied) port_.denied = {0};
    if (c.tagRefused) {
        // The port answers this opcode itself with CHECK CONDITION, the sense data below and no
        // data, while the call as such succeeds. The tool thus sees a refused command and not a
        // device that is silent, as it does with ScsiFail.
        port_.refusedOpcode = 0xFF;
        port_.sense = kIllegalOpcodeSense;
    }

    const ToolRun run = Run(c.args);

    std::string err = c.err;
    const std::string placeholder = "{advice}";
    // The advice comes from the platform layer at run time, so the table carries a placeholder.
    // Rows without it are compared as they stand.
    if (const auto at = err.find(placeholder); at != std::string::npos) err.replace(at, placeholder.size(), os::DriveAccessAdvice());
    // The three checks are not fatal, so a failing case shows its exit code and both streams
    // together.
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, err);
}

// CaseName makes the name field part of the test's name, so the names must be unique and consist
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BridgeToolCommand, ::testing::ValuesIn(kCommandCases),
                         bridgetool_test::CaseName<CommandCase>);

class BridgeToolDiskTest : public BridgeToolFixture {};

// Looks at the disk image itself and not at the tool's report: a write outside the area would
// leave the verdict at PASSED but shows up here.
TEST_F(BridgeToolDiskTest, WritesThePatternOfTheSeedIntoTheAreaAndNothingElse) {
    const emu::Enclosure unit = root_.CreateEnclosure("unit", Disk(kDiskBytes));
    // Fatal on failure, since the image says nothing about the pattern if the test did not
    // complete.
    ASSERT_EQ(Run({"disk-test", "--size", "1", "--seed", "7", "--quiet"}).exitCode, 0);

    // A new enclosure's disk reads as zeros, so whatever the test leaves alone must still be zero.
    std::vector<std::uint8_t> expected(kDiskBytes, 0);
    CTestPattern pattern(7);
    // The area as a byte range: LBA 63387 times 512 is offset 32454144, and 1 << 20 bytes are its
    // 2048 blocks. The same seed as on the command line yields the same bytes.
    pattern.Fill(expected.data() + 63387ull * 512, 1u << 20);
    emu::File image;
    ASSERT_TRUE(image.Open(unit.DiskPath(), false));
    std::vector<std::uint8_t> actual(kDiskBytes);
    // A short read has to fail here, because the untouched rest of the buffer is zero and could
    // pass for disk content.
    ASSERT_EQ(image.ReadAt(0, actual.data(), actual.size()), static_cast<std::int64_t>(actual.size()));
    // Compares all 33554432 bytes. A failure says that they differ but not where.
    EXPECT_TRUE(actual == expected);
}

TEST_F(BridgeToolDiskTest, AMountedDiskIsRefusedBeforeAnyCommandReachesIt) {
    const emu::Enclosure unit = root_.CreateEnclosure("unit", Mounted(Disk(kDiskBytes, "none")));
    // Without --quiet, so the exact check of standard error below also shows that no progress was
    // printed before the refusal.
    const ToolRun run = Run({"disk-test", "--size", "1", "--seed", "7", "--drive", "0", "--json"});
    EXPECT_EQ(run.exitCode, 2);
    // The substring starts after the 12 characters of "bridgetool: " and is 13 shorter than the
    // whole, which drops the newline as well. The text has no quotes or backslashes, so it stands
    // in the JSON unescaped.
    EXPECT_EQ(run.out,
              "{\"command\":\"disk-test\",\"drive\":{\"slot\":0,\"number\":0,\"name\":\"enclosure unit\"},"
              "\"exit_code\":2,\"error\":\"" + kMountedRefusal.substr(12, kMountedRefusal.size() - 13) + "\"}\n");
    EXPECT_EQ(run.err, kMountedRefusal);

    // Filled with a value other than zero, so that bytes the read did not deliver cannot look like
    // an untouched disk.
    std::vector<std::uint8_t> actual(kDiskBytes, 0xA5);
    emu::File image;
    ASSERT_TRUE(image.Open(unit.DiskPath(), false));
    ASSERT_EQ(image.ReadAt(0, actual.data(), actual.size()), static_cast<std::int64_t>(actual.size()));
    EXPECT_TRUE(actual == std::vector<std::uint8_t>(kDiskBytes, 0));
}

// Checked from outside: the pattern in exactly the area's 4 KiB blocks, zeros everywhere else.
TEST_F(BridgeToolDiskTest, OnA4KiBDiskThePatternFillsExactlyTheAreasBlocks) {
    const emu::Enclosure unit = root_.CreateEnclosure("unit", Disk(32ull << 20, "b719", {}, 4096));
    // 2 MB are 512 blocks of 4096, a different area from the 256 blocks of the table's 4 KiB case.
    ASSERT_EQ(Run({"disk-test", "--size", "2", "--seed", "7", "--quiet"}).exitCode, 0);

    std::vector<std::uint8_t> expected(32ull << 20, 0);
    CTestPattern pattern(7);
    // The area starts at LBA 8191 - 100 - 512 = 7579, byte offset 31043584. Counting in blocks of
    // 512 by mistake would put the pattern elsewhere.
    pattern.Fill(expected.data() + (8191ull - 100 - 512) * 4096, 2u << 20);
    emu::File image;
    ASSERT_TRUE(image.Open(unit.DiskPath(), false));
    std::vector<std::uint8_t> actual(expected.size());
    ASSERT_EQ(image.ReadAt(0, actual.data(), actual.size()), static_cast<std::int64_t>(actual.size()));
    EXPECT_TRUE(actual == expected);
}

// A block length the drive set cannot use ends the test before anything is written, naming it.
TEST_F(BridgeToolDiskTest, ABlockLengthOtherThan512Or4096IsRefusedUnwritten) {
    const emu::Enclosure unit = root_.CreateEnclosure("unit", Disk(kDiskBytes));
    // The disk itself has blocks of 512. The port overwrites bytes 4 to 7 of the READ CAPACITY(10)
    // answer, most significant first, so 520 arrives as 00 00 02 08.
    port_.capacityBlockLength = 520;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"capacity"}, std::vector<std::string>{"disk-test", "--size", "1", "--quiet"}}) {
        SCOPED_TRACE(args[0]);
        const ToolRun run = Run(args);
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "bridgetool: " + kUnit + ": the capacity cannot be used: block length 520 bytes, not 512 or "
                                                     "4096\n");
    }
    // The port counts READ and WRITE in their 10- and 16-byte forms and is shared by both runs, so
    // zero here means that neither run touched a block.
    EXPECT_EQ(port_.transfers, 0);
}

// A mismatch is the disk's failure and not the tool's: exit code 1, the verdict on standard output
// and nothing on standard error.
TEST_F(BridgeToolDiskTest, DataThatDiffersIsAFailedCheckWithTheFirstWrongByte) {
    emu::Settings settings = Disk(kDiskBytes);
    settings.Set(emu::Fault::DiskCorrupt, true);  // flips bit 0 of byte 32768 of each READ(10)
    root_.CreateEnclosure("unit", settings);
    // One command's worth of data, 64 KiB, is enough to know the byte that the first read returns
    // changed.
    std::uint8_t written[65536];
    CTestPattern(7).Fill(written, sizeof written);

    const ToolRun run = Run({"disk-test", "--size", "1", "--seed", "7", "--quiet"});

    char verdict[128];
    // Byte 32768 lies 32768 / 512 = 64 blocks into the first read, hence LBA 63387 + 64 = 63451
    // and byte 0 within that block.
    std::snprintf(verdict, sizeof verdict,
                  "FAILED: the data read back differs from LBA 63451, byte 0 (wrote 0x%02X, read 0x%02X)\n",
                  written[32768], written[32768] ^ 1);
    EXPECT_EQ(run.exitCode, 1);
    // All 2048 blocks are still counted and both speeds given, although the first read already
    // differs.
    EXPECT_EQ(run.out, kArea + "2048 blocks tested, write 62.5 MB/s, read 62.5 MB/s\n" + verdict);
    EXPECT_EQ(run.err, "");
}

TEST_F(BridgeToolDiskTest, ProgressOffATerminalIsOneLinePerTenthOfEachPhase) {
    root_.CreateEnclosure("unit", Disk(kDiskBytes));
    const ToolRun run = Run({"disk-test", "--size", "1", "--seed", "7"});
    ASSERT_EQ(run.exitCode, 0);
    // 16 commands a phase; the step clock moves 1 ms at every look, the test looks twice a command
    // and the progress once, so each 64 KiB takes 3 ms of the phase.
    std::string expected;
    // "read " is padded to the width of "write", which keeps the columns in line.
    for (const char* phase : {"write", "read "}) {
        for (int tenth = 1; tenth <= 10; ++tenth) {
            // The first command that reaches the tenth, 16 * tenth / 10 rounded up: 2 commands for
            // 10% (12.5% done), 16 for 100%.
            const int commands = (tenth * 16 + 9) / 10;
            // Works out at 1/16 MB per 3 ms, about 20.8 MB/s, on all the lines. The final report's
            // 62.5 MB/s counts 1 ms a command, without the looks at the clock in between.
            const double mbps = commands / 16.0 / (commands * 0.003);
            // At most 14/16 MB remain, about 0.04 s at this speed, so the rounded value is 0
            // throughout.
            const int left = static_cast<int>((16 - commands) / 16.0 / mbps + 0.5);
            char line[80];
            std::snprintf(line, sizeof line, "%s %3d%%  %7.1f MB/s  0:%02d left\n", phase, tenth * 10, mbps, left);
            expected += line;
        }
    }
    EXPECT_EQ(run.err, expected);
}

TEST_F(BridgeToolDiskTest, ProgressOnATerminalRedrawsOneLinePerPhase) {
    root_.CreateEnclosure("unit", Disk(kDiskBytes));
    const ToolRun run = Run({"disk-test", "--size", "1", "--seed", "7"}, nullptr, /*terminal=*/true);
    ASSERT_EQ(run.exitCode, 0);
    // 16 commands in each of the two phases make 32 redraws.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\r'), 32);  // a redraw after each command
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2);   // each phase ends its line
    EXPECT_NE(run.err.find("\rwrite [##############################] 100%"), std::string::npos);
    // An intermediate state of the 30-character bar: after 4 of 16 commands 30 * 4 / 16 = 7.5, cut
    // to 7 marks.
    EXPECT_NE(run.err.find("\rread  [#######......................."), std::string::npos);
}

class BridgeToolReadTag : public BridgeToolFixture {};

TEST_F(BridgeToolReadTag, WatchPrintsEachChangeAndEndsCleanlyWhenInterrupted) {
    root_.CreateEnclosure("unit", Disk(kDiskBytes, "b719", {0x01, 0, 0, 0, 0}));
    // Changes the tag as the world outside would, by loading the stored enclosure, editing it and
    // saving it while the tool runs. The lambda returns nothing because ASSERT_TRUE needs a void
    // function.
    const auto setTag = [&](std::vector<std::uint8_t> tag) {
        emu::Enclosure unit = root_.Load("unit");
        unit.settings().tag = std::move(tag);
        ASSERT_TRUE(unit.Save());
    };
    // The count starts at 1 with the wait after the first tag line. The change made there is
    // printed by the next poll, waits 2 and 3 find the same tag and add no line, and wait 4 ends
    // the run.
    const ToolRun run = Run({"read-tag", "--watch"}, [&](int waits) {
        if (waits == 1) setTag({0x02, 0, 0, 0, 0});
        return waits < 4;  // the fourth wait is cut short by Ctrl-C
    });
    EXPECT_EQ(run.exitCode, 0);
    // Two lines from four polls: 0x01 reversed is 0x80, 0x02 reversed is 0x40, and an unchanged
    // tag is not printed again.
    EXPECT_EQ(run.out, "TAG: 0x80 0x00 0x00 0x00 0x00\nTAG: 0x40 0x00 0x00 0x00 0x00\n");
    EXPECT_EQ(run.waits, 4);
    // The tool calls the context's interrupt hook once for the whole watch, not once per wait.
    EXPECT_EQ(interruptsCaught_, 1);
}

}  // namespace
