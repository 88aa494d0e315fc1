/*
 * Reduces raw SCSI sense bytes to a sense key with its additional codes, and to ATA registers when
 * the bytes carry them. Both parsers mask bit 7 off byte 0 and branch on the response code that
 * remains; ParseAtaRegisters then picks a descriptor or a fixed reader, and each of these first
 * cuts the buffer to the length the device declared. Bytes that fit no known format give a
 * default-constructed result, not an error.
 */
#include "bridge/sense_data.h"

namespace {

constexpr std::uint8_t kAtaStatusReturnDescriptor = 0x09;

// A status byte a disk can end a command with: ready, not busy.
bool PlausibleStatus(std::uint8_t status) {
    // 0x50 passes; 0xD0 fails because BSY is set, and 0x00 fails for lack of DRDY, so zeroed bytes
    // do not pass for a status.
    return (status & kAtaStatusBusy) == 0 && (status & kAtaStatusReady) != 0;
}

// The sense bytes the device says it returned, within those kept.
std::size_t Returned(const std::uint8_t* sense, std::size_t length) {
    if (length < 8) return length;
    // Byte 7 counts the bytes after the first eight: a value of 10 declares 18, so a 32-byte
    // buffer is read only up to byte 17.
    const std::size_t declared = 8 + std::size_t{sense[7]};
    return declared < length ? declared : length;
}

AtaRegisters FromDescriptor(const std::uint8_t* sense, std::size_t length) {
    AtaRegisters r;
    const std::size_t end = Returned(sense, length);
    for (std::size_t at = 8; at + 2 <= end; at += 2 + std::size_t{sense[at + 1]}) {
        const std::uint8_t* d = sense + at;
        if (d[0] != kAtaStatusReturnDescriptor) continue;
        // A short or cut-off descriptor yields no registers at all instead of a partial set; past
        // this check d[13] is within range.
        if (d[1] < 0x0C || at + 14 > end) return r;
        r.layout = AtaSenseLayout::kDescriptor;
        r.error = d[3];
        r.count = d[5];
        r.lbaLow = d[7];
        r.lbaMid = d[9];
        r.lbaHigh = d[11];
        r.lbaKnown = true;
        r.device = d[12];
        r.status = d[13];
        return r;
    }
    return r;
}

AtaRegisters FromFixed(const std::uint8_t* sense, std::size_t length) {
    AtaRegisters r;
    const std::size_t end = Returned(sense, length);
    if (end < 12) return r;
    const bool informationValid = (sense[0] & 0x80) != 0;
    const bool informationZero = sense[3] == 0 && sense[4] == 0 && sense[5] == 0 && sense[6] == 0;
    int first;   // byte of the error register
    int lba;     // byte of LBA low
    // SAT's layout is tried first and wins when both status bytes look plausible. The shifted one
    // also needs bytes 3-6 to be zero.
    if (informationValid || PlausibleStatus(sense[4])) {
        r.layout = AtaSenseLayout::kFixed;
        first = 3;
        lba = 9;
    } else if (informationZero && PlausibleStatus(sense[9])) {
        r.layout = AtaSenseLayout::kFixedShifted;
        first = 8;
        lba = 17;
    } else {
        return r;
    }
    r.error = sense[first];
    r.status = sense[first + 1];
    r.device = sense[first + 2];
    r.count = sense[first + 3];
    // True for kFixed whenever this point is reached, as 9 + 3 is the 12 bytes checked above. The
    // shifted layout needs 20, so an 18-byte answer gives a status but leaves lbaKnown false.
    if (static_cast<std::size_t>(lba) + 3 <= end) {
        r.lbaKnown = true;
        r.lbaLow = sense[lba];
        r.lbaMid = sense[lba + 1];
        r.lbaHigh = sense[lba + 2];
    }
    return r;
}

}  // namespace

SenseSummary ParseSense(const std::uint8_t* sense, std::size_t length) {
    SenseSummary s;
    if (length < 1) return s;
    const std::uint8_t code = sense[0] & 0x7F;
    if ((code == 0x70 || code == 0x71) && length >= 3) {
        s.valid = true;
        s.key = sense[2] & 0x0F;
        s.asc = length > 12 ? sense[12] : 0;
        s.ascq = length > 13 ? sense[13] : 0;
    } else if ((code == 0x72 || code == 0x73) && length >= 4) {
        s.valid = true;
        s.key = sense[1] & 0x0F;
        s.asc = sense[2];
        s.ascq = sense[3];
    }
    return s;
}

AtaRegisters ParseAtaRegisters(const std::uint8_t* sense, std::size_t length) {
    if (length < 1) return {};
    const std::uint8_t code = sense[0] & 0x7F;
    if (code == 0x72 || code == 0x73) return FromDescriptor(sense, length);
    if (code == 0x70 || code == 0x71) return FromFixed(sense, length);
    return {};
}

const char* AtaSenseLayoutName(AtaSenseLayout layout) {
    switch (layout) {
    case AtaSenseLayout::kDescriptor:
        return "descriptor";
    case AtaSenseLayout::kFixed:
        return "fixed";
    case AtaSenseLayout::kFixedShifted:
        return "fixed (shifted)";
    case AtaSenseLayout::kNone:
        break;
    }
    return "none";
}
