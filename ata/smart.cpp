/*
 * Decodes the SMART sectors into a list of attributes with their thresholds, computes their
 * checksums, and puts status and attribute ids into words. DecodeSmart collects the attributes
 * first and only then attaches thresholds to them by id. A wrong checksum is noted but stops
 * nothing, so callers must look at the checksum flags before relying on the values.
 */
#include "ata/smart.h"

#include "ata/identify.h"

namespace ata {

bool SmartChecksumGood(const std::uint8_t* sector) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < kSectorBytes; ++i) sum += sector[i];
    return (sum & 0xFF) == 0;
}

// Leaves byte 511 out, so its old content does not matter. A sum of 1234h gives 100h - 34h = CCh;
// a low byte of 0 gives 100h, which the cast turns into 0.
std::uint8_t SmartChecksumFor(const std::uint8_t* sector) {
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < kSectorBytes; ++i) sum += sector[i];
    return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

SmartData DecodeSmart(const std::uint8_t* data, const std::uint8_t* thresholds) {
    SmartData d;
    d.revision = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    d.checksumGood = SmartChecksumGood(data);
    if (!d.checksumGood) d.problems.push_back("SMART data checksum wrong: the attribute values are not to be trusted");
    // Without a thresholds sector `thresholdsChecksumGood` also stays false, so this flag is what
    // tells "none given" from "wrong".
    d.thresholdsRead = thresholds != nullptr;
    if (thresholds != nullptr) {
        d.thresholdsChecksumGood = SmartChecksumGood(thresholds);
        if (!d.thresholdsChecksumGood)
            d.problems.push_back("SMART thresholds checksum wrong: the thresholds are not to be trusted");
    }

    for (unsigned i = 0; i < kSmartEntries; ++i) {
        const std::uint8_t* e = data + kSmartTableOffset + i * kSmartEntryBytes;
        // Skips rather than stops, since used entries may follow an empty one.
        if (e[0] == 0) continue;
        SmartAttribute a;
        a.id = e[0];
        a.flags = static_cast<std::uint16_t>(e[1] | (e[2] << 8));
        a.value = e[3];
        a.worst = e[4];
        // Goes from the highest byte, e[10], down to e[5]: bytes 10h 27h and four zeros give
        // 2710h, 10000.
        for (int b = 5; b >= 0; --b) a.raw = (a.raw << 8) | e[5 + b];
        // Runs before the push, or the entry would match itself. Repeated entries are reported and
        // still kept.
        for (const SmartAttribute& seen : d.attributes)
            if (seen.id == a.id) d.problems.push_back("attribute " + std::to_string(a.id) + " appears twice");
        d.attributes.push_back(a);
    }
    if (thresholds != nullptr) {
        for (unsigned i = 0; i < kSmartEntries; ++i) {
            const std::uint8_t* t = thresholds + kSmartTableOffset + i * kSmartEntryBytes;
            if (t[0] == 0) continue;
            // Matches by id, not by table position, and gives repeated attributes the same
            // threshold. The first threshold entry for an id wins, even if it is 0.
            for (SmartAttribute& a : d.attributes)
                if (a.id == t[0] && !a.threshold) a.threshold = t[1];
        }
    }
    return d;
}

// Both registers must match: a mixed pair such as 4Fh/2Ch is unknown, not good.
SmartStatus SmartStatusFromRegisters(std::uint8_t lbaMid, std::uint8_t lbaHigh) {
    if (lbaMid == 0x4F && lbaHigh == 0xC2) return SmartStatus::kGood;
    if (lbaMid == 0xF4 && lbaHigh == 0x2C) return SmartStatus::kThresholdExceeded;
    return SmartStatus::kUnknown;
}

const char* SmartStatusName(SmartStatus status) {
    switch (status) {
    case SmartStatus::kGood:
        return "good";
    case SmartStatus::kThresholdExceeded:
        return "threshold exceeded";
    case SmartStatus::kUnknown:
        break;
    }
    return "unknown";
}

// An unlisted id gives an empty string, not null.
const char* SmartAttributeName(std::uint8_t id) {
    switch (id) {
    case 1: return "Raw_Read_Error_Rate";
    case 3: return "Spin_Up_Time";
    case 4: return "Start_Stop_Count";
    case 5: return "Reallocated_Sector_Ct";
    case 7: return "Seek_Error_Rate";
    case 9: return "Power_On_Hours";
    case 10: return "Spin_Retry_Count";
    case 12: return "Power_Cycle_Count";
    case 187: return "Reported_Uncorrect";
    case 190: return "Airflow_Temperature_Cel";
    case 193: return "Load_Cycle_Count";
    case 194: return "Temperature_Celsius";
    case 196: return "Reallocated_Event_Count";
    case 197: return "Current_Pending_Sector";
    case 198: return "Offline_Uncorrectable";
    case 199: return "UDMA_CRC_Error_Count";
    default: return "";
    }
}

}  // namespace ata
