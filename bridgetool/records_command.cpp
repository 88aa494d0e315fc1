/*
 * Gathers unit records from one of two sources, a station's CSV file or the line's database, and
 * reduces both to the same LineFigures, which Report writes as JSON and text side by side. The CSV
 * path counts records as they stream in; the database path loads them into a vector first and then
 * also asks for serials that passed repeatedly. Each path finishes its reading before it adds
 * figures to the report, so a failed read shows an error and no partial numbers.
 */
#include "bridgetool/records_command.h"

#include <cstdio>
#include <vector>

#include "platform/os/utf8.h"
#include "records/line_database.h"
#include "records/line_figures.h"
#include "records/results_reader.h"

namespace {

constexpr unsigned kRecordsReadSeconds = 600;

std::string Utf8(const std::wstring& text) { return os::ToUtf8(text); }

std::string Counts(const records::RunCounts& counts) {
    return std::to_string(counts.runs) + " runs (PASS " + std::to_string(counts.pass) + ", FAIL " +
           std::to_string(counts.fail) + ")";
}

// A missing median is "-" in the text and null in the JSON. Both forms go through RoundedMBps, so
// they show the same number.
std::string Speed(const std::optional<double>& mbps) {
    if (!mbps) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB/s", RoundedMBps(*mbps));
    return text;
}

Json SpeedJson(const std::optional<double>& mbps) { return mbps ? Json(RoundedMBps(*mbps)) : Json(nullptr); }

void Report(const records::LineFigures& figures, const ToolOptions& options, const char* source,
            CommandReport& report) {
    Json& json = report.json;
    json["source"] = source;
    if (!options.since.empty()) json["since"] = options.since;
    json["runs"] = figures.counts.runs;
    json["pass"] = figures.counts.pass;
    json["fail"] = figures.counts.fail;
    json["serials_passed"] = figures.serialsPassed;
    // The arrays are created before the loops so that a reader of the JSON finds all three keys
    // even when there is nothing to list.
    json["programs"] = Json::array();
    json["failure_reasons"] = Json::array();
    json["stations"] = Json::array();

    report.lines.push_back(std::string("source: ") + source + (options.since.empty() ? "" : ", since " + options.since));
    report.lines.push_back("records: " + Counts(figures.counts) + ", serials passed " +
                           std::to_string(figures.serialsPassed));
    for (const records::ProgramFigures& program : figures.programs) {
        json["programs"].push_back({{"program", Utf8(program.program)},
                                    {"runs", program.counts.runs},
                                    {"pass", program.counts.pass},
                                    {"fail", program.counts.fail}});
        report.lines.push_back("program " + Utf8(program.program) + ": " + Counts(program.counts));
    }
    // The heading appears only when reasons follow it; the JSON array is there either way.
    if (!figures.reasons.empty()) report.lines.push_back("failure reasons:");
    for (const records::ReasonCount& reason : figures.reasons) {
        json["failure_reasons"].push_back({{"reason", Utf8(reason.reason)}, {"count", reason.count}});
        report.lines.push_back("  " + std::to_string(reason.count) + "  " + Utf8(reason.reason));
    }
    for (const records::StationFigures& station : figures.stations) {
        json["stations"].push_back({{"station", Utf8(station.station)},
                                    {"runs", station.runs},
                                    {"write_mbps_median", SpeedJson(station.medianWriteMBps)},
                                    {"read_mbps_median", SpeedJson(station.medianReadMBps)}});
        report.lines.push_back("station " + Utf8(station.station) + ": " + std::to_string(station.runs) +
                               " runs, median write " + Speed(station.medianWriteMBps) + ", median read " +
                               Speed(station.medianReadMBps));
    }
}

// Serials that passed more than once on the line, whatever --since says: two units may carry one
// serial. Only where there are any, so that a clean line reads as the station's file does; they
// make the command's exit code 1.
void ReportConflicts(const std::vector<records::PassConflict>& conflicts, CommandReport& report) {
    if (conflicts.empty()) return;
    // A reference into report.json. No other key is added to that object while the reference is in
    // use, and Fail() below touches only the exit code and the error.
    Json& list = report.json["conflicts"] = Json::array();
    // No step in the loop header: the inner loop moves i past one whole group. This needs rows of
    // the same VID, PID and serial to be adjacent; split groups would be listed as separate
    // conflicts. With rows A, A, B the first round takes two rows and leaves i at 2, and the
    // second round takes B.
    for (std::size_t i = 0; i < conflicts.size();) {
        const records::PassConflict& first = conflicts[i];
        Json entry = {{"vid", Utf8(first.vid)}, {"pid", Utf8(first.pid)}, {"serial", Utf8(first.serial)},
                      {"passes", Json::array()}};
        std::string line;
        std::size_t passes = 0;
        for (; i < conflicts.size() && conflicts[i].vid == first.vid && conflicts[i].pid == first.pid &&
               conflicts[i].serial == first.serial;
             ++i, ++passes) {
            const records::PassConflict& pass = conflicts[i];
            entry["passes"].push_back(
                {{"station", Utf8(pass.station)}, {"time", Utf8(pass.time)}, {"record_id", Utf8(pass.recordId)}});
            // The first pass follows a colon and later ones a comma, which gives "passed 2 times:
            // station time, station time".
            line += (passes == 0 ? ": " : ", ") + Utf8(pass.station) + " " + Utf8(pass.time);
        }
        list.push_back(entry);
        report.lines.push_back("conflict: serial " + Utf8(first.serial) + " (" + Utf8(first.vid) + ":" +
                               Utf8(first.pid) + ") passed " + std::to_string(passes) + " times" + line);
    }
    // Counts distinct serial groups, not passes: one serial passed three times is 1 here.
    report.Fail(kExitCheckFailed, std::to_string(list.size()) + " serial numbers passed more than once");
}

// The records of a station's file and its pending file, through the file's one reader, counted
// as they are read: the records are not kept.
int CsvRecords(const ToolOptions& options, const ReportSink& sink, CommandReport& report) {
    records::LineFiguresCounter counter;
    std::size_t badLines = 0;
    const records::ResultsFile read = records::ForEachResultsRecord(
        os::FromUtf8(options.csvFile),
        [&](const records::StoredRecord& record) {
            // The --since filter is applied here record by record, while the database path passes
            // the date to the query layer.
            if (records::RecordOnOrAfter(record, options.since)) counter.Add(record);
        },
        badLines);
    // Figures are printed only after kRead. The other two outcomes return from inside the switch,
    // so records counted before a failure are dropped with the counter.
    switch (read) {
        case records::ResultsFile::kRead:
            break;
        case records::ResultsFile::kMissing:
            Emit(sink, report.Fail(kExitDevice, "cannot read the record file: " + options.csvFile + " does not exist"));
            return kExitDevice;
        case records::ResultsFile::kUnreadable:
            Emit(sink, report.Fail(kExitDevice, "cannot read the record file: " + options.csvFile +
                                                    " (or its pending file) is not a regular file or cannot be read"));
            return kExitDevice;
    }
    Report(counter.Figures(), options, "csv", report);
    Emit(sink, report);
    return kExitPassed;
}

}  // namespace

// Returns the exit code that was also emitted. A CSV file takes precedence here, though the parser
// refuses both sources together. The database path can end in three ways: kExitDevice if
// connecting or either read fails, kExitCheckFailed if there are conflicts, otherwise the report's
// own code.
int RecordsCommand(const ToolOptions& options, const ReportSink& sink) {
    CommandReport report;
    report.json["command"] = "records";
    if (!options.csvFile.empty()) return CsvRecords(options, sink, report);
    const std::wstring connectionString = os::FromUtf8(options.database);
    const std::wstring since = os::FromUtf8(options.since);

    std::wstring error;
    std::vector<records::UnitRecord> unitRecords;
    // Every record of a line with a million of them takes longer than a station's step; the read
    // still has a deadline of its own.
    records::LineDatabaseSettings settings;
    // Must be set before Connect, which takes the settings.
    settings.stepSeconds = kRecordsReadSeconds;
    const std::unique_ptr<records::LineDatabase> database =
        records::LineDatabase::Connect(connectionString, settings, error);
    // The null test comes first, so ReadRecords is never called without a connection. Either
    // failure leaves its reason in the same error string.
    if (!database || !database->ReadRecords(since, unitRecords, error)) {
        // The database layer keeps the connection string out of its messages; this is the last
        // place before the screen, so make sure.
        Emit(sink, report.Fail(kExitDevice, "cannot read the record database: " +
                                                Utf8(os::ScrubConnectionText(error, connectionString))));
        return kExitDevice;
    }
    std::vector<records::PassConflict> conflicts;
    // Takes no date, unlike ReadRecords: a pass before --since can still clash with a later one.
    if (!database->ReadPassConflicts(conflicts, error)) {
        Emit(sink, report.Fail(kExitDevice, "cannot read the record database: " +
                                                Utf8(os::ScrubConnectionText(error, connectionString))));
        return kExitDevice;
    }
    Report(records::ComputeLineFigures(unitRecords), options, "database", report);
    // Comes after Report so that the conflict lines follow the figures; its Fail() sets the exit
    // code returned below.
    ReportConflicts(conflicts, report);
    Emit(sink, report);
    return report.exitCode;
}
