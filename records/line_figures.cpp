#include "records/line_figures.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <tuple>

#include "platform/os/utf8.h"

namespace records {
namespace {

std::wstring ProgramName(const std::wstring& program) { return program.substr(0, program.find(L' ')); }

void Count(RunCounts& counts, const UnitRecord& record) {
    ++counts.runs;
    if (record.verdict == kPass) ++counts.pass;
    if (record.verdict == kFail) ++counts.fail;
}

// A speed as the programs write it ("123.4"); nothing for an empty field or other text.
std::optional<double> Speed(const std::wstring& field) {
    const std::string text = os::ToUtf8(field);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> Median(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
}

}  // namespace

LineFigures ComputeLineFigures(const std::vector<UnitRecord>& records) {
    LineFigures figures;
    std::map<std::wstring, RunCounts> programs;
    std::map<std::wstring, std::size_t> reasons;
    struct Speeds {
        std::size_t runs = 0;
        std::vector<double> write;
        std::vector<double> read;
    };
    std::map<std::wstring, Speeds> stations;
    std::set<std::tuple<std::wstring, std::wstring, std::wstring>> passed;

    for (const UnitRecord& record : records) {
        Count(figures.counts, record);
        Count(programs[ProgramName(record.program)], record);
        if (record.verdict == kFail) ++reasons[record.reason];
        if (record.verdict == kPass && !record.serial.empty())
            passed.emplace(Upper(record.vid), Upper(record.pid), Upper(record.serial));
        Speeds& station = stations[record.station];
        ++station.runs;
        if (const std::optional<double> write = Speed(record.writeMBps)) station.write.push_back(*write);
        if (const std::optional<double> read = Speed(record.readMBps)) station.read.push_back(*read);
    }

    figures.serialsPassed = passed.size();
    for (const auto& [name, counts] : programs) figures.programs.push_back({name, counts});
    for (const auto& [reason, count] : reasons) figures.reasons.push_back({reason, count});
    std::stable_sort(figures.reasons.begin(), figures.reasons.end(),
                     [](const ReasonCount& a, const ReasonCount& b) { return a.count > b.count; });
    for (const auto& [name, speeds] : stations)
        figures.stations.push_back({name, speeds.runs, Median(speeds.write), Median(speeds.read)});
    return figures;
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
