// A station's side: records that wait in their folder when the database cannot take them, their
// files byte for byte, their delivery before anything else, and the operator's lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "records/line_station.h"
#include "records/waiting_records.h"
#include "test_records.h"
#include "test_server.h"

namespace {

namespace fs = std::filesystem;
using line_test::Narrow;
using records::FinishOutcome;
using records::LineRecord;
using records::LineStation;
using records::UnitKey;
using records::UnitRecord;

// Nothing listens on port 1; the password must never show.
const std::wstring kUnreachable =
    L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=line;Uid=station;PWD=Hunter2secret";

UnitRecord PassRecord() {
    UnitRecord r = line_test::MakeRecord({.write = L"35.2", .read = L"38.9"});
    r.identifier = L"USB\\VID_6B2D";
    r.manufacturer = L"KORVEX\tA\\B";
    r.product = L"=1+2";
    r.testSizeMb = L"10";
    return r;
}

class WaitingFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = line_test::TestFolder("waiting");
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::wstring Folder() const { return folder_.wstring(); }

    std::vector<records::WaitingRecord> Waiting() const {
        std::vector<records::WaitingRecord> waiting;
        EXPECT_TRUE(records::ListWaitingRecords(Folder(), waiting));
        return waiting;
    }

    fs::path folder_;
};

TEST(WaitingRecordText, IsExactAndReadsBackWhole) {
    const LineRecord record{L"20261216110331-0123456789abcdef", PassRecord(),
                            records::UnitClaim{{0x6b2d, 0x7206, L"1234567890ab"}, L"feedc0de"}};
    EXPECT_EQ(records::WaitingRecordText(record),
              "record_id\t20261216110331-0123456789abcdef\r\n"
              "claim_vid\t6b2d\r\n"
              "claim_pid\t7206\r\n"
              "claim_serial\t1234567890ab\r\n"
              "claim_token\tfeedc0de\r\n"
              "record_time\t2026-12-16T11:03:31+01:00\r\n"
              "station\tLINE-1\r\n"
              "program\tTessaro 1.0.0.1\r\n"
              "enclosure\tUSB\\\\VID_6B2D\r\n"
              "vid\t6b2d\r\n"
              "pid\t7206\r\n"
              "manufacturer\tKORVEX\\tA\\\\B\r\n"
              "product\t=1+2\r\n"
              "serial_number\t1234567890AB\r\n"
              "test_size_mb\t10\r\n"
              "write_mbps\t35.2\r\n"
              "read_mbps\t38.9\r\n"
              "image_file\t\r\n"
              "image_sha256\t\r\n"
              "verdict\tPASS\r\n"
              "reason\t\r\n"
              "first_wrong_lba\t\r\n");

    LineRecord tricky = record;
    tricky.claim.reset();
    tricky.record.reason = L"line\r\nbreak\\n \u6771\u4eac \U0001F600 \\";
    LineRecord back;
    ASSERT_TRUE(records::ParseWaitingRecord(records::WaitingRecordText(tricky), back));
    EXPECT_EQ(back.id, tricky.id);
    EXPECT_FALSE(back.claim);
    EXPECT_EQ(records::UnitRecordLine(back.record), records::UnitRecordLine(tricky.record));
    ASSERT_TRUE(records::ParseWaitingRecord(records::WaitingRecordText(record), back));
    ASSERT_TRUE(back.claim);
    EXPECT_EQ(back.claim->key.vid, 0x6b2d);
    EXPECT_EQ(back.claim->key.serial, L"1234567890ab");
    EXPECT_EQ(back.claim->token, L"feedc0de");
}

TEST(WaitingRecordText, DamagedTextsAreRefused) {
    const std::string whole = records::WaitingRecordText({L"id-1", PassRecord(), {}});
    const auto without = [&](const std::string& line) {
        std::string text = whole;
        text.erase(text.find(line), line.size());
        return text;
    };
    const std::string cases[] = {
        without("verdict\tPASS\r\n"),
        without("record_id\tid-1\r\n"),
        "record_id\t../../etc\r\n" + without("record_id\tid-1\r\n"),
        whole + "claim_token\tabc\r\n",  // a claim without its unit
        whole.substr(0, whole.size() / 2),
        "",
    };
    for (const std::string& text : cases) {
        LineRecord record;
        EXPECT_FALSE(records::ParseWaitingRecord(text, record)) << text;
    }
}

TEST_F(WaitingFolder, ARecordTheDatabaseCannotTakeWaitsAndIsDeliveredFirst) {
    LineStation down(kUnreachable, Folder());
    std::vector<std::wstring> lines;
    EXPECT_FALSE(down.Open(lines));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(L"Record database not reachable: ", 0), 0u) << Narrow(lines[0]);
    EXPECT_NE(lines[0].find(L"port 1 failed"), std::wstring::npos) << Narrow(lines[0]);

    UnitRecord burn = PassRecord();
    burn.program = L"Flammo 1.0.0.1";
    const records::FinishResult kept = down.Finish(burn, std::nullopt);
    EXPECT_EQ(kept.outcome, FinishOutcome::kWaiting);
    EXPECT_NE(kept.logLine.find(L"port 1 failed"), std::wstring::npos) << Narrow(kept.logLine);
    for (const std::wstring& line : {lines[0], kept.logLine}) {
        EXPECT_EQ(line.find(L"Hunter2secret"), std::wstring::npos) << Narrow(line);
        EXPECT_EQ(line.find(L"Driver="), std::wstring::npos) << Narrow(line);
    }
    const std::vector<records::WaitingRecord> waiting = Waiting();
    ASSERT_EQ(waiting.size(), 1u);
    ASSERT_TRUE(waiting[0].readable);
    EXPECT_EQ(records::UnitRecordLine(waiting[0].record.record), records::UnitRecordLine(burn));

    const std::wstring database = line_test::FreshDatabase(line_test::FixtureServer(), "line_station_test");
    LineStation up(database, Folder());
    lines.clear();
    ASSERT_TRUE(up.Open(lines)) << (lines.empty() ? "" : Narrow(lines[0]));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(Waiting().empty());
    std::vector<UnitRecord> stored;
    std::wstring error;
    const std::unique_ptr<records::LineDatabase> reader = records::LineDatabase::Connect(database, {}, error);
    ASSERT_TRUE(reader && reader->ReadRecords(L"", stored, error)) << Narrow(error);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(records::UnitRecordLine(stored[0]), records::UnitRecordLine(burn));
}

TEST_F(WaitingFolder, ARecordThatCannotBeReadKeepsTheStationStopped) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / "20261216110331-0000000000000001.txt", std::ios::binary) << "record_id\tx\r\n";
    const std::wstring database = line_test::FreshDatabase(line_test::FixtureServer(), "line_station_test");
    LineStation station(database, Folder());
    std::vector<std::wstring> lines;
    EXPECT_FALSE(station.Open(lines));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(L"is damaged"), std::wstring::npos) << Narrow(lines[0]);
    EXPECT_NE(lines[0].find(L"20261216110331-0000000000000001.txt"), std::wstring::npos) << Narrow(lines[0]);
    EXPECT_TRUE(fs::exists(folder_ / "20261216110331-0000000000000001.txt"));
}

TEST(ClaimLine, SaysWhoHoldsTheSerialAndSince) {
    const UnitKey key{0x6b2d, 0x7206, L"00ab"};
    struct Case {
        records::ClaimResult result;
        const wchar_t* line;
    };
    const Case cases[] = {
        {{records::ClaimOutcome::kClaimed, {}, L"", L"", L""}, L""},
        {{records::ClaimOutcome::kHeld, {}, L"LINE-2", L"2026-12-16 11:03:31", L""},
         L"Serial 00AB is being tested at station LINE-2 since 2026-12-16 11:03:31."},
        {{records::ClaimOutcome::kPassed, {}, L"LINE-2", L"2026-12-15 09:00:00", L""},
         L"Serial 00AB passed at station LINE-2 on 2026-12-15 09:00:00."},
        {{records::ClaimOutcome::kTakenOver, {}, L"LINE-2", L"2026-12-16 08:00:00", L""},
         L"Serial 00AB taken over from station LINE-2 (silent since 2026-12-16 08:00:00)."},
        {{records::ClaimOutcome::kFailed, {}, L"", L"", L"timeout expired"},
         L"Record database not reachable: timeout expired"},
    };
    for (const Case& c : cases) EXPECT_EQ(records::ClaimLine(key, c.result), c.line);
}

}  // namespace
