// bridgetool.exe under Wine on an emulated enclosure, as a station's script would run it: the
// list, a disk test whose pattern lands where it belongs on the disk image, the tag line, and a
// mounted disk named by its number refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/file.h"
#include "disktest/pattern.h"
#include "tests/e2e/harness.h"

namespace {

// The program writes text-mode lines (CR LF on Windows); compared as LF lines.
std::string Lines(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

TEST(BridgeToolE2E, ListDiskTestAndReadTagOnAnEmulatedEnclosure) {
    e2e::Emulator emu;
    const emu::Enclosure unit = emu.CreateEnclosure("unit", {.capacity = 32ull << 20, .tag = {0x01, 0, 0, 0, 0x80}});
    const auto tool = e2e::TargetFile("bridgetool");

    const e2e::ToolResult list = e2e::RunProgram(tool, {"list"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(Lines(list.output),
              "slot 0: drive 0 (enclosure unit), last LBA 65535, 32.0 MiB, identify 62 37 31 39 \"b719\", EMULATED "
              "USB-SATA BRIDGE\n");

    const e2e::ToolResult test = e2e::RunProgram(tool, {"disk-test", "--size", "1", "--seed", "7", "--quiet"});
    EXPECT_EQ(test.exitCode, 0) << test.output;
    const std::string output = Lines(test.output);
    EXPECT_EQ(output.rfind("drive 0 (enclosure unit): 1 MB from LBA 63387 to 65434 (2048 blocks of 512 bytes, last "
                           "LBA 65535, READ/WRITE(10)), seed 7\n2048 blocks tested, write ",
                           0),
              0u)
        << output;
    EXPECT_TRUE(output.size() > 7 && output.compare(output.size() - 7, 7, "PASSED\n") == 0) << output;
    std::vector<std::uint8_t> expected(1u << 20), actual(1u << 20);
    CTestPattern(7).Fill(expected.data(), expected.size());
    emu::File image;
    ASSERT_TRUE(image.Open(unit.DiskPath(), false));
    ASSERT_EQ(image.ReadAt(63387ull * 512, actual.data(), actual.size()), static_cast<std::int64_t>(actual.size()));
    EXPECT_TRUE(actual == expected);

    const e2e::ToolResult tag = e2e::RunProgram(tool, {"read-tag"});
    EXPECT_EQ(tag.exitCode, 0);
    EXPECT_EQ(Lines(tag.output), "TAG: 0x80 0x00 0x00 0x00 0x01\n");
}

// A disk named by its number that the system has mounted (the enclosure's setting) is refused
// before anything is written to it; --force tests it all the same.
TEST(BridgeToolE2E, AMountedDiskByNumberIsRefusedUnlessForced) {
    e2e::Emulator emu;
    const emu::Enclosure unit = emu.CreateEnclosure("unit", {.capacity = 32ull << 20, .mounted = true});
    const auto tool = e2e::TargetFile("bridgetool");

    const e2e::ToolResult refused = e2e::RunProgram(tool, {"disk-test", "--size", "1", "--drive", "0", "--quiet"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(Lines(refused.output),
              "bridgetool: drive 0 (enclosure unit): refused: its disk holds a mounted file system (the enclosure's "
              "setting mounted = yes); with --force the test overwrites it all the same\n");
    std::vector<std::uint8_t> area(1u << 20, 0xA5);
    emu::File image;
    ASSERT_TRUE(image.Open(unit.DiskPath(), false));
    ASSERT_EQ(image.ReadAt(63387ull * 512, area.data(), area.size()), static_cast<std::int64_t>(area.size()));
    EXPECT_TRUE(area == std::vector<std::uint8_t>(1u << 20, 0));

    const e2e::ToolResult forced =
        e2e::RunProgram(tool, {"disk-test", "--size", "1", "--drive", "0", "--force", "--quiet"});
    EXPECT_EQ(forced.exitCode, 0) << forced.output;
}

}  // namespace
