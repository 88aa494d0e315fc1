// bridgetool disk-test: the tester's disk test on one drive, with progress on standard error.

#include <cstdio>
#include <memory>

#include "bridgetool/commands.h"
#include "bridgetool/device_errors.h"
#include "bridgetool/drive_access.h"
#include "bridgetool/drive_capacity.h"
#include "bridgetool/drive_guard.h"
#include "bridgetool/progress.h"
#include "bridgetool/area_command.h"
#include "disktest/disk_check.h"
#include "disktest/speed_floor.h"

namespace {

// These names go into the JSON, so a script may depend on them. The switch has no default, which
// lets a compiler warn about a verdict added without a name; the last return covers a value
// outside the enum.
const char* VerdictName(DiskTestVerdict verdict) {
    switch (verdict) {
    case DiskTestVerdict::kPassed: return "passed";
    case DiskTestVerdict::kMismatch: return "mismatch";
    case DiskTestVerdict::kWriteFailed: return "write-failed";
    case DiskTestVerdict::kReadFailed: return "read-failed";
    case DiskTestVerdict::kSizeOutOfRange: return "size-out-of-range";
    case DiskTestVerdict::kDiskTooSmall: return "disk-too-small";
    case DiskTestVerdict::kNoMemory: return "no-memory";
    case DiskTestVerdict::kBadCapacity: return "bad-capacity";
    }
    return "unknown";
}

std::string Hex2(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

}  // namespace

// Operation, LBA and result are always written; the other fields appear only when their layer
// reported something, so a reader can tell from the keys present how far the command got. It
// stands outside the unnamed namespace, so other source files can link to it.
Json FailedCommandJson(const char* operation, const DiskTestFailedCommand& failed) {
    Json json{{"operation", operation}, {"lba", failed.lba}, {"result", failed.result}};
    const os::RequestOutcome& o = failed.outcome;
    if (o.systemError != 0) json["system_error"] = o.systemError;
    if (o.transportStatus != 0) json["transport_status"] = o.transportStatus;
    if (DeviceRefused(o)) {
        json["scsi_status"] = o.scsiStatus;
        const SenseSummary sense = ParseSense(o.sense, o.senseLength);
        // Sense data that cannot be parsed leaves the key out rather than writing zeros. The key
        // is written as its name, ASC and ASCQ as numbers.
        if (sense.valid) json["sense"] = Json{{"key", SenseKeyName(sense.key)}, {"asc", sense.asc}, {"ascq", sense.ascq}};
    }
    return json;
}

namespace {

// "WRITE(16)": the command the test sent at that LBA.
std::string OperationName(const char* operation, const DiskTestFailedCommand& failed) {
    return std::string(operation) + "(" + std::to_string(TransferCommandForm(failed.lba, failed.blocks)) + ")";
}

// The verdict as the last line and the exit code; a failed command is a device error, data that
// differs a failed check.
void AddVerdict(const ToolDrive& drive, const DiskTestResult& r, const SpeedFloor& floor, CommandReport& report) {
    report.json["verdict"] = VerdictName(r.verdict);
    // Shared by the write and the read failure, which differ only in the command's name and in the
    // record they pass.
    const auto failedCommand = [&](const char* kind, const DiskTestFailedCommand& failed) {
        const std::string name = OperationName(kind, failed);
        // Points into name, so name must live as long as operation is used.
        const char* operation = name.c_str();
        report.json["failed_command"] = FailedCommandJson(operation, failed);
        // The short verdict goes into the lines, while Fail takes the exit code and the full
        // cause.
        report.lines.push_back(std::string("FAILED: ") + operation + " failed");
        report.Fail(kExitDevice, drive.Label() + ": " + operation + " at LBA " + std::to_string(failed.lba) +
                                     " failed: " + DescribeCommandFailure(failed.result, failed.outcome));
    };
    switch (r.verdict) {
    case DiskTestVerdict::kPassed:
        // Data that compares equal can still fail on speed. The JSON verdict then stays "passed",
        // and the speed_floor key together with the exit code tells that the check failed.
        if (const auto slow = CheckSpeedFloor(r, floor)) {
            report.json["speed_floor"] = Json{{"min_write_mbps", floor.minWriteMBps}, {"min_read_mbps", floor.minReadMBps}};
            report.lines.push_back("FAILED: " + *slow);
            // Set directly, because the line above already gives the reason and Fail would want a
            // message as well.
            report.exitCode = kExitCheckFailed;
            return;
        }
        report.lines.push_back("PASSED");
        return;
    case DiskTestVerdict::kMismatch: {
        // Relies on the test filling firstMismatch whenever it gives this verdict; the two failure
        // cases below rely on their records in the same way.
        const DiskTestMismatch& m = *r.firstMismatch;
        report.json["first_mismatch"] =
            Json{{"lba", m.lba}, {"byte", m.byteInBlock}, {"expected", m.expected}, {"actual", m.actual}};
        const std::string where = "LBA " + std::to_string(m.lba) + ", byte " + std::to_string(m.byteInBlock) +
                                  " (wrote " + Hex2(m.expected) + ", read " + Hex2(m.actual) + ")";
        report.lines.push_back("FAILED: the data read back differs from " + where);
        report.exitCode = kExitCheckFailed;
        return;
    }
    case DiskTestVerdict::kWriteFailed:
        failedCommand("WRITE", *r.writeFailure);
        return;
    case DiskTestVerdict::kReadFailed:
        failedCommand("READ", *r.firstReadFailure);
        return;
    case DiskTestVerdict::kNoMemory:
        report.Fail(kExitDevice, "no memory for the test's 64 KiB buffer");
        return;
    case DiskTestVerdict::kSizeOutOfRange:
    case DiskTestVerdict::kDiskTooSmall:
    case DiskTestVerdict::kBadCapacity:
        // Planned before the test already (see DiskTestCommand); kept apart all the same.
        report.Fail(kExitDevice, drive.Label() + ": the disk test refused the area");
        return;
    }
}

}  // namespace

// Does all that comes before the first write: open the drive, ask the guard, read the capacity,
// plan the area, choose the seed. On false the report already holds the reason and the caller has
// only to emit it. On true every field of start that the caller uses is filled.
bool StartAreaCommand(CBridgeDriveSet& set, const ToolOptions& options, ToolContext& context, CommandReport& report,
                      AreaCommandStart& start) {
    const std::vector<ToolDrive> drives = OpenDrives(set, options, report);
    if (drives.empty()) return false;
    // A copy, because the vector ends with this function while start goes on in the caller.
    start.drive = drives.front();
    const ToolDrive& drive = start.drive;
    report.json["drive"] = drive.ToJson();
    // The hold goes into start, so it lasts as long as the caller keeps start and not just until
    // this function returns.
    if (!MayOverwrite(context.port, options, drive, report, start.hold)) return false;
    std::string failure;
    if (!ReadToolCapacity(set, drive, start.capacity, failure)) {
        report.Fail(kExitDevice, failure);
        return false;
    }
    const DriveCapacity& capacity = start.capacity;
    // Written before the area is planned, so that the JSON shows the disk's size even when the
    // disk is refused as too small.
    report.json["last_lba"] = capacity.lastLba;
    report.json["block_length"] = capacity.blockLength;
    DiskTestArea& area = start.area;
    if (PlanDiskTestArea(capacity.lastLba, capacity.blockLength, options.sizeMb, area) != DiskAreaCheck::kOk) {
        // Needed only for the message, which sets it beside the blocks the disk has.
        const std::uint64_t needed = DiskTestBlocksNeeded(capacity.blockLength, options.sizeMb);
        report.Fail(kExitDevice, drive.Label() + ": the disk has " + std::to_string(capacity.Blocks()) +
                                     " blocks, fewer than the " + std::to_string(needed) + " a test of " +
                                     std::to_string(options.sizeMb) +
                                     " MB needs (the area, 100 blocks after it and the last block)");
        return false;
    }
    // A seed given as 0 counts as given, since the test is for its presence. Otherwise the context
    // supplies one; main uses the current time in seconds. The seed is reported either way, so a
    // run can be repeated with the same one.
    start.seed = options.seed ? *options.seed : context.defaultSeed();
    report.json["size_mb"] = options.sizeMb;
    report.json["seed"] = start.seed;
    report.json["area"] = Json{{"start_lba", area.startLba}, {"blocks", area.blockCount}};
    report.json["command_form"] = area.CommandForm();
    report.lines.push_back(drive.Label() + ": " + std::to_string(options.sizeMb) + " MB from LBA " +
                           std::to_string(area.startLba) + " to " + std::to_string(area.LastLba()) + " (" +
                           std::to_string(area.blockCount) + " blocks of " + std::to_string(area.blockLength) +
                           " bytes, last LBA " + std::to_string(capacity.lastLba) + ", READ/WRITE(" +
                           std::to_string(area.CommandForm()) + ")), seed " + std::to_string(start.seed));
    return true;
}

// Lets StartAreaCommand settle everything that can refuse the drive, then runs the test and adds
// the speeds before the verdict, so that the verdict stays the last line.
int DiskTestCommand(CBridgeDriveSet& set, const ToolOptions& options, const ReportSink& sink, ToolContext& context) {
    CommandReport report;
    report.json["command"] = "disk-test";
    AreaCommandStart start;   // its hold keeps the drive until the test is done
    if (!StartAreaCommand(set, options, context, report, start)) {
        Emit(sink, report);
        return report.exitCode;
    }
    const ToolDrive& drive = start.drive;
    const DriveCapacity& capacity = start.capacity;
    const std::uint64_t seed = start.seed;

    CDiskTest test(set, drive.slot);
    test.SetClock(context.clock);
    // A script must get its answer: one time-out, not one per command of the area.
    test.SetStopWhenUnanswered(true);
    // Progress goes to the context's error stream and not through the sink, which keeps it out of
    // the report. The callback below holds this object by reference, so it must live until Run has
    // returned.
    DiskTestProgressView progress(context.err, context.errIsTerminal, context.clock);
    if (!options.quiet)
        test.SetProgress([&](DiskTestPhase phase, std::uint64_t done, std::uint64_t total) {
            progress.Update(phase, done, total);
        });
    CTestPattern pattern(seed);
    // Run gets the capacity and the size, not start.area. They must be the values StartAreaCommand
    // planned with, or the area in the report would not be the one tested.
    const DiskTestResult result = test.Run(capacity, options.sizeMb, pattern);

    // Reported whatever the verdict is, so a test that failed still shows how much it did.
    report.json["blocks_tested"] = result.blocksTested;
    report.json["blocks_written"] = result.blocksWritten;
    report.json["bytes_read"] = result.bytesRead;
    report.json["write_mbps"] = RoundedMBps(result.WriteMBps());
    report.json["read_mbps"] = RoundedMBps(result.ReadMBps());
    char speeds[96];
    // Uses the same rounded speeds as the JSON, so that the two agree.
    std::snprintf(speeds, sizeof speeds, "%u blocks tested, write %.1f MB/s, read %.1f MB/s", result.blocksTested,
                  RoundedMBps(result.WriteMBps()), RoundedMBps(result.ReadMBps()));
    report.lines.push_back(speeds);
    AddVerdict(drive, result, SpeedFloor{options.minWriteMBps, options.minReadMBps}, report);
    Emit(sink, report);
    return report.exitCode;
}
