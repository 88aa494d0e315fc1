/*
 * Asks the disk behind a bridge for its identity and its SMART health, and turns the answers into
 * one verdict plus findings in plain text. Both public reads start with Identify, and
 * ReadAtaHealth goes on to ReadSmart only when the decoded identity says SMART is supported and
 * enabled. Judge maps a command's result to a verdict, with DescribeAtaFailure supplying the words
 * for failures other than a refusal or a timeout. Everything gathered, raw sectors and answers
 * included, stays in the AtaDiskReport that the steps fill in turn.
 */
#include "bridge/ata_disk.h"

#include <cstdio>
#include <cstring>

namespace {

// The mask keeps the value to two digits, so the text fits the buffer: 4 becomes "04h" and 1F4h
// becomes "F4h".
std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", value & 0xFF);
    return text;
}

// The command's failure as a verdict and a finding; kGood when it was answered.
AtaVerdict Judge(const AtaAnswer& answer, const char* what, std::vector<std::string>& findings) {
    // A refusal and a timeout share one verdict but get different findings. The last two cases
    // leave the switch for the common description below it.
    switch (answer.result) {
    case AtaResult::kDone:
        return AtaVerdict::kGood;
    case AtaResult::kNoPassThrough:
        findings.push_back("no ATA pass-through: the bridge refuses ATA PASS-THROUGH (16) and (12)");
        return AtaVerdict::kNoPassThrough;
    case AtaResult::kTimedOut:
        findings.push_back(std::string("no ATA pass-through: the bridge did not answer ") + what + " in time");
        return AtaVerdict::kNoPassThrough;
    case AtaResult::kCommandError:
    case AtaResult::kFailed:
        break;
    }
    findings.push_back(std::string(what) + " failed: " + DescribeAtaFailure(answer));
    return AtaVerdict::kDeviceError;
}

// True means the sector was read and decoded, not that its content was good: decoding problems set
// kUntrusted and still return true, so the health read goes on to SMART.
bool Identify(CBridgeDriveSet& set, int index, AtaDiskReport& report) {
    report.identifyAnswer = set.SendAtaCommand(index, IdentifyDeviceCommand(), report.identifySector);
    report.verdict = Judge(report.identifyAnswer, "IDENTIFY DEVICE", report.findings);
    if (report.verdict != AtaVerdict::kGood) return false;
    report.identified = true;
    report.identify = ata::DecodeIdentify(report.identifySector);
    for (const std::string& problem : report.identify.problems) report.findings.push_back("IDENTIFY: " + problem);
    if (!report.identify.problems.empty()) report.verdict = AtaVerdict::kUntrusted;
    return true;
}

// A disk that does not keep thresholds aborts the command (obsolete in newer ATA standards), and a
// bridge may refuse it as such: either way there are none, which is no fault.
bool NoThresholds(const AtaAnswer& answer) {
    if (answer.result == AtaResult::kCommandError) return true;
    // A refusal counts as "no thresholds" only when the command was delivered and valid sense data
    // names an illegal request. Other failures are left for Judge to report.
    const SenseSummary sense = ParseSense(answer.outcome.sense, answer.outcome.senseLength);
    return answer.result == AtaResult::kFailed && answer.outcome.Delivered() && sense.valid &&
           sense.key == kSenseKeyIllegalRequest;
}

void ReadSmart(CBridgeDriveSet& set, int index, AtaDiskReport& report) {
    report.smartAsked = true;
    // Failures are collected apart from report.findings so that they can be placed behind the
    // health lines at the end.
    std::vector<std::string> failures;
    AtaVerdict failed = AtaVerdict::kGood;
    // Keeps the first verdict that is not good. Later ones cannot replace it, and a good one
    // changes nothing.
    const auto note = [&](AtaVerdict verdict) {
        if (failed == AtaVerdict::kGood) failed = verdict;
    };

    report.smartAnswer = set.SendAtaCommand(index, SmartReadDataCommand(), report.smartSector);
    note(Judge(report.smartAnswer, "SMART READ DATA", failures));
    report.smartRead = report.smartAnswer.result == AtaResult::kDone;

    // After a failed command the remaining ones are not sent, so a bridge that refuses or does not
    // answer is not asked again.
    if (failed == AtaVerdict::kGood) {
        report.thresholdsAnswer = set.SendAtaCommand(index, SmartReadThresholdsCommand(), report.thresholdsSector);
        report.thresholdsRead = report.thresholdsAnswer.result == AtaResult::kDone;
        // Absent thresholds add no failure and leave `failed` good, so RETURN STATUS is still
        // asked.
        if (!report.thresholdsRead && !NoThresholds(report.thresholdsAnswer))
            note(Judge(report.thresholdsAnswer, "SMART READ THRESHOLDS", failures));
    }
    if (failed == AtaVerdict::kGood) {
        // This command moves no data, hence the null buffer: its answer is in the LBA mid and high
        // registers.
        report.statusAnswer = set.SendAtaCommand(index, SmartReturnStatusCommand(), nullptr);
        const AtaAnswer& status = report.statusAnswer;
        if (status.result == AtaResult::kDone && status.registers.lbaKnown)
            report.status = ata::SmartStatusFromRegisters(status.registers.lbaMid, status.registers.lbaHigh);
        // An aborted command or an undecodable answer adds a line but does not call note(), so by
        // itself it ends as kUntrusted and not as kDeviceError.
        if (status.result == AtaResult::kCommandError || status.result == AtaResult::kDone) {
            if (report.status == ata::SmartStatus::kUnknown)
                failures.push_back("SMART RETURN STATUS: the overall status cannot be read from the answer (" +
                                   (status.result == AtaResult::kDone && status.registers.lbaKnown
                                        ? "LBA mid/high " + Hex2(status.registers.lbaMid) + "/" +
                                              Hex2(status.registers.lbaHigh)
                                        : DescribeAtaFailure(status)) +
                                   ")");
        } else {
            note(Judge(status, "SMART RETURN STATUS", failures));
        }
    }

    // The null pointer tells the decoder that there are no thresholds, where the buffer itself
    // might hold only its initial zeros.
    if (report.smartRead) report.smart = ata::DecodeSmart(report.smartSector, report.thresholdsRead ? report.thresholdsSector : nullptr);

    std::vector<std::string> health;
    if (report.status == ata::SmartStatus::kThresholdExceeded)
        health.push_back("SMART overall status: threshold exceeded (the disk predicts its failure)");
    // Attributes count as evidence only under a good checksum. The overall status above came from
    // a separate command and does not depend on it.
    if (report.smartRead && report.smart.checksumGood) {
        for (const ata::SmartAttribute& a : report.smart.attributes)
            if (a.Failing())
                health.push_back("SMART attribute " + std::to_string(a.id) + " " + ata::SmartAttributeName(a.id) +
                                 ": value " + std::to_string(a.value) + " at or below its threshold " +
                                 std::to_string(*a.threshold));
    }
    // These lines also bypass note(), so a decoding problem alone makes the verdict kUntrusted.
    for (const std::string& problem : report.smart.problems) failures.push_back(problem);

    // The deciding line first: a failing disk, then what could not be read.
    std::vector<std::string> findings = health;
    // Command failures and decoding problems come next, and what Identify found goes last.
    findings.insert(findings.end(), failures.begin(), failures.end());
    findings.insert(findings.end(), report.findings.begin(), report.findings.end());
    report.findings = findings;
    // Evidence of a failing disk outranks a command that failed, which outranks an unreliable
    // answer. For example, an exceeded overall status together with a bad checksum gives kFailing.
    // When none applies the verdict from Identify stands, so its kUntrusted survives a clean SMART
    // read.
    if (!health.empty())
        report.verdict = AtaVerdict::kFailing;
    else if (failed != AtaVerdict::kGood)
        report.verdict = failed;
    else if (!failures.empty())
        report.verdict = AtaVerdict::kUntrusted;
}

}  // namespace

const char* AtaVerdictName(AtaVerdict verdict) {
    switch (verdict) {
    case AtaVerdict::kGood:
        return "good";
    case AtaVerdict::kFailing:
        return "failing";
    case AtaVerdict::kUntrusted:
        return "untrusted";
    case AtaVerdict::kNoPassThrough:
        return "no-ata-pass-through";
    case AtaVerdict::kDeviceError:
        // Leaves the switch so that the final return also covers a value outside the enumeration.
        break;
    }
    return "device-error";
}

AtaDiskReport ReadAtaIdentity(CBridgeDriveSet& set, int index) {
    AtaDiskReport report;
    // The result can be ignored because Identify has already put the verdict and findings into the
    // report.
    Identify(set, index, report);
    return report;
}

AtaDiskReport ReadAtaHealth(CBridgeDriveSet& set, int index) {
    AtaDiskReport report;
    if (!Identify(set, index, report)) return report;
    if (!report.identify.smartSupported || !report.identify.smartEnabled) {
        // Inserted at the front because this line decides the verdict, even when Identify left
        // findings of its own. smartAsked stays false on this path.
        report.findings.insert(report.findings.begin(),
                               report.identify.smartSupported
                                   ? "SMART is disabled on the disk: its health cannot be read"
                                   : "the disk does not support SMART: its health cannot be read");
        report.verdict = AtaVerdict::kUntrusted;
        return report;
    }
    ReadSmart(set, index, report);
    return report;
}

std::string CompareCapacity(const AtaDiskReport& report, const DriveCapacity& bridge) {
    // A sector count of zero means the identity gave no size, so there is nothing to compare.
    if (!report.identified || !bridge.Usable() || report.identify.sectors == 0) return {};
    const std::uint64_t disk = report.identify.CapacityBytes();
    if (disk == bridge.Bytes()) return {};
    return "the disk has " + std::to_string(disk) + " bytes (" + std::to_string(report.identify.sectors) + " sectors of " +
           std::to_string(report.identify.logicalSectorBytes) + "), the bridge reports " + std::to_string(bridge.Bytes());
}

std::string DescribeAtaFailure(const AtaAnswer& answer) {
    const os::RequestOutcome& o = answer.outcome;
    // The checks run from the most specific cause to the least, and the first match is returned.
    // Registers that show a command error are the disk's own word, so they come before the system,
    // transport and SCSI layers.
    if (answer.result == AtaResult::kTimedOut) return "no answer in time";
    if (answer.registers.CommandError()) {
        std::string text = (answer.registers.error & kAtaErrorAbort) != 0 ? "the disk aborted it" : "the disk failed it";
        return text + " (error " + Hex2(answer.registers.error) + ", status " + Hex2(answer.registers.status) + ")";
    }
    if (o.systemError != 0) return "system error " + std::to_string(o.systemError);
    if (o.transportStatus != 0) return "no answer from the device (" + os::DescribeTransportStatus(o.transportStatus) + ")";
    if (o.scsiStatus != os::kScsiStatusGood) {
        const SenseSummary sense = ParseSense(o.sense, o.senseLength);
        std::string text = "SCSI status " + Hex2(o.scsiStatus);
        // Without valid sense data the text stops at the SCSI status, so no meaningless key or
        // codes are printed.
        if (sense.valid)
            text += ", sense key " + Hex2(sense.key) + ", ASC/ASCQ " + Hex2(sense.asc) + "/" + Hex2(sense.ascq);
        return text;
    }
    // The command was carried out yet counts as failed, which is put down to too few bytes having
    // arrived.
    if (answer.result == AtaResult::kFailed && answer.code == kScsiCarriedOut)
        return "a short answer: " + std::to_string(o.transferred) + " of 512 bytes";
    return "result " + std::to_string(answer.code);
}
