#pragma once
// The 512 bytes a disk answers to IDENTIFY DEVICE (ECh), decoded. The sector is 256 little-endian
// 16-bit words; word N is bytes 2N (low) and 2N+1 (high). Text fields hold two characters per word,
// the first in the high byte.
//
// Every field says whether it can be trusted: a text that is empty or does not print, a sector
// count of zero or beyond 48 bits, a sector size no disk has, a rotation rate in the reserved range
// and a wrong checksum are findings (`problems`), never silently taken as good values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ata {

inline constexpr std::size_t kSectorBytes = 512;

// The word at `index` (0..255) of a 512-byte sector.
std::uint16_t Word(const std::uint8_t* sector, unsigned index);

// An ATA text field: words `first` to `first + words - 1`, bytes swapped to reading order,
// leading and trailing spaces (and NULs) removed.
struct AtaText {
    std::string text;
    bool empty = true;        // nothing but spaces or NULs
    bool printable = true;    // every character is printable ASCII
    bool Good() const { return !empty && printable; }
};
AtaText DecodeText(const std::uint8_t* sector, unsigned first, unsigned words);

enum class IdentifyChecksum {
    kAbsent,   // word 255's low byte is not the A5h signature: the disk keeps no checksum
    kGood,     // the 512 bytes sum to 0 modulo 256
    kWrong,
};

struct IdentifyData {
    AtaText serial;     // words 10-19
    AtaText firmware;   // words 23-26
    AtaText model;      // words 27-46

    bool lba48 = false;            // word 83 bit 10 (word 83 valid)
    std::uint64_t sectors = 0;     // words 100-103 with LBA48, else words 60-61: logical sectors
    std::uint32_t logicalSectorBytes = 512;    // words 117-118 (in words) where word 106 says so
    std::uint32_t physicalSectorBytes = 512;   // 2^(word 106 bits 3:0) logical sectors
    // Word 76 bits 1-3: the highest SATA generation supported (1: 1.5, 2: 3.0, 3: 6.0 Gb/s), 0
    // when the word lists none. Word 77 bits 1-3: the generation negotiated now, 0 not reported.
    unsigned sataGenerationSupported = 0;
    unsigned sataGenerationNegotiated = 0;
    bool wwnPresent = false;       // word 87 bit 8 (word 87 valid) and words 108-111 not all zero
    std::uint64_t wwn = 0;         // words 108-111, word 108 the most significant
    // Word 217: 0 not reported, 1 not rotating (solid state), 0401h-FFFEh revolutions per minute.
    std::uint16_t rotationRate = 0;
    bool smartSupported = false;   // word 82 bit 0 (word 83 valid)
    bool smartEnabled = false;     // word 85 bit 0 (word 87 valid)
    IdentifyChecksum checksum = IdentifyChecksum::kAbsent;

    // One short line for each value that cannot be trusted, in word order: "model is empty",
    // "IDENTIFY checksum wrong (sum 3Ch)", ...
    std::vector<std::string> problems;

    std::uint64_t CapacityBytes() const { return sectors * logicalSectorBytes; }
};

// `sector` holds kSectorBytes bytes.
IdentifyData DecodeIdentify(const std::uint8_t* sector);

// "1.5 Gb/s", "3.0 Gb/s", "6.0 Gb/s"; "unknown" for another generation.
const char* SataSpeedName(unsigned generation);

}  // namespace ata
