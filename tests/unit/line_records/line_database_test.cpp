// The line database against the real server: the tables made once and moved on from version 1,
// claims (granted, refused while held or after a pass, freed by a FAIL, taken over only after the
// timeout, kept by refreshing; once written, kept until a PASS or a person decides), records
// stored raw and only once, and serials that passed twice.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "records/line_database.h"
#include "records/line_figures.h"
#include "test_records.h"
#include "test_server.h"

namespace {

using line_test::Narrow;
using records::ClaimOutcome;
using records::DeliveryOutcome;
using records::LineDatabase;
using records::LineRecord;
using records::UnitKey;
using records::UnitRecord;

const UnitKey kUnit{0x6b2d, 0x7206, L"1234567890AB"};

UnitRecord TesterRecord(const wchar_t* station, const wchar_t* verdict) {
    UnitRecord r = line_test::MakeRecord({.station = station, .verdict = verdict, .write = L"35.2", .read = L"38.9",
                                          .reason = std::wstring(verdict) == records::kFail ? L"Write/Read ERROR!" : L""});
    r.identifier = L"USB\\VID_6B2D&PID_7206";
    r.manufacturer = L"NOVADISK";
    r.product = L"NOVADISK";
    r.testSizeMb = L"10";
    return r;
}

// A time as the server gives it, to the second.
bool IsServerTime(const std::wstring& text) {
    return std::regex_match(Narrow(text), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"));
}

class LineDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        connectionString_ = line_test::FreshDatabase(line_test::FixtureServer(), "line_database_test");
        stationA_ = Connect();
        stationB_ = Connect();
        ASSERT_TRUE(stationA_ && stationB_);
    }

    std::unique_ptr<LineDatabase> Connect() {
        std::wstring error;
        std::unique_ptr<LineDatabase> database = LineDatabase::Connect(connectionString_, {}, error);
        EXPECT_TRUE(database) << Narrow(error);
        return database;
    }

    // A statement straight on the server, as a line engineer would look or a clock would move.
    std::vector<os::SqlRow> Sql(const std::string& sql, const std::vector<os::SqlValue>& params = {}) {
        os::SqlError error;
        const std::unique_ptr<os::SqlConnection> connection = os::SqlConnect(connectionString_, {}, error);
        std::vector<os::SqlRow> rows;
        EXPECT_TRUE(connection && connection->Query(sql, params, rows, error)) << sql << ": " << Narrow(error.message);
        return rows;
    }

    void Execute(const std::string& sql) {
        os::SqlError error;
        const std::unique_ptr<os::SqlConnection> connection = os::SqlConnect(connectionString_, {}, error);
        EXPECT_TRUE(connection && connection->Execute(sql, {}, error)) << sql << ": " << Narrow(error.message);
    }

    // Lets the claim's last refresh lie further back than the take-over timeout, on the server's
    // clock (no waiting for two hours).
    void Silence(const UnitKey& key) {
        Sql("UPDATE unit_claims SET refreshed_at = refreshed_at - ? * INTERVAL '1' SECOND "
            "WHERE serial_number = ? RETURNING claim_token",
            {records::kClaimTakeOverSeconds + 60, key.serial});
    }

    std::wstring connectionString_;
    std::unique_ptr<LineDatabase> stationA_;
    std::unique_ptr<LineDatabase> stationB_;
};

TEST_F(LineDatabaseTest, TablesAreMadeOnceAndKept) {
    const std::vector<os::SqlRow> schema = Sql("SELECT component, version FROM line_schema");
    ASSERT_EQ(schema.size(), 1u);
    EXPECT_EQ(schema[0][0], L"line records");
    EXPECT_EQ(schema[0][1], L"2");

    const LineRecord record{records::NewRecordId(TesterRecord(L"A", records::kFail)), TesterRecord(L"A", records::kFail), {}};
    ASSERT_EQ(stationA_->Deliver(record).outcome, DeliveryOutcome::kDelivered);
    // Every later connection finds the tables there and leaves them and their rows as they are.
    const std::unique_ptr<LineDatabase> later = Connect();
    ASSERT_TRUE(later);
    EXPECT_EQ(Sql("SELECT component FROM line_schema").size(), 1u);
    std::vector<UnitRecord> stored;
    std::wstring error;
    ASSERT_TRUE(later->ReadRecords(L"", stored, error)) << Narrow(error);
    EXPECT_EQ(stored.size(), 1u);
}

TEST_F(LineDatabaseTest, AClaimedSerialIsRefusedElsewhereAndAfterItsPass) {
    const records::ClaimResult claim = stationA_->Claim(kUnit, L"STATION-A");
    ASSERT_EQ(claim.outcome, ClaimOutcome::kClaimed) << Narrow(claim.error);
    EXPECT_EQ(claim.claim.token.size(), 32u);

    // Held: the serial in any case, the same VID and PID.
    const records::ClaimResult held = stationB_->Claim({0x6b2d, 0x7206, L"1234567890ab"}, L"STATION-B");
    EXPECT_EQ(held.outcome, ClaimOutcome::kHeld);
    EXPECT_EQ(held.station, L"STATION-A");
    EXPECT_TRUE(IsServerTime(held.since)) << Narrow(held.since);
    // Another product may carry the same serial.
    EXPECT_EQ(stationB_->Claim({0x6b2d, 0x7207, kUnit.serial}, L"STATION-B").outcome, ClaimOutcome::kClaimed);

    const LineRecord pass{L"r-pass", TesterRecord(L"STATION-A", records::kPass), claim.claim};
    ASSERT_EQ(stationA_->Deliver(pass).outcome, DeliveryOutcome::kDelivered);
    const records::ClaimResult passed = stationB_->Claim(kUnit, L"STATION-B");
    EXPECT_EQ(passed.outcome, ClaimOutcome::kPassed);
    EXPECT_EQ(passed.station, L"STATION-A");
    EXPECT_TRUE(IsServerTime(passed.since)) << Narrow(passed.since);
    // A passed claim never times out.
    Silence(kUnit);
    EXPECT_EQ(stationB_->Claim(kUnit, L"STATION-B").outcome, ClaimOutcome::kPassed);
    EXPECT_EQ(stationA_->Claim(kUnit, L"STATION-A").outcome, ClaimOutcome::kPassed);

    const std::vector<os::SqlRow> row =
        Sql("SELECT vid, pid, serial_number, station, claim_state FROM unit_claims WHERE pid = ?", {std::wstring(L"7206")});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], (os::SqlRow{L"6b2d", L"7206", L"1234567890AB", L"STATION-A", L"passed"}));
}

TEST_F(LineDatabaseTest, AFailFreesTheSerial) {
    const records::ClaimResult claim = stationA_->Claim(kUnit, L"STATION-A");
    ASSERT_EQ(claim.outcome, ClaimOutcome::kClaimed);
    const LineRecord fail{L"r-fail", TesterRecord(L"STATION-A", records::kFail), claim.claim};
    ASSERT_EQ(stationA_->Deliver(fail).outcome, DeliveryOutcome::kDelivered);
    EXPECT_TRUE(Sql("SELECT station FROM unit_claims").empty());
    EXPECT_EQ(stationB_->Claim(kUnit, L"STATION-B").outcome, ClaimOutcome::kClaimed);
    EXPECT_EQ(Sql("SELECT verdict, reason FROM unit_records")[0], (os::SqlRow{L"FAIL", L"Write/Read ERROR!"}));
}

TEST_F(LineDatabaseTest, ASilentClaimIsTakenOverOnlyAfterTheTimeout) {
    const records::ClaimResult first = stationA_->Claim(kUnit, L"STATION-A");
    ASSERT_EQ(first.outcome, ClaimOutcome::kClaimed);
    ASSERT_EQ(stationB_->Claim(kUnit, L"STATION-B").outcome, ClaimOutcome::kHeld);

    Silence(kUnit);
    const records::ClaimResult taken = stationB_->Claim(kUnit, L"STATION-B");
    ASSERT_EQ(taken.outcome, ClaimOutcome::kTakenOver);
    EXPECT_EQ(taken.station, L"STATION-A");
    EXPECT_TRUE(IsServerTime(taken.since)) << Narrow(taken.since);
    EXPECT_NE(taken.claim.token, first.claim.token);

    // The first run learns it lost the serial when it refreshes and when it ends; its record is
    // kept all the same, and the serial stays with the station that holds it now.
    std::wstring error;
    EXPECT_FALSE(stationA_->Refresh(first.claim, error));
    EXPECT_NE(error.find(L"STATION-B"), std::wstring::npos) << Narrow(error);
    const records::DeliveryResult lost =
        stationA_->Deliver({L"r-late", TesterRecord(L"STATION-A", records::kPass), first.claim});
    EXPECT_EQ(lost.outcome, DeliveryOutcome::kClaimLost);
    EXPECT_EQ(lost.station, L"STATION-B");
    EXPECT_EQ(Sql("SELECT station, claim_state FROM unit_claims")[0], (os::SqlRow{L"STATION-B", L"held"}));
    EXPECT_EQ(Sql("SELECT record_id FROM unit_records").size(), 1u);
    EXPECT_EQ(stationB_->Deliver({L"r-b", TesterRecord(L"STATION-B", records::kPass), taken.claim}).outcome,
              DeliveryOutcome::kDelivered);
}

TEST_F(LineDatabaseTest, RefreshingKeepsTheClaim) {
    const records::ClaimResult claim = stationA_->Claim(kUnit, L"STATION-A");
    ASSERT_EQ(claim.outcome, ClaimOutcome::kClaimed);
    Silence(kUnit);
    std::wstring error;
    ASSERT_TRUE(stationA_->Refresh(claim.claim, error)) << Narrow(error);
    EXPECT_EQ(stationB_->Claim(kUnit, L"STATION-B").outcome, ClaimOutcome::kHeld);
}

TEST_F(LineDatabaseTest, ARecordDeliveredAgainIsStoredOnce) {
    const records::ClaimResult claim = stationA_->Claim(kUnit, L"STATION-A");
    const LineRecord pass{L"r-twice", TesterRecord(L"STATION-A", records::kPass), claim.claim};
    EXPECT_EQ(stationA_->Deliver(pass).outcome, DeliveryOutcome::kDelivered);
    EXPECT_EQ(stationA_->Deliver(pass).outcome, DeliveryOutcome::kDelivered);
    EXPECT_EQ(Sql("SELECT record_id FROM unit_records").size(), 1u);
}

TEST_F(LineDatabaseTest, RecordsAreStoredRawAndOverlongValuesCut) {
    UnitRecord record = TesterRecord(L"Pr\u00fcfplatz \u6771\u4eac", records::kFail);
    record.manufacturer = L"=HYPERLINK(\"http://x\",\"y\")";
    record.product = L"-1+1";
    record.reason = L"Tag section: invalid, \"really\"";
    record.identifier = std::wstring(1500, L'x');
    const UnitRecord burn = [] {
        UnitRecord r;
        r.time = L"2026-12-16T12:00:00+01:00";
        r.station = L"FLASH-1";
        r.program = L"Flammo 1.0.0.1";
        r.imageFile = L"fw.kxb";
        r.imageSha256 = std::wstring(64, L'a');
        r.verdict = records::kPass;
        return r;
    }();
    ASSERT_EQ(stationA_->Deliver({L"r-raw", record, {}}).outcome, DeliveryOutcome::kDelivered);
    ASSERT_EQ(stationA_->Deliver({L"r-burn", burn, {}}).outcome, DeliveryOutcome::kDelivered);

    std::vector<UnitRecord> stored;
    std::wstring error;
    ASSERT_TRUE(stationB_->ReadRecords(L"", stored, error)) << Narrow(error);
    ASSERT_EQ(stored.size(), 2u);
    UnitRecord expected = record;
    expected.identifier.resize(1000);
    EXPECT_EQ(records::UnitRecordLine(stored[0]), records::UnitRecordLine(expected));
    EXPECT_EQ(stored[0].manufacturer, record.manufacturer);
    EXPECT_EQ(records::UnitRecordLine(stored[1]), records::UnitRecordLine(burn));
}

TEST_F(LineDatabaseTest, RecordsSinceADateAsTheFigureCodeCountsThem) {
    const wchar_t* times[] = {L"2026-11-30T23:59:59+01:00", L"2026-12-01T00:00:00+01:00", L"2026-12-02T08:00:00-05:00"};
    std::vector<UnitRecord> all;
    for (const wchar_t* time : times) {
        UnitRecord r = TesterRecord(L"A", records::kPass);
        r.time = time;
        all.push_back(r);
        ASSERT_EQ(stationA_->Deliver({records::NewRecordId(r), r, {}}).outcome, DeliveryOutcome::kDelivered);
    }
    for (const wchar_t* since : {L"", L"2026-11-30", L"2026-12-01", L"2026-12-02", L"2026-12-03"}) {
        std::vector<UnitRecord> stored;
        std::wstring error;
        ASSERT_TRUE(stationB_->ReadRecords(since, stored, error)) << Narrow(error);
        std::size_t expected = 0;
        for (const UnitRecord& r : all) expected += records::RecordOnOrAfter(r, since) ? 1 : 0;
        EXPECT_EQ(stored.size(), expected) << Narrow(since);
    }
}

// A claim marked written (the serial goes into the unit) is never taken over and outlives a FAIL:
// only the run's PASS or a person ends it.
TEST_F(LineDatabaseTest, AWrittenClaimIsKeptUntilItsPassOrAPersonDecides) {
    const records::ClaimResult claim = stationA_->Claim(kUnit, L"STATION-A");
    ASSERT_EQ(claim.outcome, ClaimOutcome::kClaimed);
    std::wstring error;
    ASSERT_TRUE(stationA_->MarkWritten(claim.claim, error)) << Narrow(error);
    ASSERT_TRUE(stationA_->Refresh(claim.claim, error)) << Narrow(error);
    EXPECT_EQ(Sql("SELECT claim_state, CASE WHEN written_at IS NULL THEN 'no' ELSE 'yes' END FROM unit_claims"),
              (std::vector<os::SqlRow>{{L"written", L"yes"}}));

    // Silent past the take-over time: still this run's.
    Silence(kUnit);
    const records::ClaimResult other = stationB_->Claim(kUnit, L"STATION-B");
    EXPECT_EQ(other.outcome, ClaimOutcome::kHeld);
    EXPECT_EQ(other.station, L"STATION-A");
    // A FAIL after the write keeps the serial taken.
    ASSERT_EQ(stationA_->Deliver({L"r-fail", TesterRecord(L"STATION-A", records::kFail), claim.claim}).outcome,
              DeliveryOutcome::kDelivered);
    EXPECT_EQ(Sql("SELECT station, claim_state FROM unit_claims"),
              (std::vector<os::SqlRow>{{L"STATION-A", L"written"}}));
    EXPECT_EQ(stationB_->Claim(kUnit, L"STATION-B").outcome, ClaimOutcome::kHeld);

    // Another run's claim cannot be marked: its run is told who holds the serial.
    EXPECT_FALSE(stationB_->MarkWritten({kUnit, L"not-this-runs-token"}, error));
    EXPECT_NE(error.find(L"STATION-A"), std::wstring::npos) << Narrow(error);
}

// A person's decisions: release (the serial is free) or mark passed (as the PASS would have), each
// recorded with the station, the server's time and the reason; a passed or missing claim is left.
TEST_F(LineDatabaseTest, APersonReleasesASerialOrMarksItPassed) {
    struct Case {
        const char* name;
        records::ClaimDecision decision;
        bool written;
        ClaimOutcome nextClaim;
        const wchar_t* recorded;
    };
    const Case cases[] = {
        {"release written", records::ClaimDecision::kRelease, true, ClaimOutcome::kClaimed, L"released"},
        {"release held", records::ClaimDecision::kRelease, false, ClaimOutcome::kClaimed, L"released"},
        {"mark passed", records::ClaimDecision::kMarkPassed, true, ClaimOutcome::kPassed, L"passed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Execute("DELETE FROM unit_claims");
        Execute("DELETE FROM claim_decisions");
        const records::ClaimResult claim = stationA_->Claim(kUnit, L"STATION-A");
        ASSERT_EQ(claim.outcome, ClaimOutcome::kClaimed);
        std::wstring error;
        if (c.written) {
            ASSERT_TRUE(stationA_->MarkWritten(claim.claim, error)) << Narrow(error);
        }

        const records::DecisionResult decided =
            stationB_->Decide({0x6b2d, 0x7206, L"1234567890ab"}, c.decision, L"ENGINEER-PC", L"unit scrapped");
        ASSERT_EQ(decided.outcome, records::DecisionOutcome::kDone) << Narrow(decided.error);
        EXPECT_EQ(decided.station, L"STATION-A");
        EXPECT_EQ(decided.state, c.written ? L"written" : L"held");
        EXPECT_TRUE(IsServerTime(decided.since)) << Narrow(decided.since);
        const std::vector<os::SqlRow> recorded =
            Sql("SELECT vid, pid, serial_number, decision, station, reason, claim_station, claim_state, claim_token, "
                "CASE WHEN decided_at > CURRENT_TIMESTAMP - INTERVAL '1' HOUR THEN 'now' ELSE 'then' END "
                "FROM claim_decisions");
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0], (os::SqlRow{L"6b2d", L"7206", L"1234567890AB", c.recorded, L"ENGINEER-PC",
                                           L"unit scrapped", L"STATION-A", decided.state, claim.claim.token, L"now"}));
        EXPECT_EQ(stationB_->Claim(kUnit, L"STATION-B").outcome, c.nextClaim);
    }

    // The serial passed (marked so above): not changed again. No claim at all: nothing to decide.
    EXPECT_EQ(stationB_->Decide(kUnit, records::ClaimDecision::kRelease, L"ENGINEER-PC", L"again").outcome,
              records::DecisionOutcome::kAlreadyPassed);
    EXPECT_EQ(stationB_->Decide({0x6b2d, 0x7206, L"FFFF"}, records::ClaimDecision::kMarkPassed, L"ENGINEER-PC", L"x")
                  .outcome,
              records::DecisionOutcome::kNoClaim);
    EXPECT_EQ(Sql("SELECT decision FROM claim_decisions").size(), 1u);
}

// The waiting PASS of a station that lost its network, delivered after another station passed a
// unit with the same serial: stored all the same, the run told, and the serial named as passed twice.
TEST_F(LineDatabaseTest, APassForASerialThatPassedElsewhereIsStoredAndReported) {
    const records::ClaimResult first = stationA_->Claim(kUnit, L"STATION-A");
    ASSERT_EQ(first.outcome, ClaimOutcome::kClaimed);
    Silence(kUnit);
    const records::ClaimResult taken = stationB_->Claim(kUnit, L"STATION-B");
    ASSERT_EQ(taken.outcome, ClaimOutcome::kTakenOver);
    ASSERT_EQ(stationB_->Deliver({L"r-b", TesterRecord(L"STATION-B", records::kPass), taken.claim}).outcome,
              DeliveryOutcome::kDelivered);
    const records::DeliveryResult late =
        stationA_->Deliver({L"r-a", TesterRecord(L"STATION-A", records::kPass), first.claim});
    EXPECT_EQ(late.outcome, DeliveryOutcome::kClaimLost);
    EXPECT_EQ(late.station, L"STATION-B");

    std::vector<records::PassConflict> conflicts;
    std::wstring error;
    ASSERT_TRUE(stationA_->ReadPassConflicts(conflicts, error)) << Narrow(error);
    ASSERT_EQ(conflicts.size(), 2u);
    for (const records::PassConflict& pass : conflicts) {
        EXPECT_EQ(pass.vid, L"6b2d");
        EXPECT_EQ(pass.pid, L"7206");
        EXPECT_EQ(pass.serial, L"1234567890AB");
    }
    EXPECT_EQ(conflicts[0].recordId, L"r-a");  // same record time: by record id
    EXPECT_EQ(conflicts[0].station, L"STATION-A");
    EXPECT_EQ(conflicts[1].recordId, L"r-b");
    // A record delivered twice is no conflict, nor are FAILs of one serial or another product's pass.
    Execute("DELETE FROM unit_records WHERE record_id = 'r-a'");
    ASSERT_EQ(stationB_->Deliver({L"r-b", TesterRecord(L"STATION-B", records::kPass), taken.claim}).outcome,
              DeliveryOutcome::kDelivered);
    UnitRecord otherProduct = TesterRecord(L"STATION-A", records::kPass);
    otherProduct.pid = L"7207";
    ASSERT_EQ(stationA_->Deliver({L"r-other", otherProduct, {}}).outcome, DeliveryOutcome::kDelivered);
    for (const wchar_t* id : {L"r-f1", L"r-f2"})
        ASSERT_EQ(stationA_->Deliver({id, TesterRecord(L"STATION-A", records::kFail), {}}).outcome,
                  DeliveryOutcome::kDelivered);
    conflicts.clear();
    ASSERT_TRUE(stationA_->ReadPassConflicts(conflicts, error)) << Narrow(error);
    EXPECT_TRUE(conflicts.empty());
}

// A line whose tables a station of version 1 made, with its claims: the first station of this
// version moves them to version 2 and keeps every row; the statements of version 1 still work.
TEST_F(LineDatabaseTest, TablesOfVersion1AreMovedOnAndStationsOfVersion1KeepWorking) {
    const std::wstring fresh = line_test::FreshDatabase(line_test::FixtureServer(), "line_database_v1_test");
    const auto on = [&](const std::string& sql, const std::vector<os::SqlValue>& params = {}) {
        os::SqlError error;
        const std::unique_ptr<os::SqlConnection> connection = os::SqlConnect(fresh, {}, error);
        std::int64_t changed = -1;
        EXPECT_TRUE(connection && connection->Execute(sql, params, error, &changed)) << sql << ": " << Narrow(error.message);
        return changed;
    };
    // The tables as version 1 made them.
    on("CREATE TABLE line_schema (component VARCHAR(40) NOT NULL PRIMARY KEY, version INTEGER NOT NULL)");
    on("CREATE TABLE unit_claims (vid VARCHAR(4) NOT NULL, pid VARCHAR(4) NOT NULL, serial_number VARCHAR(64) NOT NULL, "
       "station VARCHAR(1000) NOT NULL, claim_state VARCHAR(8) NOT NULL, claim_token VARCHAR(64) NOT NULL, "
       "claimed_at TIMESTAMP WITH TIME ZONE NOT NULL, refreshed_at TIMESTAMP WITH TIME ZONE NOT NULL, "
       "passed_at TIMESTAMP WITH TIME ZONE, CONSTRAINT unit_claims_unit UNIQUE (vid, pid, serial_number))");
    on("INSERT INTO line_schema (component, version) VALUES ('line records', 1)");
    const std::string oldClaim =
        "INSERT INTO unit_claims (vid, pid, serial_number, station, claim_state, claim_token, claimed_at, refreshed_at) "
        "VALUES (?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)";
    on(oldClaim, {std::wstring(L"6b2d"), std::wstring(L"7206"), std::wstring(L"00000000C0DE"), std::wstring(L"OLD-1"),
                  std::wstring(L"held"), std::wstring(L"old-token")});

    std::wstring error;
    const std::unique_ptr<LineDatabase> station = LineDatabase::Connect(fresh, {}, error);
    ASSERT_TRUE(station) << Narrow(error);
    EXPECT_EQ(line_test::QueryTexts(fresh, "SELECT version FROM line_schema"),
              (std::vector<std::vector<std::wstring>>{{L"2"}}));
    EXPECT_EQ(line_test::QueryTexts(fresh, "SELECT station, claim_state, written_at FROM unit_claims"),
              (std::vector<std::vector<std::wstring>>{{L"OLD-1", L"held", L""}}));
    EXPECT_EQ(station->Claim({0x6b2d, 0x7206, L"00000000C0DE"}, L"NEW-1").outcome, ClaimOutcome::kHeld);
    // A second station of this version finds the work done.
    ASSERT_TRUE(LineDatabase::Connect(fresh, {}, error)) << Narrow(error);

    // A station of version 1 claims as it always did, and its take-over passes a written claim by.
    EXPECT_EQ(on(oldClaim, {std::wstring(L"6b2d"), std::wstring(L"7206"), std::wstring(L"00000000C0DF"),
                            std::wstring(L"OLD-1"), std::wstring(L"held"), std::wstring(L"old-token-2")}),
              1);
    const records::ClaimResult written = station->Claim({0x6b2d, 0x7206, L"00000000C0E0"}, L"NEW-1");
    ASSERT_EQ(written.outcome, ClaimOutcome::kClaimed);
    ASSERT_TRUE(station->MarkWritten(written.claim, error)) << Narrow(error);
    on("UPDATE unit_claims SET refreshed_at = refreshed_at - INTERVAL '3' HOUR");
    EXPECT_EQ(on("UPDATE unit_claims SET station = ?, claim_token = ?, claimed_at = CURRENT_TIMESTAMP, "
                 "refreshed_at = CURRENT_TIMESTAMP WHERE vid = ? AND pid = ? AND serial_number = ? "
                 "AND claim_token = ? AND claim_state = ? AND refreshed_at < CURRENT_TIMESTAMP - ? * INTERVAL '1' SECOND",
                 {std::wstring(L"OLD-1"), std::wstring(L"old-token-3"), std::wstring(L"6b2d"), std::wstring(L"7206"),
                  std::wstring(L"00000000C0E0"), written.claim.token, std::wstring(L"held"),
                  records::kClaimTakeOverSeconds}),
              0);
}

TEST(NewRecordId, TimeDigitsThenRandomBits) {
    UnitRecord r;
    r.time = L"2026-12-16T11:03:31+01:00";
    const std::wstring a = records::NewRecordId(r);
    EXPECT_TRUE(std::regex_match(Narrow(a), std::regex("20261216110331-[0-9a-f]{16}"))) << Narrow(a);
    EXPECT_NE(a, records::NewRecordId(r));
}

}  // namespace
