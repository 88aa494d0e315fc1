// bridgetool --json: one object on standard output per command, with the fields the README
// documents, in that order, and the exit code and error inside it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bridgetool_fixture.h"
#include "emulator/state.h"

namespace {

using Json = nlohmann::ordered_json;
using bridgetool_test::BridgeToolFixture;
using bridgetool_test::ToolRun;

class BridgeToolJson : public BridgeToolFixture {
protected:
    void SetUp() override {
        emu::Settings s;
        s.capacity = 32ull << 20;
        s.tag = {0x01, 0x00, 0x00, 0x00, 0x80};
        root_.CreateEnclosure("unit", s);
    }
    // The one line of standard output, parsed.
    static Json Object(const ToolRun& run) {
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
        return Json::parse(run.out);
    }
    const Json drive_ = {{"slot", 0}, {"number", 0}, {"name", "enclosure unit"}};
};

TEST_F(BridgeToolJson, List) {
    const ToolRun run = Run({"list", "--json"});
    EXPECT_EQ(run.exitCode, 0);
    const Json expected = {
        {"command", "list"},
        {"identify", "b719"},
        {"drives", Json::array({{{"slot", 0}, {"number", 0}, {"name", "enclosure unit"}, {"last_lba", 65535},
                                 {"block_length", 512}, {"blocks", 65536}, {"bytes", 33554432}, {"read_capacity", 10},
                                 {"command_form", 10}, {"identify", "62 37 31 39"}, {"vendor", "EMULATED"}, {"product", "USB-SATA BRIDGE"}}})},
        {"exit_code", 0}};
    EXPECT_EQ(Object(run), expected);
}

TEST_F(BridgeToolJson, Capacity) {
    const ToolRun run = Run({"--json", "capacity"});
    EXPECT_EQ(run.exitCode, 0);
    const Json expected = {{"command", "capacity"}, {"drive", drive_},   {"last_lba", 65535},   {"block_length", 512},
                           {"blocks", 65536},       {"bytes", 33554432}, {"read_capacity", 10}, {"command_form", 10},
                           {"exit_code", 0}};
    EXPECT_EQ(Object(run), expected);
}

TEST_F(BridgeToolJson, DiskTestPassedWithTheDefaultSeed) {
    const ToolRun run = Run({"disk-test", "--size", "1", "--json", "--quiet"});
    EXPECT_EQ(run.exitCode, 0);
    const Json expected = {{"command", "disk-test"},
                           {"drive", drive_},
                           {"last_lba", 65535},
                           {"block_length", 512},
                           {"size_mb", 1},
                           {"seed", 99},
                           {"area", {{"start_lba", 63387}, {"blocks", 2048}}},
                           {"command_form", 10},
                           {"blocks_tested", 2048},
                           {"blocks_written", 2048},
                           {"bytes_read", 1048576},
                           {"write_mbps", 62.5},
                           {"read_mbps", 62.5},
                           {"verdict", "passed"},
                           {"exit_code", 0}};
    EXPECT_EQ(Object(run), expected);
    EXPECT_EQ(run.err, "");
}

TEST_F(BridgeToolJson, DiskTestOnAWriteProtectedDiskCarriesTheFailedCommandAndTheError) {
    emu::Enclosure unit = root_.Load("unit");
    unit.settings().Set(emu::Fault::WriteProtect, true);
    ASSERT_TRUE(unit.Save());

    const ToolRun run = Run({"disk-test", "--size", "1", "--seed", "5", "--json", "--quiet"});

    EXPECT_EQ(run.exitCode, 3);
    const Json object = Object(run);
    EXPECT_EQ(object["verdict"], "write-failed");
    EXPECT_EQ(object["blocks_written"], 0);
    const Json failed = {{"operation", "WRITE(10)"},
                         {"lba", 63387},
                         {"result", 0xFE02},
                         {"scsi_status", 2},
                         {"sense", {{"key", "DATA PROTECT"}, {"asc", 0x27}, {"ascq", 0}}}};
    EXPECT_EQ(object["failed_command"], failed);
    const std::string error =
        "drive 0 (enclosure unit): WRITE(10) at LBA 63387 failed: CHECK CONDITION: DATA PROTECT, ASC/ASCQ 27h/00h "
        "(write protected)";
    EXPECT_EQ(object["error"], error);
    EXPECT_EQ(object["exit_code"], 3);
    EXPECT_EQ(run.err, "bridgetool: " + error + "\n");
}

// A 32 TiB disk of 4 KiB blocks, last LBA 2^33 - 1: every address and count in its own blocks, the
// commands in the 16-byte form, and the first wrong byte (byte 32768 of each read comes back
// changed) in its 4 KiB block.
TEST_F(BridgeToolJson, DiskTestOnA4KiBDiskPast2To32) {
    emu::Settings s;
    s.capacity = 32ull << 40;
    s.blockSize = 4096;
    s.Set(emu::Fault::DiskCorrupt, true);
    root_.CreateEnclosure("wide", s);
    const ToolRun capacity = Run({"capacity", "--drive", "1", "--json"});
    const Json expectedCapacity = {{"command", "capacity"},
                                   {"drive", {{"slot", 0}, {"number", 1}, {"name", "enclosure wide"}}},
                                   {"last_lba", 8589934591},
                                   {"block_length", 4096},
                                   {"blocks", 8589934592},
                                   {"bytes", 35184372088832},
                                   {"read_capacity", 16},
                                   {"command_form", 16},
                                   {"exit_code", 0}};
    EXPECT_EQ(Object(capacity), expectedCapacity);

    const ToolRun run = Run({"disk-test", "--drive", "1", "--size", "1", "--seed", "5", "--json", "--quiet"});
    EXPECT_EQ(run.exitCode, 1);
    const Json object = Object(run);
    EXPECT_EQ(object["last_lba"], 8589934591);
    EXPECT_EQ(object["block_length"], 4096);
    EXPECT_EQ(object["area"], (Json{{"start_lba", 8589934235}, {"blocks", 256}}));
    EXPECT_EQ(object["command_form"], 16);
    EXPECT_EQ(object["blocks_tested"], 256);
    EXPECT_EQ(object["blocks_written"], 256);
    EXPECT_EQ(object["verdict"], "mismatch");
    EXPECT_EQ(object["first_mismatch"]["lba"], 8589934235 + 8);
    EXPECT_EQ(object["first_mismatch"]["byte"], 0);
}

TEST_F(BridgeToolJson, ReadTag) {
    const ToolRun run = Run({"read-tag", "--json"});
    EXPECT_EQ(run.exitCode, 0);
    const Json expected = {{"command", "read-tag"},
                           {"drive", drive_},
                           {"bytes", "01 00 00 00 80"},
                           {"line", "TAG: 0x80 0x00 0x00 0x00 0x01"},
                           {"exit_code", 0}};
    EXPECT_EQ(Object(run), expected);
}

TEST_F(BridgeToolJson, NoEnclosure) {
    const ToolRun run = Run({"list", "--json", "--identify", "b716"});
    EXPECT_EQ(run.exitCode, 3);
    const Json expected = {
        {"command", "list"},
        {"identify", "b716"},
        {"drives", Json::array()},
        {"exit_code", 3},
        {"error", "no enclosure found (no drive answers INQUIRY with the identify text \"b716\")"}};
    EXPECT_EQ(Object(run), expected);
}

}  // namespace
