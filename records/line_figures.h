#pragma once
// The line's figures over a list of unit records, whichever store they came from (the line
// database or a station's results.csv), so that both answer the same question the same way.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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

LineFigures ComputeLineFigures(const std::vector<UnitRecord>& records);

// True when the record's time (ISO 8601, the station's local time) falls on `date` (YYYY-MM-DD)
// or later; every record when the date is empty. The line database selects with the same rule.
bool RecordOnOrAfter(const UnitRecord& record, const std::wstring& date);

// True for a date written YYYY-MM-DD with a month 01..12 and a day 01..31.
bool IsRecordDate(const std::string& text);

}  // namespace records
