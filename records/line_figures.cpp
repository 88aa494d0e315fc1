#include "records/line_figures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>

#include "platform/os/utf8.h"
#include "records/passed_serial_index.h"

namespace records {
namespace {

std::wstring ProgramName(const std::wstring& program) { return program.substr(0, program.find(L' ')); }

void Count(RunCounts& counts, const UnitRecord& record) {
    ++counts.runs;
    if (record.verdict == kPass) ++counts.pass;
    if (record.verdict == kFail) ++counts.fail;
}

// A speed as the programs write it ("123.4"), in tenths of a MB/s; nothing for an empty field,
// other text, or a number no disk reaches (which could not be counted in tenths either).
std::optional<std::int64_t> SpeedTenths(const std::wstring& field) {
    const std::string text = os::ToUtf8(field);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (!(std::fabs(value) < 1e12)) return std::nullopt;   // NaN and infinities too
    return std::llround(value * 10);
}

// How many speeds fall on each tenth of a MB/s.
using SpeedCounts = std::map<std::int64_t, std::size_t>;

std::optional<double> Median(const SpeedCounts& speeds, std::size_t count) {
    if (count == 0) return std::nullopt;
    // The speeds at positions (count - 1) / 2 and count / 2 in order: one for an odd count.
    const std::size_t low = (count - 1) / 2, high = count / 2;
    std::optional<std::int64_t> lowTenths;
    std::size_t seen = 0;
    for (const auto& [tenths, n] : speeds) {
        seen += n;
        if (!lowTenths && seen > low) lowTenths = tenths;
        if (seen > high) return (static_cast<double>(*lowTenths) + static_cast<double>(tenths)) / 20;
    }
    return std::nullopt;
}

std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
}

}  // namespace

struct LineFiguresCounter::State {
    struct Station {
        std::size_t runs = 0;
        SpeedCounts write, read;
        std::size_t writes = 0, reads = 0;
    };
    RunCounts counts;
    std::map<std::wstring, RunCounts> programs;
    std::map<std::wstring, std::size_t> reasons;
    std::map<std::wstring, Station> stations;
    PassedSerialSet passed;   // VID, PID and serial, upper-cased, TAB between them
};

LineFiguresCounter::LineFiguresCounter() : m_state(std::make_unique<State>()) {}
LineFiguresCounter::~LineFiguresCounter() = default;

void LineFiguresCounter::Add(const UnitRecord& record) {
    State& s = *m_state;
    Count(s.counts, record);
    Count(s.programs[ProgramName(record.program)], record);
    if (record.verdict == kFail) ++s.reasons[record.reason];
    if (record.verdict == kPass && !record.serial.empty())
        s.passed.Add(os::ToUtf8(Upper(record.vid) + L"\t" + Upper(record.pid) + L"\t" + Upper(record.serial)), "");
    State::Station& station = s.stations[record.station];
    ++station.runs;
    if (const std::optional<std::int64_t> write = SpeedTenths(record.writeMBps)) {
        ++station.write[*write];
        ++station.writes;
    }
    if (const std::optional<std::int64_t> read = SpeedTenths(record.readMBps)) {
        ++station.read[*read];
        ++station.reads;
    }
}

LineFigures LineFiguresCounter::Figures() const {
    const State& s = *m_state;
    LineFigures figures;
    figures.counts = s.counts;
    figures.serialsPassed = s.passed.Size();
    for (const auto& [name, counts] : s.programs) figures.programs.push_back({name, counts});
    for (const auto& [reason, count] : s.reasons) figures.reasons.push_back({reason, count});
    std::stable_sort(figures.reasons.begin(), figures.reasons.end(),
                     [](const ReasonCount& a, const ReasonCount& b) { return a.count > b.count; });
    for (const auto& [name, station] : s.stations)
        figures.stations.push_back(
            {name, station.runs, Median(station.write, station.writes), Median(station.read, station.reads)});
    return figures;
}

LineFigures ComputeLineFigures(const std::vector<UnitRecord>& records) {
    LineFiguresCounter counter;
    for (const UnitRecord& record : records) counter.Add(record);
    return counter.Figures();
}

bool RecordOnOrAfter(const UnitRecord& record, const std::wstring& date) {
    return date.empty() || record.time >= date;
}

bool IsRecordDate(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    const int month = (text[5] - '0') * 10 + (text[6] - '0');
    const int day = (text[8] - '0') * 10 + (text[9] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

}  // namespace records
