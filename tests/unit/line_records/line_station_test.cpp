// A station's side: records that wait in their folder when the database cannot take them, their
// files byte for byte, their delivery before anything else, and the operator's lines.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/os/sql_connection.h"
#include "records/line_schema.h"
#include "records/results_reader.h"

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

// A passed run whose texts strain the stores: backslashes, a tab and a leading =. Tests change
// single fields of the copy they get.
UnitRecord PassRecord() {
    UnitRecord r = line_test::MakeRecord({.write = L"35.2", .read = L"38.9"});
    r.identifier = L"USB\\VID_6B2D";
    r.manufacturer = L"KORVEX\tA\\B";
    r.product = L"=1+2";
    r.testSizeMb = L"10";
    return r;
}

// Gives each test a folder of its own for waiting records and removes it afterwards. Tests that
// put files there by hand create the folder first.
class WaitingFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = line_test::TestFolder("waiting");
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::wstring Folder() const { return folder_.wstring(); }

    // Reads the folder anew on every call, so a test sees what is on disk now and not what a
    // station remembers. The check is an EXPECT because an ASSERT can't be used in a function that
    // returns a value.
    std::vector<records::WaitingRecord> Waiting() const {
        std::vector<records::WaitingRecord> waiting;
        EXPECT_TRUE(records::ListWaitingRecords(Folder(), waiting));
        return waiting;
    }

    fs::path folder_;
};

// The layout is fixed byte for byte, since a file kept by one program may be read by another one
// or by a later version. A change that fails here also affects the files already waiting at
// stations.
TEST(WaitingRecordText, IsExactAndReadsBackWhole) {
    const LineRecord record{L"20261216110331-0123456789abcdef", PassRecord(),
                            records::UnitClaim{{0x6b2d, 0x7206, L"1234567890ab"}, L"feedc0de"}};
    // Each line is a name, a tab and the value, ended by CR LF. Tabs and backslashes inside a
    // value are escaped so they can't be taken for separators, while =1+2 stays as it is: the
    // formula escape belongs to results.csv. Empty fields keep their line, so a missing line can
    // be told from an empty value. The claim keeps its own serial, in lower case here, apart from
    // the record's.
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
              "first_wrong_lba\t\r\n"
              "crc32\td71c8dd3\r\n");   // zlib's CRC-32 of the lines before it

    LineRecord tricky = record;
    tricky.claim.reset();
    // A real line break must not end the line in the file, and the backslash followed by n must
    // come back as two characters, not as a line feed. The text also holds a character beyond 16
    // bits and ends in a backslash, where an unescape that looks one character ahead would run out
    // of text.
    tricky.record.reason = L"line\r\nbreak\\n \u6771\u4eac \U0001F600 \\";
    LineRecord back;
    ASSERT_TRUE(records::ParseWaitingRecord(records::WaitingRecordText(tricky), back));
    EXPECT_EQ(back.id, tricky.id);
    EXPECT_FALSE(back.claim);
    EXPECT_EQ(records::UnitRecordLine(back.record), records::UnitRecordLine(tricky.record));
    // Now with a claim, read into the same object: the claim that was absent after the first parse
    // has to be filled in.
    ASSERT_TRUE(records::ParseWaitingRecord(records::WaitingRecordText(record), back));
    ASSERT_TRUE(back.claim);
    EXPECT_EQ(back.claim->key.vid, 0x6b2d);
    EXPECT_EQ(back.claim->key.serial, L"1234567890ab");
    EXPECT_EQ(back.claim->token, L"feedc0de");
}

TEST(WaitingRecordText, DamagedTextsAreRefused) {
    // This record has no claim, so the claim_token line added below stands without the vid, pid
    // and serial it belongs to.
    const std::string whole = records::WaitingRecordText({L"id-1", PassRecord(), {}});
    // Cuts one full line out of the text. The line must be there exactly as given: if it isn't
    // found, erase throws and the test fails instead of checking an undamaged text.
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

// Follows one record from a station without a database to the table: Open fails with one line for
// the operator, Finish leaves the record in the folder, and a second station on the same folder
// delivers it while opening.
TEST_F(WaitingFolder, ARecordTheDatabaseCannotTakeWaitsAndIsDeliveredFirst) {
    LineStation down(kUnreachable, Folder());
    std::vector<std::wstring> lines;
    EXPECT_FALSE(down.Open(lines));
    ASSERT_EQ(lines.size(), 1u);
    // A search back from position 0 can match only at the start, so this checks the beginning of
    // the line. What follows is the reason the connection failed.
    EXPECT_EQ(lines[0].rfind(L"Record database not reachable: ", 0), 0u) << Narrow(lines[0]);
    EXPECT_NE(lines[0].find(L"port 1 failed"), std::wstring::npos) << Narrow(lines[0]);

    UnitRecord burn = PassRecord();
    burn.program = L"Flammo 1.0.0.1";
    // Finish is called although Open failed. The record must not be lost then: it goes to the
    // folder, and the log line says why.
    const records::FinishResult kept = down.Finish(burn, std::nullopt);
    EXPECT_EQ(kept.outcome, FinishOutcome::kWaiting);
    EXPECT_NE(kept.logLine.find(L"port 1 failed"), std::wstring::npos) << Narrow(kept.logLine);
    // Both lines carry the connection error, so both are searched for the password and for the
    // start of the connection string.
    for (const std::wstring& line : {lines[0], kept.logLine}) {
        EXPECT_EQ(line.find(L"Hunter2secret"), std::wstring::npos) << Narrow(line);
        EXPECT_EQ(line.find(L"Driver="), std::wstring::npos) << Narrow(line);
    }
    const std::vector<records::WaitingRecord> waiting = Waiting();
    ASSERT_EQ(waiting.size(), 1u);
    ASSERT_TRUE(waiting[0].readable);
    // The records are compared as results lines, which covers their fields in one comparison.
    EXPECT_EQ(records::UnitRecordLine(waiting[0].record.record), records::UnitRecordLine(burn));

    const std::wstring database = line_test::FreshDatabase(line_test::FixtureServer(), "line_station_test");
    // A new station object stands for the program started again: all it shares with the first one
    // is the folder.
    LineStation up(database, Folder());
    lines.clear();
    ASSERT_TRUE(up.Open(lines)) << (lines.empty() ? "" : Narrow(lines[0]));
    // Delivering the waiting record is no news for the operator, and its file is gone once the
    // database has it.
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(Waiting().empty());
    std::vector<UnitRecord> stored;
    std::wstring error;
    // The rows are read over a separate connection, so only what the station has committed is
    // seen.
    const std::unique_ptr<records::LineDatabase> reader = records::LineDatabase::Connect(database, {}, error);
    ASSERT_TRUE(reader && reader->ReadRecords(L"", stored, error)) << Narrow(error);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(records::UnitRecordLine(stored[0]), records::UnitRecordLine(burn));
}

TEST_F(WaitingFolder, ARecordThatCannotBeReadKeepsTheStationStopped) {
    fs::create_directories(folder_);
    // The file has the name of a waiting record but just one of its lines.
    std::ofstream(folder_ / "20261216110331-0000000000000001.txt", std::ios::binary) << "record_id\tx\r\n";
    const std::wstring database = line_test::FreshDatabase(line_test::FixtureServer(), "line_station_test");
    // The database can be reached here, so it is the file alone that makes Open fail.
    LineStation station(database, Folder());
    std::vector<std::wstring> lines;
    EXPECT_FALSE(station.Open(lines));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(L"is damaged"), std::wstring::npos) << Narrow(lines[0]);
    EXPECT_NE(lines[0].find(L"20261216110331-0000000000000001.txt"), std::wstring::npos) << Narrow(lines[0]);
    // The file is the only copy of its record. It has to stay, with its name in the message, so
    // that someone can look at it.
    EXPECT_TRUE(fs::exists(folder_ / "20261216110331-0000000000000001.txt"));
}

// A FAIL record whose disk read back wrong data far out on a 2 TB disk.
UnitRecord WrongDataRecord() {
    UnitRecord r = line_test::MakeRecord({.verdict = records::kFail, .reason = L"Write/Read ERROR!"});
    // The number is above 2147483647 and would not fit a signed 32-bit integer on its way to the
    // database.
    r.firstWrongLba = L"3907029167";
    return r;
}

// The text of a waiting record as the version before the checksum line wrote it.
std::string TextWithoutChecksum(const LineRecord& record) {
    // The search runs from the end, since a value further up could hold the same text.
    std::string text = records::WaitingRecordText(record);
    const std::size_t checksum = text.rfind("crc32\t");
    EXPECT_NE(checksum, std::string::npos);
    // The checksum line must be the last one: name, tab, eight digits, CR and LF are 16 bytes. If
    // a line were added behind it, cutting there would drop more than the checksum, and this check
    // says so.
    EXPECT_EQ(text.size() - checksum, std::string("crc32\t12345678\r\n").size());
    text.resize(checksum);
    return text;
}

// Every file in the folder that is not a whole record is kept, named with why, and stops the
// station before it delivers anything; a whole one, in today's form or in the form before the
// checksum line, is delivered. None is waited on.
TEST_F(WaitingFolder, OnlyAWholeRegularFileIsDelivered) {
    const LineRecord record{L"20261216110331-00000000000000aa", WrongDataRecord(), {}};
    const std::string whole = records::WaitingRecordText(record);
    const std::string before = TextWithoutChecksum(record);
    // The last line is 28 bytes: 15 for the name, 1 for the tab, 10 digits, CR and LF. The case
    // that cuts 10 bytes from this form relies on it: "first_wrong_lba" is then left with the
    // value 39, which looks like a sector number. With no checksum, the missing line end is what
    // gives the cut away.
    ASSERT_EQ(before.substr(before.size() - 28), "first_wrong_lba\t3907029167\r\n");
    std::string altered = whole;
    // 3907029167 becomes 4907029167. The text is still well formed, so only the checksum can tell.
    altered[altered.find("3907029167")] = '4';
    // The checksum has to be the last line; here another field follows it.
    std::string checksumElsewhere = before + "crc32\t00000000\r\n" + "reason\tx\r\n";

    const std::wstring database = line_test::FreshDatabase(line_test::FixtureServer(), "line_station_test");
    enum Kind { kText, kPipe, kFolder };
    struct Case {
        const char* name;
        Kind kind;
        std::string text;
        const wchar_t* problem;   // null: delivered
    } cases[] = {
        {"whole", kText, whole, nullptr},
        {"whole, written before the checksum line", kText, before, nullptr},
        {"whole, LF line ends", kText, std::regex_replace(before, std::regex("\r\n"), "\n"), nullptr},
        {"cut by 10 bytes, before the checksum line", kText, before.substr(0, before.size() - 10),
         L"cut short, altered or incomplete"},
        {"cut by its LF", kText, before.substr(0, before.size() - 1), L"cut short, altered or incomplete"},
        {"cut by 1 byte", kText, whole.substr(0, whole.size() - 1), L"cut short, altered or incomplete"},
        {"cut by 10 bytes", kText, whole.substr(0, whole.size() - 10), L"cut short, altered or incomplete"},
        {"cut into its fields", kText, whole.substr(0, whole.size() - 40), L"cut short, altered or incomplete"},
        {"cut to half", kText, whole.substr(0, whole.size() / 2), L"cut short, altered or incomplete"},
        {"a digit changed", kText, altered, L"cut short, altered or incomplete"},
        {"lines after the checksum", kText, checksumElsewhere, L"cut short, altered or incomplete"},
        {"empty", kText, "", L"cut short, altered or incomplete"},
        {"too large", kText, whole + std::string(records::kWaitingRecordLimit, 'x'),
         L"larger than 1048576 bytes"},
        {"a folder", kFolder, "", L"not a regular file"},
#ifndef _WIN32
        {"a pipe", kPipe, "", L"not a regular file"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty folder, because the file, folder or pipe of the case
        // before has the same name.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const fs::path file = folder_ / "20261216110331-00000000000000aa.txt";
        switch (c.kind) {
        case kText:
            // The stream is a temporary and closes at the end of the statement, so the file is
            // complete on disk before the folder is listed.
            std::ofstream(file, std::ios::binary) << c.text;
            break;
        case kFolder:
            fs::create_directories(file);
            break;
        case kPipe:
#ifndef _WIN32
            // Opening a pipe to read blocks until someone opens it to write, and nobody does here.
            // The type has to be checked before the file is opened, or the test would hang.
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
#endif
            break;
        }
        // The folder is listed before the station opens, as delivery removes the file. The listing
        // shows a bad entry with its problem instead of leaving it out.
        std::vector<records::WaitingRecord> waiting = Waiting();
        ASSERT_EQ(waiting.size(), 1u);
        EXPECT_EQ(waiting[0].readable, c.problem == nullptr);
        EXPECT_EQ(waiting[0].problem, c.problem == nullptr ? L"" : c.problem);

        LineStation station(database, Folder());
        std::vector<std::wstring> lines;
        if (c.problem == nullptr) {
            EXPECT_TRUE(station.Open(lines));
            EXPECT_TRUE(lines.empty());
            EXPECT_FALSE(fs::exists(file));
            // Read back from the table, the sector number must have kept its ten digits.
            const auto rows = line_test::QueryTexts(
                database, "SELECT first_wrong_lba FROM unit_records WHERE record_id = '20261216110331-00000000000000aa'");
            EXPECT_EQ(rows, (std::vector<std::vector<std::wstring>>{{L"3907029167"}}));
            // The cases share one database and one record id. Without the delete, a later case
            // would find this row where it expects an empty table.
            line_test::QueryTexts(database, "DELETE FROM unit_records RETURNING record_id");
            continue;
        }
        EXPECT_FALSE(station.Open(lines));
        // The message names the file and gives the same problem as the listing, as the only line.
        EXPECT_EQ(lines, std::vector<std::wstring>{L"Record waiting for the record database is damaged: " +
                                                   waiting[0].fileName + L" (" + c.problem + L")."});
        EXPECT_TRUE(fs::exists(fs::symlink_status(file)));
        // Nothing may reach the table from a damaged file, not even the fields that could still be
        // read.
        EXPECT_TRUE(line_test::QueryTexts(database, "SELECT record_id FROM unit_records").empty());
    }
}

// Two programs deliver one folder at the same time (Tessaro's Start Test and Flammo's Burn on
// one station): a record the other delivered first, or whose file it removed first, is delivered
// for both, and both go on.
TEST_F(WaitingFolder, TwoProgramsDeliveringOneFolderBothGoOn) {
    const std::wstring database = line_test::FreshDatabase(line_test::FixtureServer(), "line_station_test");
    constexpr int kRounds = 5;
    constexpr int kRecords = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < kRecords; ++i) {
            wchar_t id[40];
            // Round and number make up the last 16 digits, so no id comes twice in the shared
            // table: round 2, record 10 gives 000000020000000a.
            std::swprintf(id, 40, L"20261216110331-%08x%08x", round, i);
            std::wstring reason;
            ASSERT_TRUE(records::KeepWaitingRecord(Folder(), {id, PassRecord(), {}}, reason));
        }
        // Each thread writes only its own element, and the test reads them after the join, so no
        // lock is needed.
        bool open[2] = {false, false};
        std::vector<std::wstring> lines[2];
        {
            std::vector<std::thread> programs;
            for (int p = 0; p < 2; ++p)
                programs.emplace_back([&, p] {
                    // Each thread has its own station and so its own connection, like two separate
                    // programs. Which of them delivers a given record is left to chance, hence the
                    // several rounds.
                    LineStation station(database, Folder());
                    open[p] = station.Open(lines[p]);
                });
            for (std::thread& program : programs) program.join();
        }
        for (int p = 0; p < 2; ++p) {
            EXPECT_TRUE(open[p]) << (lines[p].empty() ? "" : Narrow(lines[p][0]));
            EXPECT_TRUE(lines[p].empty());
        }
        EXPECT_TRUE(Waiting().empty());
        // Rows stay from round to round, 20 after the first and 100 after the fifth. A higher
        // number would mean a record stored twice, a lower one a record whose file was removed
        // without its row.
        EXPECT_EQ(line_test::QueryTexts(database, "SELECT record_id FROM unit_records").size(),
                  static_cast<std::size_t>((round + 1) * kRecords));
    }
}

// The same, made certain: the other program's insert of the record is not committed yet when this
// one looks for it, and commits while this one's insert waits on the key.
TEST_F(WaitingFolder, ARecordTheOtherProgramCommitsMeanwhileIsDelivered) {
    const std::wstring database = line_test::FreshDatabase(line_test::FixtureServer(), "line_station_test");
    std::wstring error;
    // The test calls Deliver on the database itself, without folder or station, to control when
    // the two inserts meet.
    const std::unique_ptr<records::LineDatabase> station = records::LineDatabase::Connect(database, {}, error);
    ASSERT_TRUE(station) << Narrow(error);

    os::SqlError sqlError;
    const std::unique_ptr<os::SqlConnection> other = os::SqlConnect(database, {}, sqlError);
    ASSERT_TRUE(other) << Narrow(sqlError.message);
    // The statement is built from the table's own column list, with one placeholder for the id and
    // one per column, so it still fits when a column is added.
    std::string insert = "INSERT INTO unit_records (record_id, " + records::line::RecordColumnList() + ") VALUES (?";
    std::vector<os::SqlValue> values{std::wstring(L"20261216110331-00000000000000bb")};
    for (std::size_t i = 0; i < std::size(records::line::kRecordColumns); ++i) {
        insert += ", ?";
        // The other columns differ from the record delivered below. A record counts as delivered
        // by its id, not by its contents.
        values.emplace_back(std::wstring(L"x"));
    }
    // The transaction stays open after the insert: other connections can't see the row yet, but
    // its key is already taken.
    ASSERT_TRUE(other->Begin(sqlError));
    ASSERT_TRUE(other->Execute(insert + ")", values, sqlError)) << Narrow(sqlError.message);

    records::DeliveryResult result;
    // Runs in a thread of its own because the call blocks until the other transaction ends. The
    // result is read only after the join.
    std::thread delivering([&] { result = station->Deliver({L"20261216110331-00000000000000bb", PassRecord(), {}}); });
    // Until the delivery waits for the other transaction's key.
    bool waits = false;
    // Asks the server up to 1000 times, 10 ms apart, so about ten seconds at least before it gives
    // up. A fixed pause could commit too early, and the delivery would then simply find the row.
    for (int i = 0; i < 1000 && !waits; ++i) {
        waits = !line_test::QueryTexts(database, "SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                                 "AND query LIKE 'INSERT INTO unit_records%'")
                     .empty();
        if (!waits) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An EXPECT, not an ASSERT: returning here would destroy a thread that is not joined, which
    // ends the whole test program. The commit below must run in any case, to release the waiting
    // insert.
    EXPECT_TRUE(waits);
    // With the commit the waiting insert fails on the duplicate key. Deliver has to report that as
    // delivered, or the station would stop over a record that is already stored.
    EXPECT_TRUE(other->Commit(sqlError)) << Narrow(sqlError.message);
    delivering.join();
    EXPECT_EQ(result.outcome, records::DeliveryOutcome::kDelivered) << Narrow(result.error);
    EXPECT_EQ(line_test::QueryTexts(database, "SELECT count(*) FROM unit_records"),
              (std::vector<std::vector<std::wstring>>{{L"1"}}));
}

TEST_F(WaitingFolder, AFileAlreadyRemovedCountsAsRemoved) {
    std::wstring reason;
    ASSERT_TRUE(records::KeepWaitingRecord(Folder(), {L"20261216110331-00000000000000cc", PassRecord(), {}}, reason));
    // The list is taken once and its entry used twice, like a program whose list is older than the
    // other program's removal.
    const std::vector<records::WaitingRecord> waiting = Waiting();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_TRUE(records::RemoveWaitingRecord(waiting[0]));
    EXPECT_TRUE(Waiting().empty());
    // The goal is that the file is gone, so a file that no longer exists is a success and not an
    // error.
    EXPECT_TRUE(records::RemoveWaitingRecord(waiting[0]));
}

// A NUL in a value: written as a space in results.csv and in the database alike, as CR and LF
// are, whether the record goes in at once or after it waited.
TEST_F(WaitingFolder, ANulInAFieldIsTheSameSpaceInBothStores) {
    const std::wstring database = line_test::FreshDatabase(line_test::FixtureServer(), "line_station_test");
    UnitRecord record = line_test::MakeRecord({.verdict = records::kFail});
    // The length is given because a string built from the literal alone would end at the first
    // NUL: 5 + 1 + 4 + 2 + 2 + 1 + 3 = 18 characters.
    record.reason = std::wstring(L"Write\0fail\r\nat\0end", 18);
    // The NUL comes first, so the = is no longer at the start once a space has taken its place.
    record.product = std::wstring(L"\0=1", 3);

    const fs::path results = folder_ / "results.csv";
    fs::create_directories(folder_);
    std::wstring reason;
    ASSERT_EQ(records::AppendUnitRecord(results.wstring(), record, reason), records::RecordPlace::kFile);
    records::RecordScan scan;
    ASSERT_EQ(records::ReadResultsRecords(results.wstring(), scan), records::ResultsFile::kRead);
    ASSERT_EQ(scan.records.size(), 1u);
    // CR and LF become one space each, hence the two spaces before "at".
    EXPECT_EQ(scan.records[0][records::Column::kReason], "Write fail  at end");
    EXPECT_EQ(scan.records[0][records::Column::kProduct], " =1");
    // The bytes are checked as well, since the reader could have replaced a NUL that was still in
    // the file.
    std::ifstream in(results, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find('\0'), std::string::npos);

    // The same record now takes both ways into the database: through the waiting file, delivered
    // when the second station opens, and directly through Finish.
    LineStation down(kUnreachable, (folder_ / "waiting").wstring());
    EXPECT_EQ(down.Finish(record, std::nullopt).outcome, FinishOutcome::kWaiting);
    LineStation up(database, (folder_ / "waiting").wstring());
    std::vector<std::wstring> lines;
    ASSERT_TRUE(up.Open(lines)) << (lines.empty() ? "" : Narrow(lines[0]));
    EXPECT_EQ(up.Finish(record, std::nullopt).outcome, FinishOutcome::kDelivered);
    const auto rows = line_test::QueryTexts(database, "SELECT reason, product FROM unit_records");
    // The expected values come from the results file, so the test compares the two stores with
    // each other. Both rows must be equal, so their order does not matter.
    const std::vector<std::wstring> stored{records::ToUnitRecord(scan.records[0]).reason,
                                           records::ToUnitRecord(scan.records[0]).product};
    EXPECT_EQ(rows, (std::vector<std::vector<std::wstring>>{stored, stored}));
}

// A station whose waiting records could not all be delivered delivers no later record before
// them: Finish keeps it waiting behind them, with why.
TEST_F(WaitingFolder, AfterAnOpenThatStoppedARecordWaitsBehindTheOthers) {
    fs::create_directories(folder_);
    const LineRecord older{L"20261216110331-00000000000000dd", WrongDataRecord(), {}};
    const std::string whole = records::WaitingRecordText(older);
    // Cut by 10 bytes, the older record is damaged and can't be delivered, though the database can
    // be reached.
    std::ofstream(folder_ / "20261216110331-00000000000000dd.txt", std::ios::binary) << whole.substr(0, whole.size() - 10);
    const std::wstring database = line_test::FreshDatabase(line_test::FixtureServer(), "line_station_test");
    LineStation station(database, Folder());
    std::vector<std::wstring> lines;
    EXPECT_FALSE(station.Open(lines));
    ASSERT_EQ(lines.size(), 1u);
    // The station stays in that state after the failed Open: Finish must not try the database, or
    // this record would overtake the older one.
    const records::FinishResult kept = station.Finish(PassRecord(), std::nullopt);
    EXPECT_EQ(kept.outcome, FinishOutcome::kWaiting);
    EXPECT_EQ(kept.logLine, L"Record waits for the record database in " + Folder() + L" (earlier records wait).");
    // The table is empty: neither the damaged record nor the new one went in.
    EXPECT_TRUE(line_test::QueryTexts(database, "SELECT record_id FROM unit_records").empty());
    // The damaged file and the new record, side by side.
    EXPECT_EQ(Waiting().size(), 2u);
}

TEST(ClaimLine, SaysWhoHoldsTheSerialAndSince) {
    // The key holds the serial in lower case, the lines show it in upper case.
    const UnitKey key{0x6b2d, 0x7206, L"00ab"};
    struct Case {
        records::ClaimResult result;
        const wchar_t* line;
    };
    // A plain claim gives an empty line, as the operator has nothing to do. Held, passed and taken
    // over name the other station and a time, each with its own meaning: since when it tests, when
    // it passed, since when it is silent. A failure shows only the database's error, in the same
    // words as a failed Open.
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
