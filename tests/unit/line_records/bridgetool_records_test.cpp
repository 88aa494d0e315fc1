// bridgetool records on a line database: the figures in text and JSON, serials that passed twice,
// and an unreachable database reported without its connection string; bridgetool serial, a
// person's release of a serial or its mark as passed.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bridgetool/tool.h"
#include "platform/os/record_file.h"
#include "platform/os/scsi_port.h"
#include "platform/os/station.h"
#include "platform/os/steady_clock.h"
#include "records/line_database.h"
#include "records/unit_record.h"
#include "test_records.h"
#include "test_server.h"

namespace {

using line_test::Narrow;

// Runs bridgetool's records and serial commands inside the test process and compares exit codes
// and text. RunTool hands the command string streams and returns what it wrote. LineView gives
// each test a fresh database with five delivered runs; a test may add records or claims over a
// connection of its own, while the tool gets only the connection string. The LineViewUsage tests
// use arguments that are refused with exit 2, so they need no database.
struct ToolRun {
    // No test expects -1, so a run that never set its exit code cannot pass.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The records command touches no drive: the context's port and clock stay unused.
ToolRun RunTool(const std::vector<std::string>& args) {
    // String streams cannot be copied, so the context refers to these two. They are declared
    // before it and read only after the command has returned.
    std::ostringstream out, err;
    ToolContext context{os::PhysicalDrivePort(), out, err, false, os::SystemSteadyClock(),
                        [](unsigned) { return false; }, [] {}, [] { return std::uint64_t{0}; }};
    ToolRun run;
    run.exitCode = RunBridgeTool(args, context);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// The connection made in SetUp ends with it. Each test opens another one if it needs to write, so
// the tool reads what was really stored.
class LineView : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts from a new database, because the expected figures are totals: a single
        // record left by another test would change them.
        database_ = line_test::FreshDatabase(line_test::FixtureServer(), "line_view_test");
        std::wstring error;
        const std::unique_ptr<records::LineDatabase> line = records::LineDatabase::Connect(database_, {}, error);
        ASSERT_TRUE(line) << Narrow(error);
        // Ids of the test's own, so that a report that names a record can be checked.
        const std::vector<records::UnitRecord> runs = Runs();
        // The ids run from "run-1" to "run-5" in the order of Runs(). The conflict test relies on
        // this when it expects "run-2" for serial A2.
        for (std::size_t i = 0; i < runs.size(); ++i)
            ASSERT_EQ(line->Deliver({L"run-" + std::to_wstring(i + 1), runs[i], {}}).outcome,
                      records::DeliveryOutcome::kDelivered);
    }

    static std::vector<records::UnitRecord> Runs() {
        using line_test::MakeRecord;
        // Fields left out take the defaults of MakeRecord, which the expected figures show as
        // PASS, station LINE-1 and program Tessaro. The last run passed without a serial, so three
        // runs pass but only two serials do. LINE-1 has the speeds 30, 20 and 10, and the others
        // have none. A change here has to be carried into the figures of the tests below. The
        // named fields must stay in the order of their declaration, as C++ demands.
        return {
            MakeRecord({.time = L"2026-11-30T17:00:00+01:00", .serial = L"A1", .write = L"30.0", .read = L"30.0"}),
            MakeRecord({.time = L"2026-12-01T08:00:00+01:00", .serial = L"A2", .write = L"20.0", .read = L"20.0"}),
            MakeRecord({.time = L"2026-12-01T09:00:00+01:00", .serial = L"A3", .verdict = L"FAIL", .write = L"10.0",
                        .read = L"10.0", .reason = L"Write/Read ERROR!"}),
            MakeRecord({.time = L"2026-12-01T09:30:00+01:00", .station = L"LINE-2", .serial = L"B1", .verdict = L"FAIL",
                        .reason = L"=\"Tag\" \u00e9"}),
            MakeRecord({.time = L"2026-12-02T10:00:00+01:00", .station = L"FLASH-1", .program = L"Flammo 1.0.0.1",
                        .serial = L""}),
        };
    }

    // The tool takes its arguments as narrow strings, while the database class takes wide ones.
    std::string Database() const { return Narrow(database_); }

    // The connection string of this test's database, set in SetUp and used both by the tool and by
    // the tests' own connections.
    std::wstring database_;
};

TEST_F(LineView, FiguresAsJson) {
    const ToolRun run = RunTool({"records", "--database", Database(), "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"command\":\"records\",\"source\":\"database\",\"runs\":5,\"pass\":3,\"fail\":2,\"serials_passed\":2,"
              "\"programs\":[{\"program\":\"Flammo\",\"runs\":1,\"pass\":1,\"fail\":0},"
              "{\"program\":\"Tessaro\",\"runs\":4,\"pass\":2,\"fail\":2}],"
              "\"failure_reasons\":[{\"reason\":\"=\\\"Tag\\\" \xc3\xa9\",\"count\":1},"
              "{\"reason\":\"Write/Read ERROR!\",\"count\":1}],"
              "\"stations\":[{\"station\":\"FLASH-1\",\"runs\":1,\"write_mbps_median\":null,\"read_mbps_median\":null},"
              "{\"station\":\"LINE-1\",\"runs\":3,\"write_mbps_median\":20.0,\"read_mbps_median\":20.0},"
              "{\"station\":\"LINE-2\",\"runs\":1,\"write_mbps_median\":null,\"read_mbps_median\":null}],"
              "\"exit_code\":0}\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(LineView, FiguresAsTextSinceADate) {
    const ToolRun run = RunTool({"records", "--database", Database(), "--since", "2026-12-01"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The given day itself counts: the run of 2026-12-01 at 08:00 is in, the one of 2026-11-30 is
    // out. LINE-1 keeps the speeds 20 and 10, and the median of an even count is their mean, 15.0.
    // Of the two passes one has no serial, hence one serial passed.
    EXPECT_EQ(run.out,
              "source: database, since 2026-12-01\n"
              "records: 4 runs (PASS 2, FAIL 2), serials passed 1\n"
              "program Flammo: 1 runs (PASS 1, FAIL 0)\n"
              "program Tessaro: 3 runs (PASS 1, FAIL 2)\n"
              "failure reasons:\n"
              "  1  =\"Tag\" \xc3\xa9\n"
              "  1  Write/Read ERROR!\n"
              "station FLASH-1: 1 runs, median write -, median read -\n"
              "station LINE-1: 2 runs, median write 15.0 MB/s, median read 15.0 MB/s\n"
              "station LINE-2: 1 runs, median write -, median read -\n");
}

// The same records in a station's results.csv (two of them still waiting in its pending file, as
// while a spreadsheet held results.csv) give the same figures as the database, in text and JSON.
TEST_F(LineView, AStationsFileGivesTheSameFiguresAsTheDatabase) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder. What an
    // earlier process with the same id left is removed next, since records are appended and old
    // ones would be counted too.
    const fs::path folder = fs::temp_directory_path() / ("bs-line-view-csv-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::wstring results = (folder / "results.csv").wstring();
    const std::vector<records::UnitRecord> runs = Runs();
    // With five records the refusal is set at i = 3 and stays in force, so the first three go to
    // results.csv and the last two to the pending file. The tool has to read both files to reach
    // the database's figures.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // The last two wait: results.csv is held while they are appended.
        if (i == runs.size() - 2)
            os::SetRecordOpenRefusal([results](const std::wstring& name) { return name == results; });
        std::wstring reason;
        EXPECT_EQ(records::AppendUnitRecord(results, runs[i], reason),
                  i < runs.size() - 2 ? records::RecordPlace::kFile : records::RecordPlace::kPending);
    }
    // The refusal is set for the whole process and outlasts the loop, so it is taken off before
    // the tool runs and before any later test.
    os::SetRecordOpenRefusal(nullptr);
    // Changes the first occurrence only and returns a text without one as it is. If the database
    // output lacks its source label, the comparison below then fails instead of throwing.
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // "--json" has to be the last option in a set, because the check below looks only at the end
    // of the list to know which form to expect.
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {}, {"--json"}, {"--since", "2026-12-01"}, {"--since", "2026-12-01", "--json"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        std::vector<std::string> fromDatabase = {"records", "--database", Database()};
        std::vector<std::string> fromFile = {"records", "--csv", (folder / "results.csv").string()};
        fromDatabase.insert(fromDatabase.end(), options.begin(), options.end());
        fromFile.insert(fromFile.end(), options.begin(), options.end());
        const ToolRun database = RunTool(fromDatabase);
        const ToolRun file = RunTool(fromFile);
        EXPECT_EQ(database.exitCode, 0) << database.err;
        EXPECT_EQ(file.exitCode, 0) << file.err;
        const bool json = !options.empty() && options.back() == "--json";
        // The source label is the one difference allowed; every other byte must be the same from
        // both sources.
        EXPECT_EQ(file.out, json ? replaced(database.out, "\"source\":\"database\"", "\"source\":\"csv\"")
                                 : replaced(database.out, "source: database", "source: csv"));
        // Two outputs without any figures could also be equal, so one figure line has to be there.
        EXPECT_NE(file.out.find(json ? "\"runs\":" : "records: "), std::string::npos);
    }
    // A file that is not there is a failure of its own, exit 3.
    const ToolRun missing = RunTool({"records", "--csv", (folder / "none.csv").string()});
    EXPECT_EQ(missing.exitCode, 3);
    // Finding the text at position 0, with the search limited to that position, is a test for how
    // the message starts; the rest of it is left open.
    EXPECT_EQ(missing.err.rfind("bridgetool: cannot read the record file: ", 0), 0u) << missing.err;
    // A pipe, as the file or as its pending file, is refused at once: nothing waits for a writer.
    const fs::path pipe = folder / "pipe.csv";
    const fs::path pendingPipe = folder / "results.pending.csv";
    // The pending file still holds the two waiting records, and mkfifo fails on a name that is
    // taken.
    fs::remove(pendingPipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(pendingPipe.c_str(), 0600), 0);
    // The first path is itself a pipe. The second is a regular file whose pending file is the
    // pipe, and it has to be refused too. An ordinary open of a pipe for reading waits until
    // someone opens it for writing, so without the check this test would hang.
    for (const fs::path& file : {pipe, folder / "results.csv"}) {
        const ToolRun run = RunTool({"records", "--csv", file.string()});
        EXPECT_EQ(run.exitCode, 3);
        // The message names the file given on the command line, also when its pending file is the
        // cause.
        EXPECT_EQ(run.err, "bridgetool: cannot read the record file: " + file.string() +
                               " (or its pending file) is not a regular file or cannot be read\n");
    }
    fs::remove_all(folder);
}

TEST_F(LineView, AnUnreachableDatabaseIsExit3WithoutTheConnectionString) {
    // Port 1 stands for a server that does not answer. The password is a word that occurs nowhere
    // else, so finding it in the output means that the connection string got out.
    const std::string unreachable = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=x;PWD=Hunter2secret";
    for (const bool json : {false, true}) {
        std::vector<std::string> args = {"records", "--database", unreachable};
        if (json) args.push_back("--json");
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.err.rfind("bridgetool: cannot read the record database: ", 0), 0u) << run.err;
        // Leaving the connection string out must not leave the message empty: it still has to say
        // which port failed.
        EXPECT_NE(run.err.find("port 1 failed"), std::string::npos) << run.err;
        // Both streams are searched, as a message can end up in the JSON on standard output as
        // well as on standard error.
        for (const std::string& output : {run.out, run.err}) {
            EXPECT_EQ(output.find("Hunter2secret"), std::string::npos) << output;
            EXPECT_EQ(output.find("Driver="), std::string::npos) << output;
        }
    }
}

// A PASS for a serial that passed at another station (a waiting record delivered late): named in
// both forms, exit 1; the figures stay as they are.
TEST_F(LineView, SerialsThatPassedTwiceAreReportedAsConflicts) {
    std::wstring error;
    const std::unique_ptr<records::LineDatabase> line = records::LineDatabase::Connect(database_, {}, error);
    ASSERT_TRUE(line) << Narrow(error);
    // The serial is given in small letters, yet it counts as the A2 that passed at LINE-1 and is
    // reported in capitals. Deliver accepts the record all the same, so the clash shows only in
    // the report.
    const records::UnitRecord late = line_test::MakeRecord(
        {.time = L"2026-12-03T07:00:00+01:00", .station = L"LINE-2", .serial = L"a2", .write = L"20.0", .read = L"20.0"});
    ASSERT_EQ(line->Deliver({L"20261203070000-late", late, {}}).outcome, records::DeliveryOutcome::kDelivered);

    const ToolRun text = RunTool({"records", "--database", Database(), "--since", "2026-12-03"});
    EXPECT_EQ(text.exitCode, 1) << text.err;
    // The first pass, of 2026-12-01, lies before the date asked for. It is left out of the
    // figures, which count one run, but the conflict line names it, since a second pass means
    // little without the first.
    EXPECT_EQ(text.out,
              "source: database, since 2026-12-03\n"
              "records: 1 runs (PASS 1, FAIL 0), serials passed 1\n"
              "program Tessaro: 1 runs (PASS 1, FAIL 0)\n"
              "station LINE-2: 1 runs, median write 20.0 MB/s, median read 20.0 MB/s\n"
              "conflict: serial A2 (6b2d:7206) passed 2 times: LINE-1 2026-12-01T08:00:00+01:00, "
              "LINE-2 2026-12-03T07:00:00+01:00\n");
    EXPECT_EQ(text.err, "bridgetool: 1 serial numbers passed more than once\n");

    const ToolRun json = RunTool({"records", "--database", Database(), "--json"});
    EXPECT_EQ(json.exitCode, 1);
    const std::size_t at = json.out.find("\"conflicts\":");
    ASSERT_NE(at, std::string::npos) << json.out;
    // Compared from the conflicts to the end, because the figures before them have a test of their
    // own. The record ids tell which two records clash, and the error text stands in the JSON too.
    EXPECT_EQ(json.out.substr(at), "\"conflicts\":[{\"vid\":\"6b2d\",\"pid\":\"7206\",\"serial\":\"A2\",\"passes\":["
                                   "{\"station\":\"LINE-1\",\"time\":\"2026-12-01T08:00:00+01:00\",\"record_id\":\"run-2\"},{\"station\":\"LINE-2\",\"time\":\"2026-12-03T07:00:00+01:00\","
                                       "\"record_id\":\"20261203070000-late\"}]}],"
                                       "\"exit_code\":1,\"error\":\"1 serial numbers passed more than once\"}\n");
}

// bridgetool serial on a written claim (a unit that failed after its serial was written): released
// or marked passed, recorded with this computer's name and the reason.
TEST_F(LineView, SerialReleasesAWrittenClaimOrMarksItPassed) {
    std::wstring error;
    const std::unique_ptr<records::LineDatabase> line = records::LineDatabase::Connect(database_, {}, error);
    ASSERT_TRUE(line) << Narrow(error);
    const records::UnitKey unit{0x6b2d, 0x7206, L"00000000C0DE"};
    // Takes the unit through both steps a station makes, the claim and then the mark that the
    // serial was written. The claim succeeds only while nobody holds the serial, so whatever the
    // step before left behind has to be gone when this is called.
    const auto writtenClaim = [&] {
        const records::ClaimResult claim = line->Claim(unit, L"LINE-1");
        EXPECT_EQ(claim.outcome, records::ClaimOutcome::kClaimed);
        std::wstring why;
        EXPECT_TRUE(line->MarkWritten(claim.claim, why)) << Narrow(why);
    };
    // Sorted by time of decision, so the rows can be compared in the order in which the commands
    // ran.
    const auto decisions = [&] {
        return line_test::QueryTexts(database_, "SELECT decision, station, reason, claim_station, claim_state "
                                                "FROM claim_decisions ORDER BY decided_at");
    };
    writtenClaim();
    // VID and PID are accepted in capitals or with "0x", and the serial in small letters. The
    // output shows them in one form: 6b2d, 7206 and 00000000C0DE.
    const ToolRun release = RunTool({"serial", "--database", Database(), "--vid", "6B2D", "--pid", "0x7206", "--serial",
                                     "00000000c0de", "--release", "--reason", "unit scrapped", "--json"});
    EXPECT_EQ(release.exitCode, 0) << release.err;
    const std::string prefix = "{\"command\":\"serial\",\"vid\":\"6b2d\",\"pid\":\"7206\",\"serial\":\"00000000C0DE\",";
    // The time after "since" differs from run to run, so the output is compared up to it here and
    // by its last 17 characters, the line end included, below.
    EXPECT_EQ(release.out.rfind(prefix + "\"decision\":\"released\",\"claim\":{\"station\":\"LINE-1\",\"state\":\"written\","
                                         "\"since\":\"",
                                0),
              0u)
        << release.out;
    EXPECT_EQ(release.out.substr(release.out.size() - 17), "},\"exit_code\":0}\n") << release.out;
    EXPECT_TRUE(line_test::QueryTexts(database_, "SELECT station FROM unit_claims").empty());
    // A released serial is free again, also for a station other than the one that held it.
    EXPECT_EQ(line->Claim(unit, L"LINE-2").outcome, records::ClaimOutcome::kClaimed);
    // Removes the claim LINE-2 has just made, or the next writtenClaim could not claim the serial
    // for LINE-1. RETURNING gives the DELETE a result as a SELECT has, so it can go through
    // QueryTexts.
    line_test::QueryTexts(database_, "DELETE FROM unit_claims RETURNING vid");

    writtenClaim();
    const ToolRun passed = RunTool({"serial", "--database", Database(), "--vid", "6b2d", "--pid", "7206", "--serial",
                                    "00000000C0DE", "--mark-passed", "--reason", "passed; record lost"});
    EXPECT_EQ(passed.exitCode, 0) << passed.err;
    EXPECT_EQ(passed.out.rfind("serial 00000000C0DE (6b2d:7206) passed: it was written at station LINE-1 since ", 0),
              0u)
        << passed.out;
    // Marked as passed, the serial is closed to other stations: a new claim gets kPassed and not
    // kClaimed.
    EXPECT_EQ(line->Claim(unit, L"LINE-2").outcome, records::ClaimOutcome::kPassed);
    // The second column is the computer on which the decision was made, the fourth the station
    // that held the claim.
    EXPECT_EQ(decisions(), (std::vector<std::vector<std::wstring>>{
                               {L"released", os::ComputerName(), L"unit scrapped", L"LINE-1", L"written"},
                               {L"passed", os::ComputerName(), L"passed; record lost", L"LINE-1", L"written"}}));

    // A passed serial, and one nobody holds: a check that failed, nothing recorded.
    struct Case {
        const char* serial;
        const char* error;
    };
    // The first message ends with a time, so only its start is given. Both cases leave standard
    // output empty, and the reason for the refusal goes to standard error.
    for (const Case& c : {Case{"00000000C0DE", "bridgetool: serial 00000000C0DE (6b2d:7206) passed at station LINE-1 on "},
                          Case{"ABC", "bridgetool: serial ABC (6b2d:7206): no station holds it; nothing changed\n"}}) {
        const ToolRun refused = RunTool({"serial", "--database", Database(), "--vid", "6b2d", "--pid", "7206",
                                         "--serial", c.serial, "--release", "--reason", "again"});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err.rfind(c.error, 0), 0u) << refused.err;
    }
    // Still the two decisions from before: the refused commands recorded nothing.
    EXPECT_EQ(decisions().size(), 2u);
}

TEST(LineViewUsage, ASerialDecisionNeedsTheUnitOneDecisionAndAReason) {
    // The valid part shared by all cases. "DSN=line" only has to be present, as a usage error ends
    // the command with exit 2 and not with the 3 of a failed connection.
    const std::vector<std::string> unit = {"serial", "--database", "DSN=line", "--vid", "6b2d", "--pid", "7206"};
    struct Case {
        std::vector<std::string> more;
        // A part of the message, looked for anywhere in it.
        const char* error;
    };
    // A reason of one blank counts as no reason. "C0DEG" has a letter that is no hexadecimal
    // digit, and "1234567890ABC" has 13 digits, one more than allowed.
    const Case cases[] = {
        {{"--serial", "C0DE", "--release"}, "--reason is required"},
        {{"--serial", "C0DE", "--reason", "x"}, "serial: --release or --mark-passed is required"},
        {{"--serial", "C0DE", "--release", "--mark-passed", "--reason", "x"}, "excludes"},
        {{"--serial", "C0DE", "--release", "--reason", " "}, "the reason is some words on why"},
        {{"--serial", "C0DEG", "--release", "--reason", "x"}, "the serial number is 1 to 12 hexadecimal digits"},
        {{"--serial", "1234567890ABC", "--release", "--reason", "x"}, "the serial number is 1 to 12 hexadecimal digits"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = unit;
        args.insert(args.end(), c.more.begin(), c.more.end());
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(args);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
    // One digit short, the value zero, a letter that is no hexadecimal digit, and five digits
    // after the "0x".
    for (const char* vid : {"6b2", "0000", "6b2g", "0x6b2d0"}) {
        const ToolRun run = RunTool({"serial", "--database", "DSN=line", "--vid", vid, "--pid", "7206", "--serial", "C0DE",
                                     "--release", "--reason", "x"});
        EXPECT_EQ(run.exitCode, 2) << vid;
        EXPECT_NE(run.err.find("a VID or PID is four hexadecimal digits, not 0000"), std::string::npos) << run.err;
    }
}

TEST(LineViewUsage, ADateOrADatabaseMissingIsAUsageError) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // "2026-12-32" has the right shape, so the day itself is checked too. The last case is a
    // connection string broken at a blank, whose second half arrives as an argument of its own:
    // the message may name it, but with the password as "***".
    const Case cases[] = {
        {{"records"}, "records: --database or --csv is required"},
        {{"records", "--database", "DSN=line", "--csv", "results.csv"}, "excludes"},
        {{"records", "--database", "DSN=line", "--since", "2026-12-32"}, "the date is written YYYY-MM-DD"},
        {{"records", "--database", "DSN=line", "PWD=Hunter2secret"}, "PWD=***"},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Hunter2secret"), std::string::npos) << run.err;
    }
}

}  // namespace
