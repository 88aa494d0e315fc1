// bridgetool records on a line database: the figures in text and JSON, and an unreachable
// database reported without its connection string.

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
#include "platform/os/steady_clock.h"
#include "records/line_database.h"
#include "records/unit_record.h"
#include "test_records.h"
#include "test_server.h"

namespace {

using line_test::Narrow;

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The records command touches no drive: the context's port and clock stay unused.
ToolRun RunTool(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    ToolContext context{os::PhysicalDrivePort(), out, err, false, os::SystemSteadyClock(),
                        [](unsigned) { return false; }, [] {}, [] { return std::uint64_t{0}; }};
    ToolRun run;
    run.exitCode = RunBridgeTool(args, context);
    run.out = out.str();
    run.err = err.str();
    return run;
}

class LineView : public ::testing::Test {
protected:
    void SetUp() override {
        database_ = line_test::FreshDatabase(line_test::FixtureServer(), "line_view_test");
        std::wstring error;
        const std::unique_ptr<records::LineDatabase> line = records::LineDatabase::Connect(database_, {}, error);
        ASSERT_TRUE(line) << Narrow(error);
        for (const records::UnitRecord& r : Runs())
            ASSERT_EQ(line->Deliver({records::NewRecordId(r), r, {}}).outcome, records::DeliveryOutcome::kDelivered);
    }

    static std::vector<records::UnitRecord> Runs() {
        using line_test::MakeRecord;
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

    std::string Database() const { return Narrow(database_); }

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
    const fs::path folder = fs::temp_directory_path() / ("bs-line-view-csv-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::wstring results = (folder / "results.csv").wstring();
    const std::vector<records::UnitRecord> runs = Runs();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // The last two wait: results.csv is held while they are appended.
        if (i == runs.size() - 2)
            os::SetRecordOpenRefusal([results](const std::wstring& name) { return name == results; });
        std::wstring reason;
        EXPECT_EQ(records::AppendUnitRecord(results, runs[i], reason),
                  i < runs.size() - 2 ? records::RecordPlace::kFile : records::RecordPlace::kPending);
    }
    os::SetRecordOpenRefusal(nullptr);
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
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
        EXPECT_EQ(file.out, json ? replaced(database.out, "\"source\":\"database\"", "\"source\":\"csv\"")
                                 : replaced(database.out, "source: database", "source: csv"));
        EXPECT_NE(file.out.find(json ? "\"runs\":" : "records: "), std::string::npos);
    }
    // A file that is not there is a failure of its own, exit 3.
    const ToolRun missing = RunTool({"records", "--csv", (folder / "none.csv").string()});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.err.rfind("bridgetool: cannot read the record file: ", 0), 0u) << missing.err;
    // A pipe, as the file or as its pending file, is refused at once: nothing waits for a writer.
    const fs::path pipe = folder / "pipe.csv";
    const fs::path pendingPipe = folder / "results.pending.csv";
    fs::remove(pendingPipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(pendingPipe.c_str(), 0600), 0);
    for (const fs::path& file : {pipe, folder / "results.csv"}) {
        const ToolRun run = RunTool({"records", "--csv", file.string()});
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.err, "bridgetool: cannot read the record file: " + file.string() +
                               " (or its pending file) is not a regular file or cannot be read\n");
    }
    fs::remove_all(folder);
}

TEST_F(LineView, AnUnreachableDatabaseIsExit3WithoutTheConnectionString) {
    const std::string unreachable = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=x;PWD=Hunter2secret";
    for (const bool json : {false, true}) {
        std::vector<std::string> args = {"records", "--database", unreachable};
        if (json) args.push_back("--json");
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.err.rfind("bridgetool: cannot read the record database: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("port 1 failed"), std::string::npos) << run.err;
        for (const std::string& output : {run.out, run.err}) {
            EXPECT_EQ(output.find("Hunter2secret"), std::string::npos) << output;
            EXPECT_EQ(output.find("Driver="), std::string::npos) << output;
        }
    }
}

TEST(LineViewUsage, ADateOrADatabaseMissingIsAUsageError) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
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
