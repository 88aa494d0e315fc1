// bridgetool --json: one object on standard output per command, with the fields the README
// documents, in that order, and the exit code and error inside it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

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

// Texts that reach the JSON without being UTF-8 (an identify text given in another encoding, as
// Windows hands arguments over in the ANSI code page): each byte that is not UTF-8 becomes U+FFFD,
// and the document is still one object. The error line keeps the bytes as they came.
TEST_F(BridgeToolJson, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const ToolRun run = Run({"list", "--json", "--identify", "b\xE9\xFF"});
    EXPECT_EQ(run.exitCode, 3);
    const std::string replaced = "b\xEF\xBF\xBD\xEF\xBF\xBD";
    EXPECT_EQ(run.out, "{\"command\":\"list\",\"identify\":\"" + replaced +
                           "\",\"drives\":[],\"exit_code\":3,\"error\":\"no enclosure found (no drive answers INQUIRY "
                           "with the identify text \\\"" + replaced + "\\\")\"}\n");
    EXPECT_EQ(run.err, "bridgetool: no enclosure found (no drive answers INQUIRY with the identify text \"b\xE9\xFF\")\n");
}

// A script that parses standard output gets one object for a wrong command line too.
TEST_F(BridgeToolJson, UsageErrorsAreOneObjectWithExitCode2) {
    struct Case {
        std::vector<std::string> args;
        Json command;
        std::string error;
    };
    const std::string hint = " (bridgetool --help lists the commands and options)";
    const Case cases[] = {
        {{"disk-test", "--size", "1", "--seed", "18446744073709551616", "--json"}, "disk-test",
         "--seed: the seed is a whole number from 0 to 2^64 - 1"},
        {{"--json", "capacity", "--watch"}, "capacity", "The following argument was not expected: --watch"},
        {{"--json", "frob"}, nullptr, "unknown command \"frob\""},
        {{"--json"}, nullptr, "no command given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const ToolRun run = Run(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(Object(run), (Json{{"command", c.command}, {"exit_code", 2}, {"error", c.error + hint}}));
        EXPECT_EQ(run.err, "bridgetool: " + c.error + hint + "\n");
    }
}

// What the commands did not expect ends the run with one line and exit code 3, never with an
// exception out of the program (which ends it with "terminate called" and a signal).
TEST_F(BridgeToolJson, AnUnexpectedErrorEndsWithOneLineAndExitCode3) {
    defaultSeed_ = []() -> std::uint64_t { throw std::runtime_error("no clock"); };
    const ToolRun run = Run({"disk-test", "--size", "1", "--json", "--quiet"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "bridgetool: stopped by an unexpected error: no clock\n");
}

// A standard output that takes nothing (a full disk, a reader that went away): the result is lost,
// so the run is no success, whatever the command found.
class RefusingBuffer final : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST_F(BridgeToolJson, AResultThatCannotBeWrittenIsExitCode3) {
    RefusingBuffer refusing;
    std::ostream full(&refusing);
    out_ = &full;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"capacity", "--json"}, {"capacity"}, {"--help"}, {"list", "--json", "--drive", "0"}}) {
        SCOPED_TRACE(args.front());
        full.clear();
        const ToolRun run = Run(args);
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.err, "bridgetool: the result could not be written to standard output\n");
    }

    // A watch whose reader has gone ends at its first line, without waiting for the next change.
    full.clear();
    const ToolRun watch = Run({"read-tag", "--watch"}, [](int waits) { return waits < 3; });
    EXPECT_EQ(watch.exitCode, 3);
    EXPECT_EQ(watch.waits, 0);
    EXPECT_EQ(watch.err, "bridgetool: the result could not be written to standard output\n");
}

}  // namespace
