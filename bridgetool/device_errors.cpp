/*
 * Turns the outcome of a failed drive command into one line of text. DescribeCommandFailure goes
 * through the layers from the outside in: no event, system error, transport status, SCSI status
 * and last a short transfer; the first that applies gives the line. For CHECK CONDITION it parses
 * the sense data and words it with the tables here. DeviceRefused tells a device that answered
 * with an error from one that did not answer, and read-tag picks its exit code by it.
 */
#include "bridgetool/device_errors.h"

#include <cstdio>

#include "bridge/drive_set.h"

namespace {

// Indexed by the sense key, so the order matters: key 7 gives "DATA PROTECT". All 16 places must
// hold a text, because SenseKeyName masks the key to 0 to 15 and does not test for null.
constexpr const char* kSenseKeys[16] = {
    "NO SENSE",     "RECOVERED ERROR", "NOT READY",       "MEDIUM ERROR",
    "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION",  "DATA PROTECT",
    "BLANK CHECK",  "VENDOR SPECIFIC", "COPY ABORTED",    "ABORTED COMMAND",
    "EQUAL",        "VOLUME OVERFLOW", "MISCOMPARE",      "COMPLETED",
};

struct AdditionalSense {
    std::uint8_t asc;
    // An int, so that -1 cannot be mistaken for a real qualifier, 00h to FFh.
    int ascq;  // -1: any qualifier
    const char* text;
};
// The first match wins, so a row for one qualifier must stand before a -1 row with the same ASC.
constexpr AdditionalSense kAdditionalSense[] = {
    {0x04, -1, "not ready"},
    {0x0C, -1, "write error"},
    {0x11, -1, "unrecovered read error"},
    {0x20, 0x00, "invalid command operation code"},
    {0x21, 0x00, "logical block address out of range"},
    {0x24, 0x00, "invalid field in CDB"},
    {0x25, 0x00, "logical unit not supported"},
    {0x27, -1, "write protected"},
    {0x28, 0x00, "medium may have changed"},
    {0x29, -1, "power on or reset"},
    {0x3A, -1, "medium not present"},
};

struct SystemErrorText {
    std::uint32_t code;
    const char* text;
};
// Windows' numbers, which every port reports.
constexpr SystemErrorText kSystemErrors[] = {
    {os::kErrorFileNotFound, "no such device"},
    {os::kErrorAccessDenied, "access denied"},
    {os::kErrorInvalidHandle, "the drive is not open"},
    {os::kErrorGenFailure, "the device does not work"},
    {os::kErrorBadLength, "more data than the drive's adapter carries in one command"},
    {os::kErrorSharingViolation, "the device is in use"},
    {os::kErrorNotSupported, "not supported"},
    {os::kErrorInvalidParameter, "the request was refused as invalid"},
    {os::kErrorSemTimeout, "timed out"},
    {os::kErrorIoDevice, "I/O device error"},
    {os::kErrorDeviceNotConnected, "the device is not connected"},
};

// Null for a status without a name here; the caller then prints its number.
const char* StatusName(std::uint8_t status) {
    switch (status) {
    case 0x02: return "CHECK CONDITION";
    case 0x08: return "BUSY";
    case 0x18: return "RESERVATION CONFLICT";
    case 0x28: return "TASK SET FULL";
    case 0x40: return "TASK ABORTED";
    default: return nullptr;
    }
}

}  // namespace

const char* SenseKeyName(std::uint8_t key) { return kSenseKeys[key & 0x0F]; }

std::string DescribeSense(const SenseSummary& sense) {
    if (!sense.valid) return "no sense data";
    char text[96];
    std::snprintf(text, sizeof text, "%s, ASC/ASCQ %02Xh/%02Xh", SenseKeyName(sense.key), sense.asc, sense.ascq);
    std::string line = text;
    for (const AdditionalSense& a : kAdditionalSense)
        if (a.asc == sense.asc && (a.ascq < 0 || a.ascq == sense.ascq)) return line + " (" + a.text + ")";
    return line;
}

bool DeviceRefused(const os::RequestOutcome& outcome) {
    // The status counts only when the request was delivered.
    return outcome.Delivered() && outcome.scsiStatus != os::kScsiStatusGood;
}

std::string DescribeCommandFailure(std::uint32_t result, const os::RequestOutcome& outcome) {
    if (result == kScsiNoEvent) return "no completion event could be made for the request";
    if (outcome.systemError != 0) {
        std::string line = "no answer from the device (system error " + std::to_string(outcome.systemError);
        // A code that is not in the table leaves just its number in the line.
        for (const SystemErrorText& e : kSystemErrors)
            if (e.code == outcome.systemError) line += std::string(": ") + e.text;
        return line + ")";
    }
    if (outcome.transportStatus != 0)
        return "no answer from the device (" + os::DescribeTransportStatus(outcome.transportStatus) + ")";
    if (outcome.scsiStatus != os::kScsiStatusGood) {
        const char* name = StatusName(outcome.scsiStatus);
        char status[32];
        std::snprintf(status, sizeof status, "SCSI status %02Xh", outcome.scsiStatus);
        const std::string head = name != nullptr ? name : status;
        // Only CHECK CONDITION has its sense data decoded; another status is given by name or
        // number alone.
        if (outcome.scsiStatus != os::kScsiStatusCheckCondition) return head;
        return head + ": " + DescribeSense(ParseSense(outcome.sense, outcome.senseLength));
    }
    // What is left when no layer reports an error. Call this only for a failed command, since a
    // complete one would end here too.
    return "the device moved " + std::to_string(outcome.transferred) + " bytes, fewer than asked";
}
