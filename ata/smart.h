#pragma once
// The SMART sectors a disk answers to SMART READ DATA (B0h/D0h) and SMART READ THRESHOLDS
// (B0h/D1h), and the overall status SMART RETURN STATUS (B0h/DAh) leaves in the LBA mid and high
// registers, decoded and judged.
//
// Both sectors: a 2-byte revision, then 30 entries of 12 bytes from byte 2 on, and in byte 511 a
// checksum that makes the 512 bytes sum to 0 modulo 256. An attribute entry: id (0 for an empty
// entry), flags (2 bytes little-endian, bit 0 pre-failure), the normalised value, the worst value,
// the raw value (6 bytes little-endian), a reserved byte. A threshold entry: id, threshold, 10
// reserved bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ata {

inline constexpr unsigned kSmartEntries = 30;
inline constexpr std::size_t kSmartEntryBytes = 12;
inline constexpr std::size_t kSmartTableOffset = 2;
inline constexpr std::uint8_t kSmartPrefailureFlag = 0x01;

// The 512 bytes sum to 0 modulo 256 (byte 511 is the checksum).
bool SmartChecksumGood(const std::uint8_t* sector);
// Byte 511 such that the 512 bytes sum to 0: what a disk writes there.
std::uint8_t SmartChecksumFor(const std::uint8_t* sector);

struct SmartAttribute {
    std::uint8_t id = 0;
    std::uint16_t flags = 0;
    std::uint8_t value = 0;
    std::uint8_t worst = 0;
    std::uint64_t raw = 0;                 // 48 bits
    std::optional<std::uint8_t> threshold; // from the thresholds sector, matched by id

    bool Prefailure() const { return (flags & kSmartPrefailureFlag) != 0; }
    // A pre-failure attribute at or below a non-zero threshold: the disk predicts its failure.
    bool Failing() const { return Prefailure() && threshold && *threshold != 0 && value <= *threshold; }
    // Any attribute whose worst value was at or below a non-zero threshold once.
    bool FailedInPast() const { return threshold && *threshold != 0 && worst <= *threshold; }
};

struct SmartData {
    std::uint16_t revision = 0;
    std::vector<SmartAttribute> attributes;   // the entries with a non-zero id, in table order
    bool checksumGood = false;
    bool thresholdsRead = false;              // a thresholds sector was given
    bool thresholdsChecksumGood = false;
    std::vector<std::string> problems;        // a wrong checksum, an id twice, ...
};

// `data` holds kSectorBytes bytes; `thresholds` the same, or null when the disk has none.
SmartData DecodeSmart(const std::uint8_t* data, const std::uint8_t* thresholds);

// What SMART RETURN STATUS reported in LBA mid/high.
enum class SmartStatus {
    kUnknown,             // not asked, or neither of the two answers below
    kGood,                // 4Fh/C2h
    kThresholdExceeded,   // F4h/2Ch
};
SmartStatus SmartStatusFromRegisters(std::uint8_t lbaMid, std::uint8_t lbaHigh);
const char* SmartStatusName(SmartStatus status);

// "Raw_Read_Error_Rate" style names for the common attribute ids, empty for the others.
const char* SmartAttributeName(std::uint8_t id);

}  // namespace ata
