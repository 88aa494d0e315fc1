// The duplicate-serial guard's index of passed serials: after whatever happens to results.csv and
// its pending file, its answer is the one a full read (FindPassedSerial) gives, and it reads whole
// only what it must.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/os/record_file.h"
#include "records/passed_serial_index.h"
#include "records/results_reader.h"
#include "records/unit_record.h"
#include "results_changes.h"

namespace {

namespace fs = std::filesystem;
using records::PassedSerialIndex;
using records::SerialLookup;
using records::UnitRecord;
using Reading = PassedSerialIndex::Reading;
using namespace results_changes;

class PassedSerialIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() / (std::string("bs-passed-serials-") + info->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        results = folder / "results.csv";
        pending = folder / "results.pending.csv";
    }
    void TearDown() override {
        os::SetRecordOpenRefusal(nullptr);
        fs::remove_all(folder);
    }

    // The index's answer for the serial, checked against a full read at the same moment.
    SerialLookup Agreed(PassedSerialIndex& index, const std::wstring& serial, std::wstring& passedOn) {
        std::wstring fullDate;
        const SerialLookup full = records::FindPassedSerial(results.wstring(), serial, fullDate);
        passedOn.clear();
        const SerialLookup answer = index.Find(serial, passedOn);
        EXPECT_EQ(answer, full) << "serial " << std::string(serial.begin(), serial.end());
        if (full == SerialLookup::kFound) {
            EXPECT_EQ(passedOn, fullDate);
        }
        return answer;
    }

    fs::path folder, results, pending;
};

TEST_F(PassedSerialIndexTest, AgreesWithAFullReadAfterEveryKindOfChange) {
    const std::vector<Scenario> scenarios = ChangeScenarios();
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        fs::remove_all(results);
        fs::remove_all(pending);
        if (!scenario.results.empty()) Write(results, scenario.results);
        if (!scenario.pending.empty()) Write(pending, scenario.pending);
        PassedSerialIndex index(results.wstring());
        std::wstring passedOn;
        Agreed(index, L"CCCC00000003", passedOn);
        EXPECT_EQ(index.LastFind().results, scenario.results.empty() ? Reading::kMissing : Reading::kWhole);
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(step.what);
            step.change(results, pending);
            EXPECT_EQ(Agreed(index, step.serial, passedOn), step.expected);
            if (step.expected == SerialLookup::kFound) {
                EXPECT_EQ(passedOn, step.passedOn);
            }
            EXPECT_EQ(index.LastFind().results, step.resultsReading);
        }
    }
}

// An append reads the new bytes and the last ones before them, not the file.
TEST_F(PassedSerialIndexTest, ALaterLookupReadsOnlyWhatWasAppended) {
    std::string text = Header();
    for (int i = 0; i < 5000; ++i) text += Line(L"ABCD00000001", i % 2 ? records::kPass : records::kFail);
    Write(results, text);
    PassedSerialIndex index(results.wstring());
    std::wstring passedOn;
    EXPECT_EQ(Agreed(index, L"ABCD00000002", passedOn), SerialLookup::kNotFound);
    EXPECT_EQ(index.LastFind().bytesRead, text.size());

    std::wstring reason;
    const UnitRecord record = Tested(L"ABCD00000002", records::kPass, L"2026-12-17T10:00:00+01:00");
    ASSERT_EQ(records::AppendUnitRecord(results.wstring(), record, reason), records::RecordPlace::kFile);
    EXPECT_EQ(Agreed(index, L"ABCD00000002", passedOn), SerialLookup::kFound);
    EXPECT_EQ(passedOn, L"2026-12-17");
    EXPECT_EQ(index.LastFind().results, Reading::kAppended);
    EXPECT_EQ(index.LastFind().pending, Reading::kMissing);
    EXPECT_EQ(index.LastFind().bytesRead, PassedSerialIndex::kLastBytes + records::UnitRecordLine(record).size());
}

// Records that wait in the pending file while results.csv is held, and their move into it, through
// the writer the programs use.
TEST_F(PassedSerialIndexTest, SeesRecordsPendAndMove) {
    std::wstring reason, passedOn;
    PassedSerialIndex index(results.wstring());
    EXPECT_EQ(Agreed(index, L"AB01", passedOn), SerialLookup::kNotFound);
    EXPECT_EQ(index.LastFind().results, Reading::kMissing);

    os::SetRecordOpenRefusal([&](const std::wstring& name) { return name == results.wstring(); });
    ASSERT_EQ(records::AppendUnitRecord(results.wstring(), Tested(L"AB01", records::kPass), reason),
              records::RecordPlace::kPending);
    EXPECT_EQ(Agreed(index, L"ab01", passedOn), SerialLookup::kFound);
    EXPECT_EQ(index.LastFind().pending, Reading::kWhole);
    ASSERT_EQ(records::AppendUnitRecord(results.wstring(), Tested(L"AB02", records::kPass, L"2026-12-16"), reason),
              records::RecordPlace::kPending);
    EXPECT_EQ(Agreed(index, L"AB02", passedOn), SerialLookup::kFound);
    EXPECT_EQ(passedOn, L"2026-12-16");
    EXPECT_EQ(index.LastFind().pending, Reading::kAppended);

    os::SetRecordOpenRefusal(nullptr);
    ASSERT_EQ(records::AppendUnitRecord(results.wstring(), Tested(L"AB03", records::kFail), reason),
              records::RecordPlace::kFile);
    ASSERT_EQ(fs::file_size(pending), 0u);
    for (const wchar_t* serial : {L"AB01", L"AB02", L"AB03"}) Agreed(index, serial, passedOn);
    EXPECT_EQ(index.Find(L"AB01", passedOn), SerialLookup::kFound);
    EXPECT_EQ(index.Find(L"AB03", passedOn), SerialLookup::kNotFound);
}

TEST_F(PassedSerialIndexTest, AFileThatCannotBeReadIsUnreadableUntilItCanBe) {
    Write(results, Header() + Line(L"AB01", records::kPass));
    PassedSerialIndex index(results.wstring());
    std::wstring passedOn;
    EXPECT_EQ(Agreed(index, L"AB01", passedOn), SerialLookup::kFound);
    fs::create_directories(pending);   // a folder where the pending file would be
    EXPECT_EQ(Agreed(index, L"AB01", passedOn), SerialLookup::kUnreadable);
    EXPECT_EQ(index.LastFind().pending, Reading::kUnreadable);
    fs::remove(pending);
    EXPECT_EQ(Agreed(index, L"AB01", passedOn), SerialLookup::kFound);
    fs::remove(results);
    fs::create_directories(results);
    EXPECT_EQ(Agreed(index, L"AB01", passedOn), SerialLookup::kUnreadable);
    EXPECT_EQ(index.LastFind().results, Reading::kUnreadable);
}

// Another program's append moves the pending records into results.csv and empties the pending
// file just between a reader's two reads: the record is in one of the two files as read, so every
// reader of both (the index at its first and at a later lookup, the full read, the one reader)
// still sees the pass, once.
TEST_F(PassedSerialIndexTest, AMoveBetweenTheTwoReadsHidesNoPassedSerial) {
    std::string earlier = Header();
    for (int i = 0; i < 200; ++i) {
        const std::wstring serial = L"AB" + std::to_wstring(1000 + i);
        earlier += Line(serial.c_str(), i % 10 == 9 ? records::kFail : records::kPass);
    }
    const std::string waiting = Header() + Line(L"00000000C0DE", records::kPass, L"2026-12-14T08:00:00+01:00");
    std::wstring reason;
    const auto moveOnce = [&] {
        auto moved = std::make_shared<bool>(false);
        records::SetBetweenResultsReadsHook([&, moved] {
            if (*moved) return;
            *moved = true;
            ASSERT_EQ(records::AppendUnitRecord(results.wstring(), Tested(L"AB9999", records::kFail), reason),
                      records::RecordPlace::kFile);
            ASSERT_EQ(fs::file_size(pending), 0u);
        });
    };
    const auto reset = [&] {
        Write(results, earlier);
        Write(pending, waiting);
        moveOnce();
    };
    struct Reader {
        const char* name;
        std::function<void()> read;
    };
    std::wstring passedOn;
    const Reader readers[] = {
        {"full read",
         [&] {
             EXPECT_EQ(records::FindPassedSerial(results.wstring(), L"00000000c0de", passedOn), SerialLookup::kFound);
             EXPECT_EQ(passedOn, L"2026-12-14");
         }},
        {"one reader",
         [&] {
             records::RecordScan scan;
             ASSERT_EQ(records::ReadResultsRecords(results.wstring(), scan), records::ResultsFile::kRead);
             std::size_t seen = 0;
             for (const records::StoredRecord& record : scan.records)
                 seen += record[records::Column::kSerial] == "00000000C0DE";
             EXPECT_EQ(seen, 1u);
             EXPECT_EQ(scan.records.size(), 202u);   // with the record the move came with
         }},
        {"index, first lookup",
         [&] {
             PassedSerialIndex index(results.wstring());
             EXPECT_EQ(index.Find(L"00000000C0DE", passedOn), SerialLookup::kFound);
             EXPECT_EQ(passedOn, L"2026-12-14");
         }},
        {"index, later lookup",
         [&] {
             records::SetBetweenResultsReadsHook(nullptr);
             PassedSerialIndex index(results.wstring());
             EXPECT_EQ(index.Find(L"AB1000", passedOn), SerialLookup::kFound);
             moveOnce();
             EXPECT_EQ(index.Find(L"00000000C0DE", passedOn), SerialLookup::kFound);
             EXPECT_EQ(passedOn, L"2026-12-14");
             EXPECT_EQ(index.LastFind().results, Reading::kAppended);
         }},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        reset();
        reader.read();
        EXPECT_EQ(fs::file_size(pending), 0u);   // the hook did move the record
    }
    records::SetBetweenResultsReadsHook(nullptr);
}

// A pipe where results.csv or its pending file would be is refused at once, never waited on.
TEST_F(PassedSerialIndexTest, APipeInPlaceOfEitherFileIsUnreadableAtOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "a file name in a folder cannot be a pipe on Windows";
#else
    for (const fs::path& pipe : {results, pending}) {
        SCOPED_TRACE(pipe.filename().string());
        fs::remove(results);
        fs::remove(pending);
        Write(pipe == results ? pending : results, Header() + Line(L"AB01", records::kPass));
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        std::wstring passedOn;
        EXPECT_EQ(records::FindPassedSerial(results.wstring(), L"AB01", passedOn), SerialLookup::kUnreadable);
        PassedSerialIndex index(results.wstring());
        EXPECT_EQ(index.Find(L"AB01", passedOn), SerialLookup::kUnreadable);
        records::RecordScan scan;
        EXPECT_EQ(records::ReadResultsRecords(results.wstring(), scan), records::ResultsFile::kUnreadable);
    }
#endif
}

// Seeded random changes of both files by other writers, the index asked after each: it gives what
// a full read gives for every serial in play. The changes are those it is built to see: appends
// (whole lines, parts of lines, damaged lines, lines the header again), cuts, replacements,
// removals, edits in place of the last bytes.
TEST_F(PassedSerialIndexTest, RandomChangesAgreeWithAFullRead) {
    const std::vector<std::wstring> serials = {L"A001", L"a002", L"B003", L"C004", L"D005", L"E006", L"F007", L"0008"};
    const std::vector<std::wstring> dates = {L"2026-12-01T08:00:00+01:00", L"2026-12-02T09:00:00+01:00",
                                             L"2026-12-03", L"=2026", L"2026-12-04T10:00:00Z"};
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        fs::remove_all(results);
        fs::remove_all(pending);
        std::mt19937 random(seed);
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        const auto randomLine = [&]() {
            const wchar_t* programs[] = {L"Tessaro 1.0.0.1", L"Tessaro 1.0.0.1", L"Flammo 1.0.0.1"};
            const wchar_t* verdicts[] = {records::kPass, records::kPass, records::kFail};
            std::string line = Line(serials[pick(serials.size())].c_str(), verdicts[pick(3)], dates[pick(dates.size())].c_str(),
                                    programs[pick(3)]);
            if (pick(4) == 0) line = line.substr(0, line.size() - 2) + "\n";   // LF only
            return line;
        };
        PassedSerialIndex index(results.wstring());
        std::size_t whole = 0, appended = 0;
        for (int round = 0; round < 100; ++round) {
            const fs::path& file = pick(4) == 0 ? pending : results;
            const bool exists = fs::exists(file);
            const std::size_t size = exists ? static_cast<std::size_t>(fs::file_size(file)) : 0;
            switch (pick(10)) {
                case 0: case 1: case 2:
                    Append(file, (exists ? "" : Header()) + randomLine());
                    break;
                case 3: {   // a line in two parts: the first part now, the rest later or never
                    const std::string line = randomLine();
                    Append(file, line.substr(0, pick(line.size())));
                    break;
                }
                case 4:
                    Append(file, pick(2) ? std::string("\r\n") : std::string("2026,\"open\r\n"));
                    break;
                case 5:
                    if (exists) fs::resize_file(file, pick(size + 1));
                    break;
                case 6: {
                    std::string text = Header();
                    for (std::size_t n = pick(6); n > 0; --n) text += randomLine();
                    ReplaceByRename(file, text);
                    break;
                }
                case 7:
                    if (pick(3) == 0) fs::remove(file);
                    else if (exists) Write(file, "");
                    break;
                case 8:
                    if (size >= 8) {
                        const char* edits[] = {"PASS", "FAIL", "A001", "B003", ",,,,", "\r\n\r\n"};
                        EditInPlace(file, size - 4 - pick(std::min<std::size_t>(size - 4, PassedSerialIndex::kLastBytes - 4)),
                                    edits[pick(6)]);
                    }
                    break;
                default:
                    Append(file, Header() + randomLine() + randomLine());
                    break;
            }
            std::wstring passedOn;
            for (const std::wstring& serial : serials) Agreed(index, serial, passedOn);
            if (index.LastFind().results == Reading::kWhole) ++whole;
            if (index.LastFind().results == Reading::kAppended) ++appended;
            if (HasFailure()) return;
        }
        // Most lookups find nothing new or only appends.
        EXPECT_GT(appended, whole);
    }
}

// Which stamps let a read go on from where the last one stopped: the rest is read whole.
TEST(PassedSerialIndexStamp, ReadsOnOnlyTheSameFileNotShorterAndWhenOfTheSameSizeWithTheSameTimes) {
    const os::FileStamp then{7, 4242, 1000, 500, 600};
    struct Case {
        const char* name;
        os::FileStamp now;
        bool readOn;
    } const cases[] = {
        {"unchanged", {7, 4242, 1000, 500, 600}, true},
        {"appended to", {7, 4242, 1200, 900, 900}, true},
        {"appended to, times as they were", {7, 4242, 1001, 500, 600}, true},
        {"another file", {7, 4243, 1000, 500, 600}, false},
        {"another volume", {8, 4242, 1000, 500, 600}, false},
        {"another file, larger", {7, 4243, 1200, 900, 900}, false},
        {"shorter", {7, 4242, 999, 900, 900}, false},
        {"shorter, times as they were", {7, 4242, 0, 500, 600}, false},
        {"written in place", {7, 4242, 1000, 900, 900}, false},
        {"written in place, write time set back", {7, 4242, 1000, 500, 900}, false},
        {"write time alone changed", {7, 4242, 1000, 501, 600}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(records::MayReadOn(then, c.now), c.readOn) << c.name;
}

// The set of passed serials on its own: the first date stays, every key is found after the table
// grew, and what was never added is not found.
TEST(PassedSerialSet, KeepsTheFirstDateOfEveryKey) {
    records::PassedSerialSet set;
    std::string date;
    EXPECT_FALSE(set.Find("A", date));
    for (int i = 0; i < 20000; ++i) set.Add("K" + std::to_string(i), "D" + std::to_string(i % 97));
    for (int i = 0; i < 20000; ++i) set.Add("K" + std::to_string(i), "later");
    set.Add("", "empty key");
    EXPECT_EQ(set.Size(), 20001u);
    for (int i = 0; i < 20000; ++i) {
        ASSERT_TRUE(set.Find("K" + std::to_string(i), date)) << i;
        ASSERT_EQ(date, "D" + std::to_string(i % 97)) << i;
        ASSERT_FALSE(set.Find("k" + std::to_string(i), date)) << i;
    }
    EXPECT_TRUE(set.Find("", date));
    EXPECT_EQ(date, "empty key");
    EXPECT_FALSE(set.Find("K20000", date));
    set.Clear();
    EXPECT_EQ(set.Size(), 0u);
    EXPECT_FALSE(set.Find("K1", date));
}

TEST(PassedSerialIndexKey, UpperCasesLettersAOnlyToZ) {
    struct Case {
        const char* serial;
        const char* key;
    } const cases[] = {{"abcdef0123", "ABCDEF0123"}, {"AbC", "ABC"}, {"'+ab", "'+AB"}, {"\xC3\xA4z", "\xC3\xA4Z"}, {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(records::SerialKey(c.serial), c.key) << c.serial;
}

}  // namespace
