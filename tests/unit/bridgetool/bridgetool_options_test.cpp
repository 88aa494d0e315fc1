// bridgetool's command line: what each command takes, and the one line (exit code 2) for each
// kind of wrong argument.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridgetool/options.h"
#include "bridgetool_fixture.h"

namespace {

using Args = std::vector<std::string>;

// The parser is called directly here, with no device behind it. Each block asserts the kind before
// it reads the options, and on a mismatch p.text is printed as the reason.
TEST(BridgeToolOptions, EachCommandWithItsOptions) {
    ParsedCommandLine p = ParseCommandLine({"disk-test", "--size", "2047", "--seed", "0x10", "--quiet", "--drive", "31"});
    ASSERT_EQ(p.kind, ParsedCommandLine::kRun) << p.text;
    EXPECT_EQ(p.options.command, ToolCommand::kDiskTest);
    EXPECT_EQ(p.options.sizeMb, 2047);
    // The seed may be written in hexadecimal: 0x10 is 16.
    EXPECT_EQ(p.options.seed, 16u);
    EXPECT_TRUE(p.options.quiet);
    EXPECT_EQ(p.options.drive, 31u);
    EXPECT_FALSE(p.options.json);

    // The options that go with every command also go before it.
    p = ParseCommandLine({"--json", "--identify", "b716", "read-tag", "--watch"});
    ASSERT_EQ(p.kind, ParsedCommandLine::kRun) << p.text;
    EXPECT_EQ(p.options.command, ToolCommand::kReadTag);
    EXPECT_TRUE(p.options.watch);
    EXPECT_TRUE(p.options.json);
    EXPECT_EQ(p.options.identify, "b716");
    EXPECT_FALSE(p.options.drive);

    p = ParseCommandLine({"capacity"});
    ASSERT_EQ(p.kind, ParsedCommandLine::kRun) << p.text;
    EXPECT_EQ(p.options.command, ToolCommand::kCapacity);
    // Without --identify the text is "b719". The "b716" of the parse before it does not carry
    // over, because p is replaced as a whole.
    EXPECT_EQ(p.options.identify, "b719");
    EXPECT_FALSE(p.options.seed);

    // The whole range of the seed.
    p = ParseCommandLine({"disk-test", "--size", "1", "--seed", "18446744073709551615", "--drive", "0", "--force"});
    ASSERT_EQ(p.kind, ParsedCommandLine::kRun) << p.text;
    // This is 2^64 - 1, the largest seed taken; one more is refused in the SeedBeyond64Bits case.
    EXPECT_EQ(p.options.seed, 18446744073709551615u);
    EXPECT_TRUE(p.options.force);
    EXPECT_EQ(p.command, "disk-test");

    // Help counts as its own kind, not as a run. Only the usage heading is looked for, so the rest
    // of the help text can change freely.
    p = ParseCommandLine({"list", "--help"});
    EXPECT_EQ(p.kind, ParsedCommandLine::kHelp);
    EXPECT_NE(p.text.find("Usage: bridgetool list"), std::string::npos) << p.text;
}

// One wrong command line; line holds just the part of the message that differs between cases,
// without the program name and the closing hint.
struct UsageCase {
    const char* name;
    Args args;
    std::string line;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UsageCase.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

const std::string kHint = " (bridgetool --help lists the commands and options)";
// Each row has a single mistake, so the expected line is unambiguous: the seed rows pass a valid
// --size 1 for that reason. Sizes 0 and 2048 sit just outside the range 1 to 2047. The seed " -3"
// matters because strtoull-like conversions skip the blank and wrap the minus, giving
// 18446744073709551613 instead of an error.
const UsageCase kUsageCases[] = {
    {"NoCommand", {}, "no command given"},
    {"NoCommandAfterAnOption", {"--drive", "2"}, "no command given"},
    {"UnknownCommand", {"frob"}, "unknown command \"frob\""},
    {"SizeMissing", {"disk-test"}, "--size is required"},
    {"SizeZero", {"disk-test", "--size", "0"}, "--size: Value 0 not in range 1 to 2047"},
    {"Size2048", {"disk-test", "--size", "2048"}, "--size: Value 2048 not in range 1 to 2047"},
    {"SizeNegative", {"disk-test", "--size", "-1"}, "--size: Value -1 not in range 1 to 2047"},
    {"SizeNotANumber", {"disk-test", "--size", "x"}, "--size: Value x not in range 1 to 2047"},
    {"SeedNegative", {"disk-test", "--size", "1", "--seed", "-3"}, "--seed: the seed is a whole number from 0 to 2^64 - 1"},
    {"SeedNegativeAfterABlank", {"disk-test", "--size", "1", "--seed", " -3"},
     "--seed: the seed is a whole number from 0 to 2^64 - 1"},
    {"SeedBeyond64Bits", {"disk-test", "--size", "1", "--seed", "18446744073709551616"},
     "--seed: the seed is a whole number from 0 to 2^64 - 1"},
    {"SeedFarBeyond64Bits", {"disk-test", "--size", "1", "--seed", "0x100000000000000000"},
     "--seed: the seed is a whole number from 0 to 2^64 - 1"},
    {"SeedNotANumber", {"disk-test", "--size", "1", "--seed", "7x"}, "--seed: the seed is a whole number from 0 to 2^64 - 1"},
    {"ForceOfAnotherCommand", {"capacity", "--force"}, "The following argument was not expected: --force"},
    {"DriveNegative", {"list", "--drive", "-1"}, "--drive: Value -1 not in range 0 to 9999"},
    {"IdentifyTooLong", {"list", "--identify", "b7190"},
     "--identify: the identify text is 1 to 4 characters (it is compared with INQUIRY bytes 36 to 39)"},
    {"IdentifyEmpty", {"list", "--identify", ""},
     "--identify: the identify text is 1 to 4 characters (it is compared with INQUIRY bytes 36 to 39)"},
    {"DriveAndIdentify", {"list", "--drive", "1", "--identify", "b719"}, "--drive excludes --identify"},
    {"OptionOfAnotherCommand", {"capacity", "--watch"}, "The following argument was not expected: --watch"},
    {"ExtraArgument", {"list", "extra"}, "The following argument was not expected: extra"},
};

class BridgeToolUsage : public bridgetool_test::BridgeToolFixture, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(BridgeToolUsage, OneLineOnStandardErrorAndExitCode2) {
    const UsageCase& c = GetParam();
    // A drive is present, so the error under test cannot be confused with one about a missing
    // device.
    root_.CreateEnclosure("unit");
    const bridgetool_test::ToolRun run = Run(c.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    // The comparison is exact, newline included. SizeMissing, for example, expects "bridgetool:
    // --size is required (bridgetool --help lists the commands and options)" and a line end.
    EXPECT_EQ(run.err, "bridgetool: " + c.line + kHint + "\n");
}

// Every row of the table becomes a test of its own, so a new case needs only a new row.
INSTANTIATE_TEST_SUITE_P(Cases, BridgeToolUsage, ::testing::ValuesIn(kUsageCases),
                         bridgetool_test::CaseName<UsageCase>);

}  // namespace
