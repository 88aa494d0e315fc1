#pragma once
// A 512-byte ATA sector filled word by word, as a disk lays it out: words little-endian, text
// fields two characters per word with the first in the high byte, padded with spaces.

#include <array>
#include <cstdint>
#include <string>

namespace ata_test {

struct Sector {
    std::array<std::uint8_t, 512> bytes{};

    Sector& SetWord(unsigned index, std::uint16_t value) {
        bytes[2 * index] = static_cast<std::uint8_t>(value & 0xFF);
        bytes[2 * index + 1] = static_cast<std::uint8_t>(value >> 8);
        return *this;
    }
    Sector& SetText(unsigned first, unsigned words, const std::string& text) {
        for (unsigned i = 0; i < words; ++i) {
            const char a = 2 * i < text.size() ? text[2 * i] : ' ';
            const char b = 2 * i + 1 < text.size() ? text[2 * i + 1] : ' ';
            SetWord(first + i, static_cast<std::uint16_t>((static_cast<unsigned char>(a) << 8) | static_cast<unsigned char>(b)));
        }
        return *this;
    }
    // Word 255: signature A5h and the checksum byte that makes the 512 bytes sum to 0.
    Sector& SealIdentify() {
        bytes[510] = 0xA5;
        unsigned sum = 0;
        for (int i = 0; i < 511; ++i) sum += bytes[i];
        bytes[511] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
        return *this;
    }
    // Byte 511 such that the 512 bytes sum to 0 (SMART sectors).
    Sector& SealSmart() {
        unsigned sum = 0;
        for (int i = 0; i < 511; ++i) sum += bytes[i];
        bytes[511] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
        return *this;
    }
    const std::uint8_t* data() const { return bytes.data(); }
};

}  // namespace ata_test
