#pragma once
// The disk behind the bridge as ATA sees it: its identity (IDENTIFY DEVICE) and its health (SMART),
// read through the drive set's ATA PASS-THROUGH and judged, in one call each, for the programs and
// bridgetool alike. Harmless on a bridge without ATA pass-through: it is asked once per command,
// its refusal is reported as such (kNoPassThrough) and never as a fault of the unit, and a bridge
// that does not answer leaves the drive opened again for the commands after (AtaResult::kTimedOut).

#include <cstdint>
#include <string>
#include <vector>

#include "ata/identify.h"
#include "ata/smart.h"
#include "bridge/drive_set.h"

enum class AtaVerdict {
    kGood,            // everything read and nothing found
    kFailing,         // SMART says the disk is failing: the overall status or a pre-failure attribute
    kUntrusted,       // the disk answered, but not so that the answer can be trusted (a wrong
                      // checksum, an empty or unprintable text, an absurd value, SMART not
                      // supported or disabled, an overall status that came back unreadable)
    kNoPassThrough,   // the bridge refused ATA PASS-THROUGH, or did not answer it in time
    kDeviceError,     // a command failed otherwise
};
const char* AtaVerdictName(AtaVerdict verdict);   // "good", "failing", ...

struct AtaDiskReport {
    AtaVerdict verdict = AtaVerdict::kDeviceError;
    // Why the verdict is not good, one line each, the deciding one first.
    std::vector<std::string> findings;

    AtaAnswer identifyAnswer;
    bool identified = false;
    std::uint8_t identifySector[ata::kSectorBytes] = {};
    ata::IdentifyData identify;

    // SMART, read only where IDENTIFY says it is supported and enabled (ReadAtaHealth).
    bool smartAsked = false;
    AtaAnswer smartAnswer;
    AtaAnswer thresholdsAnswer;
    AtaAnswer statusAnswer;
    bool smartRead = false;
    bool thresholdsRead = false;   // false: the disk has none (it aborted the command)
    std::uint8_t smartSector[ata::kSectorBytes] = {};
    std::uint8_t thresholdsSector[ata::kSectorBytes] = {};
    ata::SmartData smart;
    ata::SmartStatus status = ata::SmartStatus::kUnknown;
};

// IDENTIFY DEVICE, decoded and judged.
AtaDiskReport ReadAtaIdentity(CBridgeDriveSet& set, int index);
// IDENTIFY DEVICE and, where SMART is supported and enabled, SMART READ DATA, READ THRESHOLDS and
// RETURN STATUS: the attribute table with its thresholds, and the verdict on the disk's health.
AtaDiskReport ReadAtaHealth(CBridgeDriveSet& set, int index);

// Empty when the disk's own capacity (IDENTIFY's sectors times its logical sector) is the one the
// bridge reports through READ CAPACITY, otherwise the line that says how they differ. Nothing to
// compare (empty) when either could not be read.
std::string CompareCapacity(const AtaDiskReport& report, const DriveCapacity& bridge);

// What went wrong with one ATA command in a few words: "the disk aborted it (error 04h, status
// 51h)", "no answer in time", or the SCSI failure.
std::string DescribeAtaFailure(const AtaAnswer& answer);
