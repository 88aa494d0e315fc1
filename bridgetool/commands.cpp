/*
 * Runs the list, capacity and read-tag commands on a drive set the caller supplies. Each opens its
 * drives through OpenDrives, which records the reason in a CommandReport when there are none. The
 * command then adds text lines and JSON, emits the report through the sink and returns its exit
 * code. List goes on to the next drive after a failure, while capacity and read-tag work on the
 * first drive only. Read-tag makes a new report for each reading, so a watch can emit many of
 * them.
 */
#include "bridgetool/commands.h"

#include <algorithm>
#include <array>
#include <optional>

#include "bridgetool/device_errors.h"
#include "bridgetool/drive_access.h"
#include "bridgetool/drive_capacity.h"
#include "disktest/tag_bytes.h"

namespace {

// Just long enough to reach the identify bytes: 40 - 36 leaves 4 of them, and ListDrive takes
// their count from these two constants.
constexpr std::uint8_t kInquiryLength = 40;
constexpr std::size_t kIdentifyOffset = 36;

// Takes dots as well as spaces off the end, so "ACME ..." becomes "ACME". A text made only of
// these becomes empty.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text;
}

// One line of the list: the drive, its capacity, the identify bytes and the INQUIRY's vendor and
// product text.
void ListDrive(CBridgeDriveSet& set, const ToolDrive& drive, CommandReport& report) {
    Json entry = drive.ToJson();
    std::string line = "slot " + std::to_string(drive.slot) + ": " + drive.Label();

    DriveCapacity capacity;
    std::string failure;
    // A failed capacity does not end the entry: the exit code records it and the INQUIRY below is
    // still tried.
    if (ReadToolCapacity(set, drive, capacity, failure)) {
        AddCapacity(capacity, entry);
        line += ", last LBA " + std::to_string(capacity.lastLba) + ", " + FormatBytes(capacity.Bytes());
    } else {
        line += ", capacity unknown";
        report.Fail(kExitDevice, failure);
    }

    std::uint8_t inquiry[kInquiryLength] = {};
    if (set.Inquiry(drive.slot, inquiry, kInquiryLength) == kScsiCarriedOut) {
        const std::uint8_t* identify = inquiry + kIdentifyOffset;
        const std::size_t n = kInquiryLength - kIdentifyOffset;
        // Standard INQUIRY data holds the vendor in bytes 8 to 15 and the product in bytes 16 to
        // 31.
        const std::string vendor = Trimmed(PrintableText(inquiry + 8, 8));
        const std::string product = Trimmed(PrintableText(inquiry + 16, 16));
        line += ", identify " + HexBytes(identify, n) + " \"" + PrintableText(identify, n) + "\", " + vendor + " " + product;
        entry["identify"] = HexBytes(identify, n);
        entry["vendor"] = vendor;
        entry["product"] = product;
    } else {
        line += ", identify unknown";
        report.Fail(kExitDevice, drive.Label() + ": INQUIRY failed: " +
                                     DescribeCommandFailure(kScsiCarriedOut, set.LastOutcome()));
    }
    // Reached whichever of the two commands failed, so each drive gets one line and one JSON
    // entry.
    report.lines.push_back(line);
    report.json["drives"].push_back(entry);
}

std::string TagLine(const std::uint8_t (&tag)[kTagBytes]) {
    const std::wstring wide = FormatTagLine(tag);
    return std::string(wide.begin(), wide.end());  // ASCII only
}

}  // namespace

int ListCommand(CBridgeDriveSet& set, const ToolOptions& options, const ReportSink& sink) {
    CommandReport report;
    report.json["command"] = "list";
    // A drive named with --drive is opened without a search, so there is no identify text to
    // report.
    if (!options.drive) report.json["identify"] = options.identify;
    // Set before the loop so that a list without drives still carries an empty array.
    report.json["drives"] = Json::array();
    for (const ToolDrive& drive : OpenDrives(set, options, report)) ListDrive(set, drive, report);
    Emit(sink, report);
    return report.exitCode;
}

int CapacityCommand(CBridgeDriveSet& set, const ToolOptions& options, const ReportSink& sink) {
    CommandReport report;
    report.json["command"] = "capacity";
    const std::vector<ToolDrive> drives = OpenDrives(set, options, report);
    if (!drives.empty()) {
        const ToolDrive& drive = drives.front();
        report.json["drive"] = drive.ToJson();
        DriveCapacity capacity;
        std::string failure;
        if (ReadToolCapacity(set, drive, capacity, failure)) {
            // The capacity goes in at the top level of the report here, not into an entry per
            // drive as in the list.
            AddCapacity(capacity, report.json);
            report.lines.push_back(drive.Label() + ": " + DescribeCapacity(capacity));
        } else {
            report.Fail(kExitDevice, failure);
        }
    }
    Emit(sink, report);
    return report.exitCode;
}

int ReadTagCommand(CBridgeDriveSet& set, const ToolOptions& options, const ReportSink& sink, ToolContext& context) {
    // Emitted only when no drive could be opened; after that each reading fills a report of its
    // own.
    CommandReport opening;
    const std::vector<ToolDrive> drives = OpenDrives(set, options, opening);
    if (drives.empty()) {
        opening.json["command"] = "read-tag";
        Emit(sink, opening);
        return opening.exitCode;
    }
    const ToolDrive& drive = drives.front();
    // Ctrl-C is caught only for a watch, and only once there is a drive to watch.
    if (options.watch && context.catchInterrupt) context.catchInterrupt();

    // Empty until the first reading, so the first tag is shown whatever its bytes are.
    std::optional<std::array<std::uint8_t, kTagBytes>> shown;
    for (;;) {
        CommandReport report;
        report.json["command"] = "read-tag";
        report.json["drive"] = drive.ToJson();
        std::uint8_t tag[kTagBytes];
        // A failed reading ends the command, in a watch too.
        if (set.ReadTag(drive.slot, tag, kTagBytes) != 1) {
            // A device that answers the command with an error has no tag to give; one that does
            // not answer at all is a device error.
            const os::RequestOutcome outcome = set.LastOutcome();
            // Passing kScsiCarriedOut skips the line about a missing event, so the text comes from
            // the outcome alone.
            const std::string why = DescribeCommandFailure(kScsiCarriedOut, outcome);
            if (DeviceRefused(outcome))
                report.Fail(kExitCheckFailed, drive.Label() + ": no tag: the tag command (FF 7B) was refused: " + why);
            else
                report.Fail(kExitDevice, drive.Label() + ": the tag command (FF 7B) failed: " + why);
            Emit(sink, report);
            return report.exitCode;
        }
        std::array<std::uint8_t, kTagBytes> bytes;
        std::copy(tag, tag + kTagBytes, bytes.begin());
        // A watch reports changes, not readings: the tags A, A, B, A give three reports.
        if (!shown || *shown != bytes) {
            report.json["bytes"] = HexBytes(tag, kTagBytes);
            report.json["line"] = TagLine(tag);
            report.lines.push_back(TagLine(tag));
            Emit(sink, report);
            // Nobody reads the changes any more (a closed pipe): the watch is over.
            if (!sink.out) return kExitDevice;
            shown = bytes;
        }
        // Without a watch the wait is never called. In a watch, a wait that returns false is the
        // normal end and counts as passed.
        if (!options.watch || !context.wait(1000)) return kExitPassed;
    }
}
