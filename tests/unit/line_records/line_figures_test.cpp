// The line's figures over a list of records, the same for every store that gives the records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "records/line_figures.h"
#include "records/results_reader.h"
#include "test_records.h"

namespace {

using records::UnitRecord;

// A record of a station and program with the fields the figures read.
UnitRecord Record(const wchar_t* station, const wchar_t* program, const wchar_t* serial, const wchar_t* verdict,
                  const wchar_t* write = L"", const wchar_t* read = L"", const wchar_t* reason = L"") {
    // Fields not set here keep the defaults of MakeRecord's argument, so a test spells out just
    // what the figures depend on.
    return line_test::MakeRecord({.station = station, .program = program, .serial = serial, .verdict = verdict,
                                  .write = write, .read = read, .reason = reason});
}

// Expected figures are worked out by hand from eight runs over three stations, chosen so that
// versions, letter case, missing speeds and repeated reasons each change a number if handled
// wrongly.
TEST(LineFigures, CountsReasonsAndMedians) {
    const wchar_t* kTessaro = L"Tessaro 1.0.0.1";
    const std::vector<UnitRecord> runs = {
        Record(L"LINE-1", kTessaro, L"0000000000A1", L"PASS", L"30.0", L"40.0"),
        Record(L"LINE-1", kTessaro, L"0000000000a1", L"PASS", L"10.0", L"20.0"),  // the same unit again
        Record(L"LINE-1", kTessaro, L"0000000000A2", L"PASS", L"20.0", L"not a number"),
        Record(L"LINE-1", kTessaro, L"0000000000A3", L"FAIL", L"", L"", L"Tag section: invalid."),
        Record(L"LINE-2", L"Tessaro 1.0.0.2", L"0000000000B1", L"PASS", L"50.5", L"60.5"),
        Record(L"LINE-2", kTessaro, L"0000000000B2", L"FAIL", L"51.5", L"", L"Write/Read ERROR!"),
        Record(L"LINE-2", kTessaro, L"0000000000B3", L"FAIL", L"", L"", L"Tag section: invalid."),
        Record(L"FLASH-1", L"Flammo 1.0.0.1", L"", L"PASS"),
    };
    const records::LineFigures f = records::ComputeLineFigures(runs);

    EXPECT_EQ(f.counts.runs, 8u);
    EXPECT_EQ(f.counts.pass, 5u);
    EXPECT_EQ(f.counts.fail, 3u);
    EXPECT_EQ(f.serialsPassed, 3u);  // A1 (in either case), A2, B1; the burn has no serial

    // Programs are grouped by name without the version and come in name order: seven Tessaro runs
    // of two versions make one entry, behind Flammo's single run.
    ASSERT_EQ(f.programs.size(), 2u);
    EXPECT_EQ(f.programs[0].program, L"Flammo");
    EXPECT_EQ(f.programs[0].counts.runs, 1u);
    EXPECT_EQ(f.programs[1].program, L"Tessaro");  // both versions
    EXPECT_EQ(f.programs[1].counts.runs, 7u);
    EXPECT_EQ(f.programs[1].counts.fail, 3u);

    // The three FAIL records give two reasons, the one with two records first. The PASS records
    // have an empty reason and add no entry.
    ASSERT_EQ(f.reasons.size(), 2u);
    EXPECT_EQ(f.reasons[0].reason, L"Tag section: invalid.");
    EXPECT_EQ(f.reasons[0].count, 2u);
    EXPECT_EQ(f.reasons[1].reason, L"Write/Read ERROR!");
    EXPECT_EQ(f.reasons[1].count, 1u);

    ASSERT_EQ(f.stations.size(), 3u);
    EXPECT_EQ(f.stations[0].station, L"FLASH-1");
    // A station with no speed has no median at all, which keeps it apart from a measured 0.0.
    EXPECT_EQ(f.stations[0].medianWriteMBps, std::nullopt);
    EXPECT_EQ(f.stations[1].station, L"LINE-1");
    EXPECT_EQ(f.stations[1].runs, 4u);
    // The write speeds 30, 10 and 20 sort to 10, 20, 30. The failed run has no speed and must not
    // count as 0, which would pull the median to 15.
    EXPECT_EQ(f.stations[1].medianWriteMBps, 20.0);  // of three
    EXPECT_EQ(f.stations[1].medianReadMBps, 30.0);   // of two; the text that is no speed left out
    // With an even count the two middle speeds are averaged: (50.5 + 51.5) / 2 = 51.0.
    EXPECT_EQ(f.stations[2].medianWriteMBps, 51.0);
    EXPECT_EQ(f.stations[2].medianReadMBps, 60.5);
}

// The medians come from counts per 0.1 MB/s: for speeds as the programs write them (one decimal)
// they are the exact medians, whatever the order and however many runs share a speed.
TEST(LineFigures, MediansFromCountsAreTheExactOnes) {
    // The fixed seed gives the same speeds on every run, so a failure can be repeated.
    std::mt19937 random(28);
    // Odd and even counts take different paths to the middle. From 1000 runs on, speeds must
    // repeat, since there are just 400 possible values.
    for (const std::size_t runs : {1u, 2u, 3u, 10u, 11u, 1000u, 1001u}) {
        SCOPED_TRACE(runs);
        records::LineFiguresCounter counter;
        std::vector<int> tenths;
        for (std::size_t i = 0; i < runs; ++i) {
            tenths.push_back(static_cast<int>(random() % 400));   // 0.0 to 39.9 MB/s, many alike
            wchar_t speed[16];
            // The whole and the decimal part are printed from integers, so no rounding gets in:
            // 399 becomes "39.9" and 5 becomes "0.5".
            std::swprintf(speed, 16, L"%d.%d", tenths.back() / 10, tenths.back() % 10);
            counter.Add(Record(L"LINE-1", L"Tessaro 1.0.0.1", L"00A1", L"PASS", speed, speed));
        }
        std::sort(tenths.begin(), tenths.end());
        // For an odd count both indexes are the same, for an even one they are the two middle
        // ones: 11 runs give 5 and 5, 10 runs give 4 and 5. Dividing by 20 averages the two and
        // turns tenths into MB/s, so 123 and 124 give 12.35.
        const double exact = (tenths[(runs - 1) / 2] + tenths[runs / 2]) / 20.0;
        const records::LineFigures f = counter.Figures();
        ASSERT_EQ(f.stations.size(), 1u);
        // The median is optional; this stops the test before the next lines dereference an empty
        // one.
        ASSERT_TRUE(f.stations[0].medianWriteMBps);
        EXPECT_NEAR(*f.stations[0].medianWriteMBps, exact, 1e-9);
        EXPECT_NEAR(*f.stations[0].medianReadMBps, exact, 1e-9);
    }
    // Text that is no speed a disk reaches is left out; more decimals count to the nearest 0.1.
    records::LineFiguresCounter counter;
    // The first four would read as numbers in the C library but must not count. The others round
    // to 35.3, 35.2 and 35.3, whose median is 35.3.
    for (const wchar_t* speed : {L"nan", L"inf", L"-inf", L"1e300", L"35.26", L"35.24", L"35.31"})
        counter.Add(Record(L"LINE-1", L"Tessaro 1.0.0.1", L"00A1", L"PASS", speed));
    const records::LineFigures f = counter.Figures();
    ASSERT_EQ(f.stations.size(), 1u);
    EXPECT_NEAR(*f.stations[0].medianWriteMBps, 35.3, 1e-9);
    EXPECT_EQ(f.stations[0].medianReadMBps, std::nullopt);
}

// A record as results.csv stores it (formula escapes, UTF-8) counts as the record it holds.
TEST(LineFigures, AStoredRecordCountsAsTheRecordItHolds) {
    // The values begin with =, + or -, which a spreadsheet takes for a formula, or hold characters
    // outside ASCII. The two spellings of 00a1 are one passed unit.
    const std::vector<UnitRecord> runs = {
        Record(L"=LINE-1", L"Tessaro 1.0.0.1", L"00a1", L"PASS", L"30.0", L"40.0"),
        Record(L"=LINE-1", L"Tessaro 1.0.0.1", L"00A1", L"PASS", L"+31.0", L"-1"),
        Record(L"Pr\u00fcfplatz", L"Tessaro 1.0.0.1", L"00A2", L"FAIL", L"", L"", L"-5 \u6771\u4eac"),
        Record(L"Pr\u00fcfplatz", L"'=Tessaro 1.0.0.1", L"00A3", L"FAIL", L"", L"", L"-5 \u6771\u4eac"),
        Record(L"FLASH-1", L"Flammo 1.0.0.1", L"", L"PASS"),
    };
    records::LineFiguresCounter stored;
    for (const UnitRecord& run : runs) {
        // Each run goes through the stored line and back, so an escape left in or a letter decoded
        // wrongly would show up as a different name or speed below.
        const records::RecordScan scan = records::ScanRecords(records::UnitRecordLine(run));
        ASSERT_EQ(scan.records.size(), 1u);
        stored.Add(scan.records[0]);
    }
    const records::LineFigures a = stored.Figures(), b = records::ComputeLineFigures(runs);
    EXPECT_EQ(a.counts.runs, 5u);
    EXPECT_EQ(a.serialsPassed, 1u);
    EXPECT_EQ(a.serialsPassed, b.serialsPassed);
    // The name that begins with '= stays a program of its own beside Flammo and Tessaro.
    ASSERT_EQ(a.programs.size(), 3u);
    ASSERT_EQ(a.programs.size(), b.programs.size());
    for (std::size_t i = 0; i < a.programs.size(); ++i) {
        EXPECT_EQ(a.programs[i].program, b.programs[i].program);
        EXPECT_EQ(a.programs[i].counts.runs, b.programs[i].counts.runs);
    }
    ASSERT_EQ(a.reasons.size(), 1u);
    EXPECT_EQ(a.reasons[0].reason, L"-5 \u6771\u4eac");
    EXPECT_EQ(b.reasons[0].reason, a.reasons[0].reason);
    ASSERT_EQ(a.stations.size(), 3u);
    for (std::size_t i = 0; i < a.stations.size(); ++i) {
        EXPECT_EQ(a.stations[i].station, b.stations[i].station);
        EXPECT_EQ(a.stations[i].runs, b.stations[i].runs);
        EXPECT_EQ(a.stations[i].medianWriteMBps, b.stations[i].medianWriteMBps);
        EXPECT_EQ(a.stations[i].medianReadMBps, b.stations[i].medianReadMBps);
    }
    // The = sorts before letters, which puts this station first.
    EXPECT_EQ(a.stations[0].station, L"=LINE-1");
    EXPECT_EQ(a.stations[0].medianWriteMBps, 30.0);   // "+31.0" is no speed as written
    // "-1" does count as a number here: (40.0 + -1) / 2 = 19.5.
    EXPECT_EQ(a.stations[0].medianReadMBps, 19.5);
}

TEST(LineFigures, NoRecords) {
    const records::LineFigures f = records::ComputeLineFigures({});
    EXPECT_EQ(f.counts.runs, 0u);
    EXPECT_EQ(f.serialsPassed, 0u);
    EXPECT_TRUE(f.programs.empty() && f.reasons.empty() && f.stations.empty());
}

TEST(LineFigures, DatesAndTheDayARecordFallsOn) {
    struct Case {
        const char* text;
        bool date;
    };
    // Only the form and the ranges count, month 01 to 12 and day 01 to 31, not the length of the
    // month: 2026-02-31 passes. Both parts need two digits, and the separator must be a dash.
    const Case cases[] = {{"2026-12-01", true}, {"2026-02-31", true}, {"2026-00-10", false}, {"2026-13-01", false},
                          {"2026-12-32", false}, {"2026-12-1", false}, {"2026/12/01", false}, {"", false}};
    for (const Case& c : cases) EXPECT_EQ(records::IsRecordDate(c.text), c.date) << c.text;

    UnitRecord r;
    // Midnight at +01:00 is still 30 November in UTC. The record counts for 1 December all the
    // same, because the day is taken as written, with no time zone conversion.
    r.time = L"2026-12-01T00:00:00+01:00";
    // An empty day sets no limit, and the day itself is included.
    EXPECT_TRUE(records::RecordOnOrAfter(r, L""));
    EXPECT_TRUE(records::RecordOnOrAfter(r, L"2026-12-01"));
    EXPECT_FALSE(records::RecordOnOrAfter(r, L"2026-12-02"));
}

}  // namespace
