// bridgetool.exe under Wine on an emulated enclosure, as a station's script would run it: the
// list, a disk test whose pattern lands where it belongs on the disk image, the tag line, and a
// mounted disk named by its number refused, and the address probe with the emulated address faults.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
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

// bridgetool probe on a 32 MiB disk (last LBA 65535) whose address faults are set with the control
// tool, one after the other: the exit code, the lines (the time aside) and the disk as it was.
TEST(BridgeToolE2E, ProbeFindsTheAddressFaultsAndLeavesTheDiskAsItWas) {
    e2e::Emulator emu;
    const emu::Enclosure unit = emu.CreateEnclosure("unit", {.capacity = 32ull << 20});
    std::vector<std::uint8_t> before(32u << 20);
    for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<std::uint8_t>(i / 512 + i);
    {
        emu::File image;
        ASSERT_TRUE(image.Open(unit.DiskPath(), true));
        ASSERT_TRUE(image.WriteAt(0, before.data(), before.size()));
    }
    const auto tool = e2e::TargetFile("bridgetool");
    const std::string area = R"(drive 0 \(enclosure unit\): 1 MB from LBA 63387 to 65434 \(2048 blocks of 512 )"
                             R"(bytes, last LBA 65535, READ/WRITE\(10\)\), seed 7\n)";
    using Args = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<Args> tool;   // the control tool's commands before the run
        Args args;                // after "probe --seed 7"
        int exitCode;
        std::string output;       // a pattern of the whole output
    };
    const Case cases[] = {
        {"good disk", {}, {}, 0, area + R"(11 regions, 77 commands, [0-9]+ ms\nPASSED\n)"},
        {"LBAs cut to 14 bits", {{"fault", "unit", "lba-truncate", "14"}}, {}, 1,
         area + R"(11 regions, 77 commands, [0-9]+ ms\nFAILED: Address probe failed: LBA 30720 held the data )"
                R"(written to LBA 63488 \(256 blocks wrong\); addresses wrap at 16384 blocks\n)"},
        {"counterfeit of 40000 blocks",
         {{"fault", "unit", "lba-truncate", "off"}, {"fault", "unit", "fake-capacity", "40000", "zeros"}}, {}, 1,
         area + R"(11 regions, 203 commands, [0-9]+ ms\nFAILED: Address probe failed: LBA 47104 held zeros )"
                R"(\(1153 blocks wrong\); data held up to LBA 39999\n)"},
        {"JSON", {}, {"--json"}, 1,
         R"(\{"command":"probe","drive":\{"slot":0,"number":0,"name":"enclosure unit"\},"last_lba":65535,)"
         R"("block_length":512,"size_mb":1,"seed":7,"area":\{"start_lba":63387,"blocks":2048\},"command_form":10,)"
         R"("verdict":"address-fault","regions":11,"commands":203,"microseconds":[0-9]+,"first_finding":)"
         R"(\{"lba":47104,"held":"zeros"\},"bad_blocks":1153,"real_last_lba":39999,"real_last_lba_exact":true,)"
         R"("exit_code":1\}\n)"},
        // Gone at the first command, a saving read: nothing written, nothing to restore.
        {"unplugged", {{"fault", "unit", "fake-capacity", "off"}, {"fault", "unit", "unplug-mid-io", "on"}}, {}, 3,
         R"((.|\n)*bridgetool: drive 0 \(enclosure unit\): Address probe stopped: no answer at LBA 30720: no )"
         R"(answer from the device(.|\n)*)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Args& command : c.tool) ASSERT_EQ(emu.Tool(command).exitCode, 0);
        Args args = {"probe", "--seed", "7"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const e2e::ToolResult run = e2e::RunProgram(tool, args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE(std::regex_match(Lines(run.output), std::regex(c.output))) << run.output;

        std::vector<std::uint8_t> after(before.size());
        emu::File image;
        ASSERT_TRUE(image.Open(unit.DiskPath(), false));
        ASSERT_EQ(image.ReadAt(0, after.data(), after.size()), static_cast<std::int64_t>(after.size()));
        EXPECT_TRUE(after == before) << "the disk changed";
    }
}

}  // namespace
