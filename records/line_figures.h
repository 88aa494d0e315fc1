#pragma once
// The line's figures over a list of unit records, whichever store they came from (the line
// database or a station's results.csv), so that both answer the same question the same way.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/results_reader.h"
#include "records/unit_record.h"

namespace records {

struct RunCounts {
    std::size_t runs = 0;
    std::size_t pass = 0;
    std::size_t fail = 0;
};

struct ProgramFigures {
    std::wstring program;  // the name without its version: "Tessaro", "Flammo"
    RunCounts counts;
};

struct ReasonCount {
    std::wstring reason;
    std::size_t count = 0;
};

struct StationFigures {
    std::wstring station;
    std::size_t runs = 0;
    // Medians over the station's records that hold a speed; none when no record does.
    std::optional<double> medianWriteMBps;
    std::optional<double> medianReadMBps;
};

struct LineFigures {
    RunCounts counts;
    // Distinct units (VID, PID and serial, the serial's letters in any case) with a PASS.
    std::size_t serialsPassed = 0;
    std::vector<ProgramFigures> programs;  // by name
    std::vector<ReasonCount> reasons;      // of the FAIL records, most frequent first
    std::vector<StationFigures> stations;  // by name
};

// The figures counted one record at a time. It keeps what the figures need, not the records: the
// distinct passed units, failure reasons, programs and stations, and for each station how many of
// its speeds fall on each 0.1 MB/s (the programs write speeds so), so that its memory grows with
// those and not with the number of records. A median is that of the speeds rounded to 0.1 MB/s.
class LineFiguresCounter {
public:
    LineFiguresCounter();
    ~LineFiguresCounter();
    LineFiguresCounter(const LineFiguresCounter&) = delete;
    LineFiguresCounter& operator=(const LineFiguresCounter&) = delete;

    void Add(const UnitRecord& record);
    // A record as results.csv holds it, its fields as a reader shows them (UnescapeFormula): the
    // same count as Add(ToUnitRecord(record)), without making the record.
    void Add(const StoredRecord& record);
    LineFigures Figures() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

LineFigures ComputeLineFigures(const std::vector<UnitRecord>& records);

// True when the record's time (ISO 8601, the station's local time) falls on `date` (YYYY-MM-DD)
// or later; every record when the date is empty. The line database selects with the same rule.
bool RecordOnOrAfter(const UnitRecord& record, const std::wstring& date);
// The same for a stored record and a date in UTF-8.
bool RecordOnOrAfter(const StoredRecord& record, std::string_view date);

// True for a date written YYYY-MM-DD with a month 01..12 and a day 01..31.
bool IsRecordDate(const std::string& text);

}  // namespace records
