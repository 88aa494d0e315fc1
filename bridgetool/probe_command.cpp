// bridgetool probe: the address probe on one drive (disktest/address_probe.h).

#include "bridgetool/area_command.h"
#include "bridgetool/commands.h"
#include "bridgetool/device_errors.h"
#include "disktest/address_probe.h"

namespace {

// The JSON spelling of a verdict. The switch has no default, so a compiler can warn when an
// enumerator lacks a name; a value outside the enumeration falls through to "unknown".
const char* VerdictName(ProbeVerdict verdict) {
    switch (verdict) {
    case ProbeVerdict::kPassed: return "passed";
    case ProbeVerdict::kAddressFault: return "address-fault";
    case ProbeVerdict::kNotRestored: return "not-restored";
    case ProbeVerdict::kCopyNotConfirmed: return "copy-not-confirmed";
    case ProbeVerdict::kWriteFailed: return "write-failed";
    case ProbeVerdict::kUnplugged: return "no-answer";
    case ProbeVerdict::kSizeOutOfRange: return "size-out-of-range";
    case ProbeVerdict::kDiskTooSmall: return "disk-too-small";
    case ProbeVerdict::kBadCapacity: return "bad-capacity";
    }
    return "unknown";
}

const char* StateName(ProbeBlockState state) {
    switch (state) {
    case ProbeBlockState::kTagged: return "tag";
    case ProbeBlockState::kOtherTag: return "other-tag";
    case ProbeBlockState::kZeros: return "zeros";
    case ProbeBlockState::kOldData: return "old-data";
    case ProbeBlockState::kOtherData: return "other-data";
    case ProbeBlockState::kReadFailed: return "read-failed";
    }
    return "unknown";
}

// Puts the facts the probe found into the JSON first, whatever the verdict, then lets the verdict
// choose the last text line and the exit code. A fact the probe did not establish has no key at
// all, rather than a null. A pass leaves the report's exit code as it was.
void AddResult(const ToolDrive& drive, const ProbeResult& r, CommandReport& report) {
    report.json["verdict"] = VerdictName(r.verdict);
    report.json["regions"] = r.regions.size();
    report.json["commands"] = r.commands;
    report.json["microseconds"] = r.microseconds;
    if (r.firstFinding) {
        Json finding{{"lba", r.firstFinding->lba}, {"held", StateName(r.firstFinding->state)}};
        // Only a block holding another block's tag has an owner to name, so tag_of appears in that
        // state alone.
        if (r.firstFinding->state == ProbeBlockState::kOtherTag) finding["tag_of"] = r.firstFinding->tagOf;
        report.json["first_finding"] = finding;
        report.json["bad_blocks"] = r.badBlocks;
    }
    if (r.wrapBlocks) report.json["wrap_blocks"] = *r.wrapBlocks;
    // The exact flag qualifies the address, so the two keys appear together or not at all.
    if (r.realLastLba) {
        report.json["real_last_lba"] = *r.realLastLba;
        report.json["real_last_lba_exact"] = r.realLastLbaExact;
    }
    if (r.unconfirmed) report.json["unconfirmed"] = Json{{"lba", r.unconfirmed->lba}, {"blocks", r.unconfirmed->blocks}};
    if (!r.notRestored.empty()) {
        Json regions = Json::array();
        for (const ProbeRegion& region : r.notRestored) regions.push_back(Json{{"lba", region.lba}, {"blocks", region.blocks}});
        report.json["not_restored"] = regions;
    }
    // Whole milliseconds, rounded down: 1999 microseconds show as 1 ms, while the JSON keeps the
    // full count.
    report.lines.push_back(std::to_string(r.regions.size()) + " regions, " + std::to_string(r.commands) +
                           " commands, " + std::to_string(r.microseconds / 1000) + " ms");
    switch (r.verdict) {
    case ProbeVerdict::kPassed:
        report.lines.push_back("PASSED");
        return;
    case ProbeVerdict::kAddressFault:
    case ProbeVerdict::kNotRestored:
    case ProbeVerdict::kCopyNotConfirmed:
        // A finding about the disk is a result, not a tool error: it goes into the report lines
        // and not through Fail(), so Emit writes no error for it.
        report.lines.push_back("FAILED: " + DescribeProbeResult(r));
        report.exitCode = kExitCheckFailed;
        return;
    case ProbeVerdict::kWriteFailed:
    case ProbeVerdict::kUnplugged:
        // The failed command is optional even for these verdicts, so both the JSON key and the
        // tail of the message depend on it.
        if (r.failedCommand) report.json["failed_command"] = FailedCommandJson(r.failedCommandWrote ? "WRITE" : "READ", *r.failedCommand);
        report.Fail(kExitDevice, drive.Label() + ": " + DescribeProbeResult(r) +
                                     (r.failedCommand ? ": " + DescribeCommandFailure(r.failedCommand->result,
                                                                                       r.failedCommand->outcome)
                                                      : std::string()));
        return;
    case ProbeVerdict::kSizeOutOfRange:
    case ProbeVerdict::kDiskTooSmall:
    case ProbeVerdict::kBadCapacity:
        // These verdicts rest on sizes, not on a failed command, so no command detail is added.
        report.Fail(kExitDevice, drive.Label() + ": " + DescribeProbeResult(r));
        return;
    }
}

}  // namespace

int ProbeCommand(CBridgeDriveSet& set, const ToolOptions& options, const ReportSink& sink, ToolContext& context) {
    CommandReport report;
    report.json["command"] = "probe";
    AreaCommandStart start;   // its hold keeps the drive until the blocks are restored
    // On false the report already carries what is to be shown and its exit code, so it is emitted
    // as it stands and no probe runs.
    if (!StartAreaCommand(set, options, context, report, start)) {
        Emit(sink, report);
        return report.exitCode;
    }
    CAddressProbe probe(set, start.drive.slot);
    // The clock has to be in place before Run(), which does the timed work.
    probe.SetClock(context.clock);
    const ProbeResult result = probe.Run(start.capacity, options.sizeMb, start.seed);
    AddResult(start.drive, result, report);
    Emit(sink, report);
    return report.exitCode;
}
