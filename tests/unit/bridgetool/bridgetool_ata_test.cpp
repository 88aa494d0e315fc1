// bridgetool identify and smart on emulated enclosures: the decoded fields in text and JSON, the
// attribute table, and the exit code of each verdict, the bridge without ATA pass-through among
// them.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridgetool_fixture.h"
#include "emulator/state.h"

namespace {

using Json = nlohmann::ordered_json;
using bridgetool_test::BridgeToolFixture;
using bridgetool_test::ToolRun;

// Adds one helper to the shared fixture: a test first calls Create to put an emulated enclosure
// with known ATA strings into root_, then runs bridgetool on it through Run and checks the output.
class BridgeToolAta : public BridgeToolFixture {
protected:
    // The change runs after the defaults are set and before the enclosure is created, so a test
    // can override a default or add a fault and still have it take effect.
    void Create(const std::function<void(emu::Settings&)>& change = {}) {
        emu::Settings s;
        // 32 MiB is 33554432 bytes, or 65536 sectors of 512, the figures IdentifyJson expects.
        s.capacity = 32ull << 20;
        s.ata.model = "ST4000DM004-2CV104";
        s.ata.serial = "ZFN0ABCD";
        s.ata.firmware = "0001";
        // The default argument is an empty std::function, and calling one throws
        // std::bad_function_call, hence the test before the call.
        if (change) change(s);
        root_.CreateEnclosure("unit", s);
    }
};

TEST_F(BridgeToolAta, IdentifyJson) {
    Create();
    const ToolRun run = Run({"identify", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Json object = Json::parse(run.out);
    // The wwn is pinned by its length and its first seven digits, not by its whole value.
    const std::string wwn = object["wwn"];
    EXPECT_EQ(wwn.size(), 16u);
    EXPECT_EQ(wwn.substr(0, 7), "50014ee");
    // The field has to go before the comparison below, which covers the whole object and would
    // fail on a key that expected does not list.
    object.erase("wwn");
    const Json expected = {{"command", "identify"},
                           {"drive", {{"slot", 0}, {"number", 0}, {"name", "enclosure unit"}}},
                           {"ata_pass_through", 16},
                           {"model", "ST4000DM004-2CV104"},
                           {"serial", "ZFN0ABCD"},
                           {"firmware", "0001"},
                           {"lba48", true},
                           {"sectors", 65536},
                           {"logical_sector_bytes", 512},
                           {"physical_sector_bytes", 4096},
                           {"capacity_bytes", 33554432},
                           {"sata_generation_supported", 3},
                           {"sata_generation_negotiated", 3},
                           {"rotation_rate", 7200},
                           {"smart_supported", true},
                           {"smart_enabled", true},
                           {"identify_checksum", "good"},
                           {"verdict", "good"},
                           {"findings", Json::array()},
                           {"exit_code", 0}};
    // ordered_json keeps its keys in insertion order and compares them in that order, so this pins
    // the sequence of the fields as well as their values.
    EXPECT_EQ(object, expected);
}

TEST_F(BridgeToolAta, SmartTextShowsTheTableWithThresholdsAndRawValues) {
    // The largest 48-bit raw value shows that no bits are lost on the way to the table: cut to 32
    // bits it would print as 4294967295.
    Create([](emu::Settings& s) { s.ata.crcErrors = 281474976710655ull; });   // 2^48 - 1
    const ToolRun run = Run({"smart"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("  serial number      ZFN0ABCD\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("SMART overall status: good\n"), std::string::npos);
    // The flags decide the type column: bit 0 is set in 0x0033, so the attribute is pre-fail, and
    // clear in 0x003e of attribute 199 below, so that one is advisory. Searching for the line with
    // its spaces and newline pins the column widths too.
    EXPECT_NE(run.out.find("  5  Reallocated_Sector_Ct    0x0033    100   100     36  pre-fail  0\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("199  UDMA_CRC_Error_Count     0x003e    200   200      0  advisory  281474976710655\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("verdict: good\n"), std::string::npos);
}

TEST_F(BridgeToolAta, ExitCodesOfTheVerdicts) {
    // The exit code groups the verdicts: 0 for good, 1 for failing and untrusted, 3 for a device
    // error and 4 for a bridge without pass-through.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(emu::Settings&)> change;
        int exitCode;
        const char* verdict;   // "verdict" in the JSON
        // An empty text means that no error is expected.
        const char* error;   // the line on standard error, after "bridgetool: drive 0 (enclosure unit): "
    } cases[] = {
        {"overall status failing", {"smart"}, [](emu::Settings& s) { s.ata.Set(emu::AtaFault::FailingStatus, true); }, 1,
         "failing", "SMART overall status: threshold exceeded (the disk predicts its failure)"},
        {"a pre-failure attribute at its threshold", {"smart"},
         [](emu::Settings& s) { s.ata.Set(emu::AtaFault::FailingAttribute, true); }, 1, "failing",
         "SMART attribute 5 Reallocated_Sector_Ct: value 36 at or below its threshold 36"},
        {"identify does not read SMART", {"identify"},
         [](emu::Settings& s) { s.ata.Set(emu::AtaFault::FailingStatus, true); }, 0, "good", ""},
        {"no ATA pass-through: identify", {"identify"},
         [](emu::Settings& s) { s.ata.Set(emu::AtaFault::NoPassThrough, true); }, 4, "no-ata-pass-through",
         "no ATA pass-through: the bridge refuses ATA PASS-THROUGH (16) and (12)"},
        {"no ATA pass-through: smart", {"smart"},
         [](emu::Settings& s) { s.ata.Set(emu::AtaFault::NoPassThrough, true); }, 4, "no-ata-pass-through",
         "no ATA pass-through: the bridge refuses ATA PASS-THROUGH (16) and (12)"},
        {"SMART disabled", {"smart"}, [](emu::Settings& s) { s.ata.smart = emu::AtaSmart::Disabled; }, 1, "untrusted",
         "SMART is disabled on the disk: its health cannot be read"},
        {"the disk larger than the bridge reports", {"identify"},
         [](emu::Settings& s) { s.ata.capacity = 64ull << 20; }, 1, "untrusted",
         "the disk has 67108864 bytes (131072 sectors of 512), the bridge reports 33554432"},
        {"the device fails every command", {"smart"}, [](emu::Settings& s) { s.Set(emu::Fault::ScsiFail, true); }, 3,
         "device-error", "IDENTIFY DEVICE failed: system error 31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Being local to the loop body, the root is destroyed before the next case creates its own
        // enclosure called "unit".
        emu::testing::TempRoot root;   // a fresh root for each case
        // Create is not used here because it writes to the fixture's root_. The model, serial and
        // firmware therefore keep the emulator's defaults.
        emu::Settings s;
        s.capacity = 32ull << 20;
        c.change(s);
        root.CreateEnclosure("unit", s);
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        args.push_back("--drive");
        // Naming the drive skips the search by identify text, which needs an answer to INQUIRY and
        // so could not find the device that fails every command.
        args.push_back("0");
        const ToolRun run = Run(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        const Json object = Json::parse(run.out);
        EXPECT_EQ(object["verdict"], c.verdict);
        // The same text must appear twice: in the JSON without the program's name, and on standard
        // error with the name in front and a newline at the end.
        if (*c.error != 0) {
            EXPECT_EQ(object["error"], std::string("drive 0 (enclosure unit): ") + c.error);
            EXPECT_EQ(run.err, std::string("bridgetool: drive 0 (enclosure unit): ") + c.error + "\n");
        } else if (c.exitCode == 0) {
            // contains looks for the key without needing it to exist, unlike operator[] on a const
            // object.
            EXPECT_FALSE(object.contains("error"));
        }
    }
}

}  // namespace
