// Start Test with the line's record database, against the throw-away PostgreSQL server the test
// fixture starts: the claim before anything is written to the unit, a passed claim and the
// record's row after a pass, a failure that frees the serial, a failure after the serial was
// written that keeps it, a second station refused, the heartbeat, a server that is down, and a
// server gone at the end of a pass.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/sql_connection.h"
#include "platform/os/station.h"
#include "platform/os/steady_clock.h"
#include "records/line_database.h"
#include "records/line_schema.h"
#include "records/results_reader.h"
#include "records/waiting_records.h"
#include "start_test_fixture.h"
#include "test_server.h"

namespace tessaro_test {
namespace {

using line_test::Narrow;

// Nothing listens on port 1; the password must never show.
const std::wstring kUnreachable =
    L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=line;Uid=station;PWD=Hunter2secret";

std::u16string U16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// The settings file of a station on that database.
Bytes StationSettings(const std::wstring& connection) {
    const std::u16string key = u" RecordDatabase\t" + U16(connection);
    return IniBytes({u" [SECT]", key});
}

// A clock that moves on by `step` microseconds at each reading.
class SteppingClock final : public os::SteadyClock {
public:
    explicit SteppingClock(std::uint64_t step) : step_(step) {}
    std::uint64_t NowUs() override { return now_ += step_; }

private:
    std::uint64_t step_;
    std::uint64_t now_ = 0;
};

class LineDatabaseRun : public StartTestFixture {
protected:
    void SetUp() override {
        connection_ = line_test::FreshDatabase(line_test::FixtureServer(), "tessaro_line_test");
        ASSERT_FALSE(connection_.empty());
    }

    // Rows of a query on the test's database, each column as text ("" for NULL).
    std::vector<std::vector<std::wstring>> Rows(const std::string& sql, const std::wstring& connection = L"") {
        return line_test::QueryTexts(connection.empty() ? connection_ : connection, sql);
    }

    std::vector<std::vector<std::wstring>> Claims(const std::wstring& connection = L"") {
        return Rows("SELECT vid, pid, serial_number, station, claim_state FROM unit_claims "
                    "ORDER BY serial_number",
                    connection);
    }

    // unit_records in the order they were received, every column of results.csv.
    std::vector<std::vector<std::wstring>> Records(const std::wstring& connection = L"") {
        return Rows("SELECT " + records::line::RecordColumnList() + " FROM unit_records ORDER BY received_at",
                    connection);
    }

    // The records of a results.csv, through the file's one reader, as the database's columns.
    static std::vector<std::vector<std::wstring>> FileRecords(const fs::path& file) {
        records::RecordScan scan;
        records::ReadResultsRecords(file.wstring(), scan);
        std::vector<std::vector<std::wstring>> rows;
        for (const records::StoredRecord& stored : scan.records) {
            const records::UnitRecord record = records::ToUnitRecord(stored);
            std::vector<std::wstring> row;
            for (const records::line::RecordColumn& column : records::line::kRecordColumns)
                row.push_back(record.*column.field);
            rows.push_back(row);
        }
        return rows;
    }

    // One Start Test of a fresh dialog in the current folder; the log's lines.
    Lines StartTest(const Identity& id = {}) {
        CTessaroDlg dlg;
        ui::headless::Driver d(dlg);
        SetFields(dlg, id);
        EXPECT_TRUE(d.Click(kStartTest));
        return d.Lines(kLog);
    }

    // Takes unit `from` away and attaches a fresh unit `to` in its place.
    void Swap(const std::string& from, const std::string& to) {
        SetAttached(from, false);
        Unit(to);
    }

    std::wstring connection_;
};

const std::vector<std::wstring> kPassedClaim{L"6b2d", L"7206", L"1234567890AB", os::ComputerName(), L"passed"};

TEST_F(LineDatabaseRun, APassLeavesAPassedClaimAndTheRecordAsInResultsCsv) {
    WriteBytes(DefaultFile(), StationSettings(connection_));
    Unit("a");
    EXPECT_EQ(StartTest({.product = L"=SUM(A1)"}), kPassedLines);

    EXPECT_EQ(Claims(), std::vector<std::vector<std::wstring>>{kPassedClaim});
    const auto stored = Records();
    ASSERT_EQ(stored.size(), 1u);
    // Field for field what results.csv holds, with the value as it is: the formula escape is the
    // file's.
    EXPECT_EQ(stored, FileRecords(Work() / "results.csv"));
    EXPECT_EQ(stored[0][7], L"=SUM(A1)");
    EXPECT_EQ(stored[0][14], L"PASS");
    EXPECT_FALSE(fs::exists(Work() / "waiting-records"));
}

// results.csv, the station's own store, takes the record before the line's database does: a
// station that stops (a crash, a power cut) as soon as the database has the record never leaves it
// there only. Seen while the run's end has not reached the window yet.
TEST_F(LineDatabaseRun, ResultsCsvHoldsTheRecordBeforeTheDatabaseDoes) {
    WriteBytes(DefaultFile(), StationSettings(connection_));
    Unit("a");
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, {});
    d.SetWaitForCommands(false);
    ASSERT_TRUE(d.Click(kStartTest));
    // Without pumping the window's messages: only the worker goes on.
    os::SqlError error;
    const std::unique_ptr<os::SqlConnection> look = os::SqlConnect(connection_, {}, error);
    ASSERT_TRUE(look) << Narrow(error.message);
    // The table too is made by the run.
    std::vector<os::SqlRow> rows;
    for (int i = 0; i < 6000; ++i) {
        if (look->Query("SELECT record_id FROM unit_records", {}, rows, error) && !rows.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(rows.size(), 1u);
    const std::vector<std::vector<std::wstring>> stored = Records();
    EXPECT_EQ(FileRecords(Work() / "results.csv"), stored);
    ASSERT_TRUE(d.WaitForCommand());
    EXPECT_EQ(d.Lines(kLog), kPassedLines);
    EXPECT_EQ(FileRecords(Work() / "results.csv"), stored);
}

TEST_F(LineDatabaseRun, AFailureFreesTheSerialForTheNextUnit) {
    WriteBytes(DefaultFile(), StationSettings(connection_));
    Unit("a");
    emu::Enclosure unit = root.Load("a");
    unit.settings().Set(emu::Fault::DiskCorrupt, true);
    ASSERT_TRUE(unit.Save());
    const Lines failed = StartTest();
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.back().rfind(L"====== End Test", 0), 0u);

    EXPECT_TRUE(Claims().empty());
    auto stored = Records();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][14], L"FAIL");
    EXPECT_EQ(stored[0][15], L"Write/Read ERROR!");

    Swap("a", "b");
    EXPECT_EQ(StartTest(), kPassedLines);
    EXPECT_EQ(Claims(), std::vector<std::vector<std::wstring>>{kPassedClaim});
    stored = Records();
    EXPECT_EQ(stored, FileRecords(Work() / "results.csv"));
}

// Clear Record fails after the serial went into the unit's flash: the FAIL keeps the serial taken,
// for this station too, until a person decides (bridgetool serial).
TEST_F(LineDatabaseRun, AFailureAfterTheSerialWasWrittenKeepsIt) {
    WriteBytes(DefaultFile(), StationSettings(connection_));
    Unit("a");
    emu::Enclosure unit = root.Load("a");
    unit.settings().Set(emu::Fault::EraseFail, true);
    ASSERT_TRUE(unit.Save());
    StartTest();

    auto written = kPassedClaim;
    written[4] = L"written";
    EXPECT_EQ(Claims(), std::vector<std::vector<std::wstring>>{written});
    const auto stored = Records();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][14], L"FAIL");
    EXPECT_EQ(stored[0][15], L"EEPROM Clear fail.");

    Swap("a", "b");
    const Bytes flash = Flash("b", 0, emu::kFlashSize);
    const Lines lines = StartTest();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(L"Serial 1234567890AB is being tested at station " + os::ComputerName() + L" since ", 0),
              0u)
        << Narrow(lines.back());
    EXPECT_EQ(Flash("b", 0, emu::kFlashSize), flash);
    EXPECT_EQ(Claims(), std::vector<std::vector<std::wstring>>{written});
}

// A second station (a working folder of its own) with a unit of the same serial: refused after
// the identity checks, before anything is written to the unit.
struct RefusalCase {
    const char* name;
    bool otherStationHoldsIt;  // else the first station passed a unit with it
    std::wstring linePrefix;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SecondStation : public LineDatabaseRun, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SecondStation, IsRefusedBeforeTheUnitIsTouched) {
    const RefusalCase& c = GetParam();
    if (c.otherStationHoldsIt) {
        std::wstring error;
        const auto other = records::LineDatabase::Connect(connection_, {}, error);
        ASSERT_TRUE(other) << Narrow(error);
        ASSERT_EQ(other->Claim({0x6b2d, 0x7206, L"1234567890ab"}, L"LINE-2").outcome,
                  records::ClaimOutcome::kClaimed);
    } else {
        WriteBytes(DefaultFile(), StationSettings(connection_));
        Unit("a");
        ASSERT_EQ(StartTest(), kPassedLines);
        SetAttached("a", false);
    }

    const fs::path second = Work() / "second-station";
    fs::create_directories(second);
    fs::current_path(second);
    WriteBytes(second / "default.ini", StationSettings(connection_));
    Unit("b");
    const Bytes disk = Disk("b");
    const Bytes flash = Flash("b", 0, emu::kFlashSize);

    const Lines lines = StartTest();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 2), Checked({}));
    EXPECT_EQ(lines[2].rfind(c.linePrefix, 0), 0u) << Narrow(lines[2]);
    EXPECT_EQ(Disk("b"), disk);
    EXPECT_EQ(Flash("b", 0, emu::kFlashSize), flash);

    // The refused run is a failure in both places, with its line as the reason.
    const auto file = FileRecords(second / "results.csv");
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0][14], L"FAIL");
    EXPECT_EQ(file[0][15], lines[2]);
    const auto stored = Records();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back(), file[0]);
    const auto claims = Claims();
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0][3], c.otherStationHoldsIt ? L"LINE-2" : os::ComputerName());
    EXPECT_EQ(claims[0][4], c.otherStationHoldsIt ? L"held" : L"passed");
}

INSTANTIATE_TEST_SUITE_P(
    Claims, SecondStation,
    ::testing::Values(
        RefusalCase{"SerialPassedAtAnotherStation", false,
                    L"Serial 1234567890AB passed at station " + os::ComputerName() + L" on "},
        RefusalCase{"SerialHeldByAnotherStation", true,
                    L"Serial 1234567890AB is being tested at station LINE-2 since "}),
    [](const auto& test) { return std::string(test.param.name); });

// The claim is refreshed while the run goes on, at most every kClaimRefreshSeconds: seen on the
// server when the run writes the user data, after the disk test.
struct HeartbeatCase {
    const char* name;
    std::uint64_t clockStepUs;
    bool refreshed;
};

void PrintTo(const HeartbeatCase& c, std::ostream* os) { *os << c.name; }

class Heartbeat : public LineDatabaseRun, public ::testing::WithParamInterface<HeartbeatCase> {};

TEST_P(Heartbeat, RefreshesTheClaimDuringTheRun) {
    const HeartbeatCase& c = GetParam();
    SteppingClock steady(c.clockStepUs);
    os::SetSteadyClock(&steady);
    WriteBytes(DefaultFile(), StationSettings(connection_));
    Unit("a");
    std::vector<std::vector<std::wstring>> seen;
    clock.onSleep = [&](unsigned) {
        if (seen.empty())
            seen = Rows("SELECT claim_state, CASE WHEN refreshed_at > claimed_at THEN 'yes' ELSE 'no' END "
                        "FROM unit_claims");
    };
    const Lines lines = StartTest();
    os::SetSteadyClock(nullptr);
    EXPECT_EQ(lines, kPassedLines);
    // Seen while the user data is written: the claim is marked written by then.
    EXPECT_EQ(seen, (std::vector<std::vector<std::wstring>>{{L"written", c.refreshed ? L"yes" : L"no"}}));
}

INSTANTIATE_TEST_SUITE_P(Interval, Heartbeat,
                         ::testing::Values(HeartbeatCase{"EveryReadingPastTheInterval", 61000000, true},
                                           HeartbeatCase{"WithinTheInterval", 1000, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(LineDatabaseRun, AServerThatCannotBeReachedStopsTheRunBeforeTheUnitIsTouched) {
    WriteBytes(DefaultFile(), StationSettings(kUnreachable));
    Unit("a");
    const Bytes disk = Disk("a");
    const Bytes flash = Flash("a", 0, emu::kFlashSize);
    const Lines lines = StartTest();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(L"Record database not reachable: ", 0), 0u) << Narrow(lines[0]);
    EXPECT_NE(lines[0].find(L"refused"), std::wstring::npos) << Narrow(lines[0]);
    for (const wchar_t* secret : {L"Hunter2secret", L"Driver=", L"Port=1", L"PWD"})
        EXPECT_EQ(lines[0].find(secret), std::wstring::npos) << Narrow(lines[0]);
    EXPECT_EQ(Disk("a"), disk);
    EXPECT_EQ(Flash("a", 0, emu::kFlashSize), flash);
    // The run never looked at the unit: no record.
    EXPECT_FALSE(fs::exists(Work() / "results.csv"));
    EXPECT_FALSE(fs::exists(Work() / "waiting-records"));
}

// A server of its own, stopped at the end of a pass and started again later, so that the other
// tests' server stays up.
class ServerGone : public LineDatabaseRun {
protected:
    void SetUp() override {
        info_ = line_test::TestFolder("tessaro-server");
        ASSERT_EQ(Script("setup"), 0);
        ASSERT_TRUE(server_.Load((info_ / "server").string()));
        if (const char* previous = std::getenv("PGPASSFILE")) previousPassFile_ = previous;
        ::setenv("PGPASSFILE", server_.Value("pgpass").c_str(), 1);
        connection_ = line_test::FreshDatabase(server_, "tessaro_gone_test");
        ASSERT_FALSE(connection_.empty());
    }
    void TearDown() override {
        Script("teardown");
        fs::remove_all(info_);
        ::setenv("PGPASSFILE", previousPassFile_.c_str(), 1);
    }
    int Script(const char* command) {
        const std::string line = std::string(LINE_TEST_SERVER_SCRIPT) + " " + command + " '" + info_.string() + "'";
        return std::system(line.c_str());
    }
    std::vector<records::WaitingRecord> Waiting() {
        std::vector<records::WaitingRecord> waiting;
        EXPECT_TRUE(records::ListWaitingRecords((Work() / "waiting-records").wstring(), waiting));
        return waiting;
    }

    fs::path info_;
    line_test::TestServer server_;
    std::string previousPassFile_;
};

TEST_F(ServerGone, APassWaitsAndIsDeliveredBeforeTheNextUnitIsTested) {
    WriteBytes(DefaultFile(), StationSettings(connection_));
    Unit("a");
    // The server goes while the user data is written, after the claim and the disk test.
    bool stopped = false;
    clock.onSleep = [&](unsigned) {
        if (!stopped) stopped = Script("stop") == 0;
    };
    Lines lines = StartTest();
    clock.onSleep = nullptr;
    ASSERT_TRUE(stopped);
    ASSERT_EQ(lines.size(), kPassedLines.size() + 1);
    EXPECT_EQ(Lines(lines.begin(), lines.end() - 1), kPassedLines);
    const std::wstring folder = std::wstring(L".") + static_cast<wchar_t>(fs::path::preferred_separator) +
                                L"waiting-records";
    EXPECT_EQ(lines.back().rfind(L"Record waits for the record database in " + folder + L" (", 0), 0u)
        << Narrow(lines.back());
    ASSERT_EQ(Waiting().size(), 1u);
    EXPECT_EQ(Waiting()[0].record.record.verdict, L"PASS");
    ASSERT_TRUE(Waiting()[0].record.claim);
    const auto file = FileRecords(Work() / "results.csv");
    ASSERT_EQ(file.size(), 1u);

    // The next unit while the server is still down: nothing is tested, nothing recorded.
    Swap("a", "b");
    const Bytes disk = Disk("b");
    const Bytes flash = Flash("b", 0, emu::kFlashSize);
    lines = StartTest({.serial = L"1234567890AC"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(L"Record database not reachable: ", 0), 0u) << Narrow(lines[0]);
    EXPECT_EQ(Disk("b"), disk);
    EXPECT_EQ(Flash("b", 0, emu::kFlashSize), flash);
    EXPECT_EQ(FileRecords(Work() / "results.csv").size(), 1u);
    EXPECT_EQ(Waiting().size(), 1u);

    // The server back: the waiting record goes first, then the unit is tested.
    ASSERT_EQ(Script("start"), 0);
    EXPECT_EQ(StartTest({.serial = L"1234567890AC"}), kPassedLines);
    EXPECT_TRUE(Waiting().empty());
    EXPECT_EQ(Records(), FileRecords(Work() / "results.csv"));
    auto second = kPassedClaim;
    second[2] = L"1234567890AC";
    EXPECT_EQ(Claims(), (std::vector<std::vector<std::wstring>>{kPassedClaim, second}));
}

// RecordDatabase is not shown; Save keeps it where the loaded file had it, as it stood.
TEST_F(LineDatabaseRun, TheSettingIsKeptBySave) {
    const std::wstring value = L"Driver={PostgreSQL Unicode};Server=db.line.example;Database=line;Uid=station";
    WriteBytes(DefaultFile(), StationSettings(value));
    {
        CTessaroDlg dlg;
        ui::headless::Driver d(dlg);
        d.Close();
    }
    const std::u16string key = u" RecordDatabase\t" + U16(value);
    EXPECT_EQ(ReadBytes(DefaultFile()),
              IniBytes({u" [SECT]", u" AutoInc\tYES", u" FileSize\t10", u" SerialNum\t1234567890AB",
                        u" Product\tNOVADISK", u" Manufacturer\tNOVADISK", u" PID\t7206", u" VID\t6b2d", key}));
}

}  // namespace
}  // namespace tessaro_test
