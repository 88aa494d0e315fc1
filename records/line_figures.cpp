#include "records/line_figures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>

#include "platform/os/utf8.h"
#include "records/passed_serial_index.h"

namespace records {
namespace {

// The fields the figures count, in UTF-8, as a reader shows them.
struct CountedFields {
    std::string_view program, station, verdict, reason, vid, pid, serial, write, read;
};

// A stored field as UnescapeFormula gives it, without a copy.
std::string_view Shown(const std::string& stored) {
    const std::string_view view(stored);
    return FormulaEscaped(view) ? view.substr(1) : view;
}

// A speed as the programs write it ("123.4"), in tenths of a MB/s; nothing for an empty field,
// other text, or a number no disk reaches (which could not be counted in tenths either).
std::optional<std::int64_t> SpeedTenths(std::string_view text) {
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

// The text upper-cased (a-z only), after its length: keys of several texts so made never meet
// unless every text is the same.
void AppendUpper(std::string& key, std::string_view text) {
    const std::uint32_t size = static_cast<std::uint32_t>(text.size());
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    for (const char c : text) key += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The entry of a map by UTF-8 text, made when missing, without a copy of the key when present.
template <typename Value>
Value& Entry(std::map<std::string, Value, std::less<>>& map, std::string_view key) {
    const auto found = map.find(key);
    return found != map.end() ? found->second : map.emplace(std::string(key), Value{}).first->second;
}

}  // namespace

struct LineFiguresCounter::State {
    struct Station {
        std::size_t runs = 0;
        SpeedCounts write, read;
        std::size_t writes = 0, reads = 0;
    };
    RunCounts counts;
    std::map<std::string, RunCounts, std::less<>> programs;
    std::map<std::string, std::size_t, std::less<>> reasons;
    std::map<std::string, Station, std::less<>> stations;
    PassedSerialSet passed;   // VID, PID and serial, upper-cased (AppendUpper)
    std::string key;          // room for the key of the record at hand

    void Add(const CountedFields& record) {
        const bool pass = record.verdict == "PASS", fail = record.verdict == "FAIL";
        for (RunCounts* runs : {&counts, &Entry(programs, record.program.substr(0, record.program.find(' ')))}) {
            ++runs->runs;
            runs->pass += pass;
            runs->fail += fail;
        }
        if (fail) ++Entry(reasons, record.reason);
        if (pass && !record.serial.empty()) {
            key.clear();
            AppendUpper(key, record.vid);
            AppendUpper(key, record.pid);
            AppendUpper(key, record.serial);
            passed.Add(key, "");
        }
        Station& station = Entry(stations, record.station);
        ++station.runs;
        if (const std::optional<std::int64_t> write = SpeedTenths(record.write)) {
            ++station.write[*write];
            ++station.writes;
        }
        if (const std::optional<std::int64_t> read = SpeedTenths(record.read)) {
            ++station.read[*read];
            ++station.reads;
        }
    }
};

LineFiguresCounter::LineFiguresCounter() : m_state(std::make_unique<State>()) {}
LineFiguresCounter::~LineFiguresCounter() = default;

void LineFiguresCounter::Add(const UnitRecord& record) {
    const std::string program = os::ToUtf8(record.program), station = os::ToUtf8(record.station),
                      verdict = os::ToUtf8(record.verdict), reason = os::ToUtf8(record.reason),
                      vid = os::ToUtf8(record.vid), pid = os::ToUtf8(record.pid), serial = os::ToUtf8(record.serial),
                      write = os::ToUtf8(record.writeMBps), read = os::ToUtf8(record.readMBps);
    m_state->Add({program, station, verdict, reason, vid, pid, serial, write, read});
}

void LineFiguresCounter::Add(const StoredRecord& record) {
    m_state->Add({Shown(record[Column::kProgram]), Shown(record[Column::kStation]), Shown(record[Column::kVerdict]),
                  Shown(record[Column::kReason]), Shown(record[Column::kVid]), Shown(record[Column::kPid]),
                  Shown(record[Column::kSerial]), Shown(record[Column::kWriteMBps]), Shown(record[Column::kReadMBps])});
}

LineFigures LineFiguresCounter::Figures() const {
    const State& s = *m_state;
    LineFigures figures;
    figures.counts = s.counts;
    figures.serialsPassed = s.passed.Size();
    for (const auto& [name, counts] : s.programs) figures.programs.push_back({os::FromUtf8(name), counts});
    for (const auto& [reason, count] : s.reasons) figures.reasons.push_back({os::FromUtf8(reason), count});
    std::stable_sort(figures.reasons.begin(), figures.reasons.end(),
                     [](const ReasonCount& a, const ReasonCount& b) { return a.count > b.count; });
    for (const auto& [name, station] : s.stations)
        figures.stations.push_back({os::FromUtf8(name), station.runs, Median(station.write, station.writes),
                                    Median(station.read, station.reads)});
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

bool RecordOnOrAfter(const StoredRecord& record, std::string_view date) {
    return date.empty() || Shown(record[Column::kTime]) >= date;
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
