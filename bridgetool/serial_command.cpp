/*
 * Turns the parsed options into one decision on a serial's claim and reports how it went.
 * SerialCommand first fills the report with what is known beforehand, then adds what the database
 * answered, prints it through Emit and returns its exit code. The switch on the outcome picks both
 * the wording and the code.
 */
#include "bridgetool/serial_command.h"

#include <cstdio>
#include <memory>

#include "platform/os/sql_connection.h"
#include "platform/os/station.h"
#include "platform/os/utf8.h"
#include "records/line_database.h"

namespace {

std::string Utf8(const std::wstring& text) { return os::ToUtf8(text); }

// Pads to four lower-case digits, so 0x1f gives "001f"; with the closing null that takes five of
// the eight chars.
std::string HexWord(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
    return text;
}

}  // namespace

int SerialCommand(const ToolOptions& options, const ReportSink& sink) {
    CommandReport report;
    const records::UnitKey key{options.vid, options.pid, os::FromUtf8(options.serial)};
    std::string serial = options.serial;
    // Only ASCII letters change, whatever the locale: "ab12" becomes "AB12", and the bytes of a
    // multi-byte UTF-8 character stay as they are.
    for (char& c : serial)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::string unit = "serial " + serial + " (" + HexWord(options.vid) + ":" + HexWord(options.pid) + ")";
    const char* decision = options.release ? "released" : "passed";
    report.json["command"] = "serial";
    report.json["vid"] = HexWord(options.vid);
    report.json["pid"] = HexWord(options.pid);
    report.json["serial"] = serial;
    report.json["decision"] = decision;

    const std::wstring connectionString = os::FromUtf8(options.database);
    std::wstring error;
    records::DecisionResult result;
    // When Connect gives null, Decide is skipped and result stays as it was constructed, so the
    // switch below runs in that case too. The connection lives only as long as this if statement.
    if (const std::unique_ptr<records::LineDatabase> database =
            records::LineDatabase::Connect(connectionString, records::LineDatabaseSettings{}, error)) {
        result = database->Decide(key,
                                  options.release ? records::ClaimDecision::kRelease : records::ClaimDecision::kMarkPassed,
                                  os::ComputerName(), os::FromUtf8(options.reason));
        error = result.error;
    }
    switch (result.outcome) {
    case records::DecisionOutcome::kDone:
        report.json["claim"] = {{"station", Utf8(result.station)}, {"state", Utf8(result.state)},
                                {"since", Utf8(result.since)}};
        report.lines.push_back(unit + " " + decision + ": it was " + Utf8(result.state) + " at station " +
                               Utf8(result.station) + " since " + Utf8(result.since));
        break;
    case records::DecisionOutcome::kNoClaim:
        report.Fail(kExitCheckFailed, unit + ": no station holds it; nothing changed");
        break;
    case records::DecisionOutcome::kAlreadyPassed:
        report.Fail(kExitCheckFailed, unit + " passed at station " + Utf8(result.station) + " on " +
                                          Utf8(result.since) + "; a passed serial is not changed");
        break;
    // Has another exit code than the two cases above, so a script can tell a database failure from
    // a claim that did not allow the decision.
    case records::DecisionOutcome::kFailed:
        report.Fail(kExitDevice, "cannot reach the record database: " +
                                     Utf8(os::ScrubConnectionText(error, connectionString)));
        break;
    }
    Emit(sink, report);
    return report.exitCode;
}
