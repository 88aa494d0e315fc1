// The one reader of results.csv: records line by line, a damaged line counted and skipped, and how
// far a scan got, so that a later one goes on from there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/results_reader.h"

namespace {

using records::Column;
using records::RecordScan;
using records::UnitRecord;

UnitRecord Record(const wchar_t* serial, const wchar_t* manufacturer = L"NOVADISK") {
    UnitRecord r;
    r.time = L"2026-12-15T16:02:11+01:00";
    r.program = L"Tessaro 1.0.0.1";
    r.manufacturer = manufacturer;
    r.serial = serial;
    r.verdict = records::kPass;
    return r;
}

std::vector<std::string> Serials(const RecordScan& scan) {
    std::vector<std::string> serials;
    for (const records::StoredRecord& r : scan.records) serials.push_back(r[Column::kSerial]);
    return serials;
}

TEST(ResultsReader, ReadsEveryWholeLineAndSaysHowFarItGot) {
    const std::string header = records::UnitRecordHeader();
    const std::string a = records::UnitRecordLine(Record(L"A1"));
    const std::string b = records::UnitRecordLine(Record(L"B2", L"KORVEX, \"Inc.\""));
    const std::string damaged = "2026,\"open\r\n";
    const std::string part = records::UnitRecordLine(Record(L"C3")).substr(0, 30);
    const std::string text = header + a + damaged + b + part;

    const RecordScan scan = records::ScanRecords(text);
    EXPECT_EQ(Serials(scan), (std::vector<std::string>{"A1", "B2"}));
    EXPECT_EQ(scan.badLines, 1u);
    EXPECT_EQ(scan.consumed, text.size() - part.size());
    ASSERT_EQ(scan.records.size(), 2u);
    EXPECT_EQ(scan.records[1][Column::kManufacturer], "KORVEX, \"Inc.\"");
    EXPECT_EQ(scan.records[1][Column::kTime], "2026-12-15T16:02:11+01:00");
    EXPECT_EQ(scan.records[1].fields.size(), records::kColumnCount);

    // The part line is read once its line end has come, by a scan that starts where this one ended.
    const std::string later = records::UnitRecordLine(Record(L"C3")).substr(30) + a;
    const RecordScan next = records::ScanRecords((text + later).substr(scan.consumed));
    EXPECT_EQ(Serials(next), (std::vector<std::string>{"C3", "A1"}));
    EXPECT_EQ(next.badLines, 0u);
    EXPECT_EQ(next.consumed, part.size() + later.size());
}

TEST(ResultsReader, ToTheEndAlsoReadsALastLineWithoutItsLineEnd) {
    const std::string a = records::UnitRecordLine(Record(L"A1"));
    const std::string text = a + a.substr(0, a.size() - 2);
    EXPECT_EQ(Serials(records::ScanRecords(text)), (std::vector<std::string>{"A1"}));
    const RecordScan scan = records::ScanRecordsToEnd(text);
    EXPECT_EQ(Serials(scan), (std::vector<std::string>{"A1", "A1"}));
    EXPECT_EQ(scan.consumed, a.size());

    const RecordScan cut = records::ScanRecordsToEnd(a + a.substr(0, 20));
    EXPECT_EQ(Serials(cut), (std::vector<std::string>{"A1"}));
    EXPECT_EQ(cut.badLines, 1u);
}

// Formula escapes stay as stored; the unescape gives what the field held.
TEST(ResultsReader, FieldsComeBackAsStored) {
    const RecordScan scan = records::ScanRecords(records::UnitRecordLine(Record(L"A1", L"=1+2")));
    ASSERT_EQ(scan.records.size(), 1u);
    EXPECT_EQ(scan.records[0][Column::kManufacturer], "'=1+2");
    EXPECT_EQ(records::UnescapeFormula(scan.records[0][Column::kManufacturer]), "=1+2");
}

}  // namespace
