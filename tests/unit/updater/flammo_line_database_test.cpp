// Burn with the line's record database named by the station's default.ini, against the throw-away
// PostgreSQL server the test fixture starts: the burn's row, no claim, a database that cannot be
// reached neither stopping the burn nor losing its record, which the next burn delivers first.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "flammo_fixture.h"
#include "platform/os/sql_connection.h"
#include "records/line_schema.h"
#include "records/results_reader.h"
#include "records/waiting_records.h"
#include "test_server.h"
#include "updater/flammo_dlg.h"

namespace flammo_test {
namespace {

namespace fs = std::filesystem;
using line_test::Narrow;
using Rows = std::vector<std::vector<std::wstring>>;

// Nothing listens on port 1; the password must never show.
const std::wstring kUnreachable =
    L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=line;Uid=station;PWD=Hunter2secret";

// Values run from 0 to 250, so no byte equals 0xFF, the value of an erased cell. The period of 251
// does not line up with power-of-two blocks: byte 256 holds 5, not 0, so data written at a shifted
// address shows.
Bytes Image() {
    Bytes bytes(kImageBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
}

// A file that cannot be opened reads as empty, so a comparison of two reads proves something only
// if the file existed for one of them.
Bytes ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tessaro's settings file, as the INI store writes it (16-bit units, CR LF), naming the database.
void WriteStationSettings(const fs::path& file, const std::wstring& connection) {
    std::u16string text = u" [SECT]\r\n RecordDatabase\t";
    // Each wide character becomes one 16-bit unit, which holds for the plain ASCII connection
    // strings used here but would not build surrogate pairs.
    text += std::u16string(connection.begin(), connection.end()) + u"\r\n";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // Low byte first whatever the host's byte order: '[' (0x5B) goes out as 5B 00.
    for (const char16_t unit : text) {
        out.put(static_cast<char>(unit & 0xFF));
        out.put(static_cast<char>(unit >> 8));
    }
}

// The base constructor has already made the test's work folder current, so the settings,
// results.csv and the waiting folder that Burn finds by relative path are the ones checked here
// through Work().
class FlammoLineDatabase : public FlammoTest {
protected:
    void SetUp() override {
        connection_ = line_test::FreshDatabase(line_test::FixtureServer(), "flammo_line_test");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
        // connection string.
        ASSERT_FALSE(connection_.empty());
    }

    Rows Query(const std::string& sql) { return line_test::QueryTexts(connection_, sql); }
    // Oldest arrival first, so index 0 is the record delivered first. Within a row, column 2 is
    // the program and column 14 the verdict.
    Rows Records() {
        return Query("SELECT " + records::line::RecordColumnList() + " FROM unit_records ORDER BY received_at");
    }
    // results.csv's records through the file's one reader, as the database's columns.
    Rows FileRecords() const {
        records::RecordScan scan;
        records::ReadResultsRecords((Work() / "results.csv").wstring(), scan);
        Rows rows;
        for (const records::StoredRecord& stored : scan.records) {
            const records::UnitRecord record = records::ToUnitRecord(stored);
            std::vector<std::wstring> row;
            // Walks the schema's own column table through member pointers, so a row from the file
            // can be compared with a database row as a whole.
            for (const records::line::RecordColumn& column : records::line::kRecordColumns)
                row.push_back(record.*column.field);
            rows.push_back(row);
        }
        return rows;
    }
    // Each call builds a new dialog, so two burns in one test share only what is on disk, in the
    // enclosure and in the database.
    std::vector<ui::CString> Burn() {
        CFlammoDlg dlg;
        ui::headless::Driver d(dlg);
        d.Type(kFileName, WriteImageFile("fw.kxb", Image()));
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning
        // void.
        EXPECT_TRUE(d.Click(kBurn));
        return d.Lines(kLog);
    }
    // Also checks that no waiting record carries a claim, as a burn only reports a result.
    std::size_t WaitingCount() const {
        std::vector<records::WaitingRecord> waiting;
        EXPECT_TRUE(records::ListWaitingRecords((Work() / "waiting-records").wstring(), waiting));
        for (const records::WaitingRecord& record : waiting) EXPECT_FALSE(record.record.claim);
        return waiting.size();
    }

    std::wstring connection_;
};

TEST_F(FlammoLineDatabase, ABurnIsARowWithoutAClaim) {
    WriteStationSettings(Work() / "default.ini", connection_);
    // Taken before the burn, to be compared byte for byte at the end.
    const Bytes settings = ReadFile(Work() / "default.ini");
    Create("a");
    EraseFlash("a");
    const auto lines = Burn();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), L"PASSED.");
    const Rows stored = Records();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored, FileRecords());
    EXPECT_EQ(stored[0][2], L"Flammo 1.0.0.1");
    EXPECT_EQ(stored[0][14], L"PASS");
    EXPECT_TRUE(Query("SELECT serial_number FROM unit_claims").empty());
    // Flammo reads the station's settings and never writes them.
    EXPECT_EQ(ReadFile(Work() / "default.ini"), settings);
}

TEST_F(FlammoLineDatabase, ADatabaseThatCannotBeReachedLeavesTheRecordWaitingForTheNextBurn) {
    WriteStationSettings(Work() / "default.ini", kUnreachable);
    Create("a");
    EraseFlash("a");
    auto lines = Burn();
    // Six lines of a passing burn, as without a database, then two about the record; PASSED.
    // therefore stays at index 5.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[5], L"PASSED.");
    const std::wstring folder = std::wstring(L".") + static_cast<wchar_t>(fs::path::preferred_separator) +
                                L"waiting-records";
    // rfind from position 0 tests for a prefix; the rest of the line is left open because the
    // reason's wording is not fixed here.
    EXPECT_EQ(lines[6].rfind(L"Record database not reachable: ", 0), 0u) << Narrow(lines[6]);
    EXPECT_EQ(lines[7].rfind(L"Record waits for the record database in " + folder + L" (", 0), 0u)
        << Narrow(lines[7]);
    for (const std::wstring& line : {lines[6], lines[7]})
        for (const wchar_t* secret : {L"Hunter2secret", L"Driver=", L"Port=1", L"PWD"})
            EXPECT_EQ(line.find(secret), std::wstring::npos) << Narrow(line);
    // Byte 100 of the image is 100 and an erased one 0xFF, so a match shows the chip was really
    // programmed.
    EXPECT_EQ(Flash("a")[100], Image()[100]);
    EXPECT_EQ(WaitingCount(), 1u);

    // The database reachable again: the waiting record goes in before the next burn's.
    WriteStationSettings(Work() / "default.ini", connection_);
    // The chip still holds the first image, so this burn fails, and its FAIL verdict tells its row
    // from the delivered PASS.
    lines = Burn();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), L"MUST ERASE EEPROM");
    EXPECT_EQ(WaitingCount(), 0u);
    const Rows stored = Records();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored, FileRecords());
    EXPECT_EQ(stored[0][14], L"PASS");
    EXPECT_EQ(stored[1][14], L"FAIL");
}

// Records that wait go first: while an older one cannot be delivered (here its file was cut
// short), the operator reads why and the burn's record waits behind it instead of going in first.
TEST_F(FlammoLineDatabase, ABurnsRecordWaitsBehindAnOlderOneThatCannotGo) {
    WriteStationSettings(Work() / "default.ini", connection_);
    fs::create_directories(Work() / "waiting-records");
    records::UnitRecord older;
    older.time = L"2026-12-16T11:03:31+01:00";
    older.program = L"Flammo 1.0.0.1";
    older.verdict = records::kPass;
    const std::string text = records::WaitingRecordText({L"20261216110331-0000000000000001", older, {}});
    const fs::path olderFile = Work() / "waiting-records" / "20261216110331-0000000000000001.txt";
    // Dropping the last 10 characters damages the record. The temporary stream closes at the end
    // of this statement, so the file is complete on disk before Burn reads it.
    std::ofstream(olderFile, std::ios::binary) << text.substr(0, text.size() - 10);
    Create("a");
    EraseFlash("a");
    const auto lines = Burn();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[5], L"PASSED.");
    const std::wstring folder = std::wstring(L".") + static_cast<wchar_t>(fs::path::preferred_separator) +
                                L"waiting-records";
    EXPECT_EQ(lines[6], L"Record waiting for the record database is damaged: " + folder +
                            static_cast<wchar_t>(fs::path::preferred_separator) +
                            L"20261216110331-0000000000000001.txt (cut short, altered or incomplete).");
    EXPECT_EQ(lines[7], L"Record waits for the record database in " + folder + L" (earlier records wait).");
    // Neither record went in, although the database itself can be reached.
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(fs::exists(olderFile));
    std::vector<records::WaitingRecord> waiting;
    ASSERT_TRUE(records::ListWaitingRecords((Work() / "waiting-records").wstring(), waiting));
    ASSERT_EQ(waiting.size(), 2u);
    for (const records::WaitingRecord& record : waiting) {
        // Exactly the file planted above must be unreadable; the other one is the burn's own
        // record.
        EXPECT_EQ(record.readable, record.fileName.find(L"-0000000000000001.txt") == std::wstring::npos);
        if (record.readable) {
            const std::wstring& image = record.record.record.imageFile;
            // "fw.kxb" has 6 characters. For a shorter path the unsigned subtraction would wrap
            // and substr would throw, so the whole string is compared instead and the test fails
            // normally.
            EXPECT_EQ(image.substr(image.size() < 6 ? 0 : image.size() - 6), L"fw.kxb");
        }
    }
    // The older record was put only in the waiting folder, so results.csv holds just this burn's.
    EXPECT_EQ(FileRecords().size(), 1u);
}

// No default.ini is written here, so the burn logs its six usual lines, and its record still
// reaches results.csv.
TEST_F(FlammoLineDatabase, WithoutTheSettingNothingGoesToTheDatabase) {
    Create("a");
    EraseFlash("a");
    const auto lines = Burn();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.back(), L"PASSED.");
    EXPECT_FALSE(fs::exists(Work() / "waiting-records"));
    EXPECT_FALSE(fs::exists(Work() / "default.ini"));
    EXPECT_EQ(FileRecords().size(), 1u);
}

}  // namespace
}  // namespace flammo_test
