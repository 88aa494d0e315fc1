// identify and smart: the disk behind the bridge through ATA PASS-THROUGH (bridge/ata_disk.h).

#include <cstdio>
#include <string>

#include "bridge/ata_disk.h"
#include "bridgetool/commands.h"
#include "bridgetool/drive_access.h"

namespace {

// Maps a verdict to the process exit code. A failing disk and an untrusted answer share
// kExitCheckFailed, so a script that must tell them apart has to read the "verdict" field.
// kDeviceError leaves the switch and takes the final return, as would a value outside the enum.
int ExitCodeOf(AtaVerdict verdict) {
    switch (verdict) {
    case AtaVerdict::kGood:
        return kExitPassed;
    case AtaVerdict::kFailing:
    case AtaVerdict::kUntrusted:
        return kExitCheckFailed;
    case AtaVerdict::kNoPassThrough:
        return kExitNoAtaPassThrough;
    case AtaVerdict::kDeviceError:
        break;
    }
    return kExitDevice;
}

// Lower-case hexadecimal without a 0x prefix, zero-padded to at least `digits`: Hex(0x5000, 16)
// gives "0000000000005000". A 64-bit value needs at most 16 digits, so the buffer holds the text
// untruncated as long as `digits` stays below 24.
std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

const char* ChecksumName(ata::IdentifyChecksum checksum) {
    switch (checksum) {
    case ata::IdentifyChecksum::kGood:
        return "good";
    case ata::IdentifyChecksum::kWrong:
        return "wrong";
    case ata::IdentifyChecksum::kAbsent:
        break;
    }
    return "absent";
}

// The rate is a code before it is a speed: 0 and 1 have meanings of their own and must be tested
// before the number is printed, while 7200 becomes "7200 rpm".
std::string RotationText(std::uint16_t rate) {
    if (rate == 0) return "not reported";
    if (rate == 1) return "solid state";
    return std::to_string(rate) + " rpm";
}

// Generation 0 is caught here, so SataSpeedName is asked only about generations the disk reported.
std::string SpeedText(unsigned generation) {
    return generation == 0 ? std::string("not reported") : std::string(ata::SataSpeedName(generation));
}

// The identity in both forms; `json` gets the fields, `lines` the text.
void AddIdentity(const AtaDiskReport& r, int form, Json& json, std::vector<std::string>& lines) {
    const ata::IdentifyData& id = r.identify;
    json["ata_pass_through"] = form;
    json["model"] = id.model.text;
    json["serial"] = id.serial.text;
    json["firmware"] = id.firmware.text;
    json["lba48"] = id.lba48;
    json["sectors"] = id.sectors;
    json["logical_sector_bytes"] = id.logicalSectorBytes;
    json["physical_sector_bytes"] = id.physicalSectorBytes;
    json["capacity_bytes"] = id.CapacityBytes();
    json["sata_generation_supported"] = id.sataGenerationSupported;
    json["sata_generation_negotiated"] = id.sataGenerationNegotiated;
    // Written as text because many JSON readers hold numbers as doubles, which are exact only up
    // to 2^53. A missing WWN is null here and "none" in the text lines.
    json["wwn"] = id.wwnPresent ? Json(Hex(id.wwn, 16)) : Json(nullptr);
    json["rotation_rate"] = id.rotationRate;
    json["smart_supported"] = id.smartSupported;
    json["smart_enabled"] = id.smartEnabled;
    json["identify_checksum"] = ChecksumName(id.checksum);

    lines.push_back("  model              " + id.model.text);
    lines.push_back("  serial number      " + id.serial.text);
    lines.push_back("  firmware           " + id.firmware.text);
    lines.push_back("  capacity           " + std::to_string(id.sectors) + " sectors of " +
                    std::to_string(id.logicalSectorBytes) + " bytes, " + FormatBytes(id.CapacityBytes()) +
                    (id.lba48 ? "" : " (no LBA48)"));
    lines.push_back("  physical sector    " + std::to_string(id.physicalSectorBytes) + " bytes");
    lines.push_back("  SATA               supported " + SpeedText(id.sataGenerationSupported) + ", negotiated " +
                    SpeedText(id.sataGenerationNegotiated));
    lines.push_back("  WWN                " + (id.wwnPresent ? Hex(id.wwn, 16) : std::string("none")));
    lines.push_back("  rotation           " + RotationText(id.rotationRate));
    lines.push_back(std::string("  SMART              ") + (id.smartSupported ? "supported" : "not supported") + ", " +
                    (id.smartEnabled ? "enabled" : "disabled"));
    lines.push_back(std::string("  IDENTIFY checksum  ") + ChecksumName(id.checksum));
    lines.push_back("  ATA pass-through   ATA PASS-THROUGH(" + std::to_string(form) + ")");
}

void AddSmart(const AtaDiskReport& r, Json& json, std::vector<std::string>& lines) {
    json["smart_status"] = ata::SmartStatusName(r.status);
    json["smart_revision"] = r.smart.revision;
    // "not read" keeps a table that never arrived apart from one that arrived with a bad checksum.
    json["smart_checksum"] = r.smartRead ? (r.smart.checksumGood ? "good" : "wrong") : "not read";
    json["thresholds_read"] = r.thresholdsRead;
    Json attributes = Json::array();
    lines.push_back(std::string("SMART overall status: ") + ata::SmartStatusName(r.status));
    // Without the SMART data the table and its heading are left out of the text, but "attributes"
    // is still written below as an empty array, so JSON readers find the key either way.
    if (r.smartRead) {
        lines.push_back(" ID  attribute                 flags  value worst thresh  type      raw");
        for (const ata::SmartAttribute& a : r.smart.attributes) {
            Json entry{{"id", a.id},         {"name", ata::SmartAttributeName(a.id)},
                       {"flags", a.flags},   {"prefailure", a.Prefailure()},
                       {"value", a.value},   {"worst", a.worst},
                       {"threshold", a.threshold ? Json(*a.threshold) : Json(nullptr)},
                       {"raw", a.raw},       {"failing", a.Failing()},
                       {"failed_in_past", a.FailedInPast()}};
            attributes.push_back(entry);
            char line[160];
            // The string made by to_string lives until the end of this full expression, so its
            // c_str() is still valid while snprintf runs; moving it to a pointer beforehand would
            // leave that pointer dangling. Text beyond the buffer is cut, not overrun. FAILING
            // hides "failed in the past" on this line, whereas the JSON entry carries both flags.
            std::snprintf(line, sizeof line, "%3u  %-24s 0x%04x  %5u %5u %6s  %-8s  %llu%s", a.id,
                          ata::SmartAttributeName(a.id), a.flags, a.value, a.worst,
                          a.threshold ? std::to_string(*a.threshold).c_str() : "-",
                          a.Prefailure() ? "pre-fail" : "advisory", static_cast<unsigned long long>(a.raw),
                          a.Failing() ? "  FAILING" : a.FailedInPast() ? "  failed in the past" : "");
            lines.push_back(line);
        }
    }
    json["attributes"] = attributes;
}

// One report for identify (withSmart false) or smart.
int RunAtaCommand(CBridgeDriveSet& set, const ToolOptions& options, const ReportSink& sink, bool withSmart) {
    CommandReport report;
    report.json["command"] = withSmart ? "smart" : "identify";
    const std::vector<ToolDrive> drives = OpenDrives(set, options, report);
    if (drives.empty()) {
        Emit(sink, report);
        return report.exitCode;
    }
    // Only the first opened drive is reported on. The reference points into `drives`, which must
    // outlive it.
    const ToolDrive& drive = drives.front();
    report.json["drive"] = drive.ToJson();

    AtaDiskReport r = withSmart ? ReadAtaHealth(set, drive.slot) : ReadAtaIdentity(set, drive.slot);
    // The comparison needs the capacity from the disk's identity, so it is skipped when none was
    // read.
    if (r.identified) {
        // The disk's own capacity against what the bridge reports (a bridge that reports another
        // size addresses a disk other than the one it has).
        const std::string differs = CompareCapacity(r, set.ReadDriveCapacity(drive.slot));
        if (!differs.empty()) {
            r.findings.push_back(differs);
            // Only a good verdict is lowered. A disk already judged kFailing keeps that verdict
            // and merely gains the size mismatch as a further finding.
            if (r.verdict == AtaVerdict::kGood) r.verdict = AtaVerdict::kUntrusted;
        }
    }
    report.lines.push_back(drive.Label() + ": " + (r.identified ? r.identify.model.text : std::string("no identity read")));
    if (r.identified) AddIdentity(r, r.identifyAnswer.form, report.json, report.lines);
    // Tests smartAsked, not smartRead: when SMART was asked for but its data did not arrive, the
    // overall status is still shown and AddSmart marks the rest as not read.
    if (withSmart && r.smartAsked) AddSmart(r, report.json, report.lines);
    report.json["verdict"] = AtaVerdictName(r.verdict);
    report.json["findings"] = r.findings;
    for (const std::string& finding : r.findings) report.lines.push_back("  " + finding);
    report.lines.push_back(std::string("verdict: ") + AtaVerdictName(r.verdict));
    // Relies on each verdict other than kGood coming with at least one finding, since front() on
    // an empty list is undefined. The capacity check above keeps to this by adding its finding
    // before it lowers the verdict. Fail has to run before Emit so that the emitted report
    // includes the failure.
    if (r.verdict != AtaVerdict::kGood) report.Fail(ExitCodeOf(r.verdict), drive.Label() + ": " + r.findings.front());
    Emit(sink, report);
    return report.exitCode;
}

}  // namespace

int IdentifyCommand(CBridgeDriveSet& set, const ToolOptions& options, const ReportSink& sink) {
    return RunAtaCommand(set, options, sink, false);
}

// Shares the whole path with identify, including the capacity comparison, so a disk with good
// SMART data can still end with kExitCheckFailed because of a size mismatch.
int SmartCommand(CBridgeDriveSet& set, const ToolOptions& options, const ReportSink& sink) {
    return RunAtaCommand(set, options, sink, true);
}
