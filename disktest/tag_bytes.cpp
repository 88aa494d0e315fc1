/*
 * Shows five tag bytes as one line of text after turning round the bit order of each.
 */
#include "disktest/tag_bytes.h"

#include <cwchar>

std::uint8_t ReverseBits(std::uint8_t value) {
    std::uint8_t reversed = 0;
    // The lowest bit goes in first and is then shifted left seven times, so 0x01 gives 0x80.
    for (int bit = 0; bit < 8; ++bit) {
        reversed = static_cast<std::uint8_t>((reversed << 1) | (value & 1));
        value = static_cast<std::uint8_t>(value >> 1);
    }
    return reversed;
}

std::wstring FormatTagLine(const std::uint8_t (&tag)[kTagBytes]) {
    wchar_t line[64];
    std::swprintf(line, sizeof line / sizeof line[0], L"TAG: 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X",
                  ReverseBits(tag[0]), ReverseBits(tag[1]), ReverseBits(tag[2]), ReverseBits(tag[3]),
                  ReverseBits(tag[4]));
    return line;
}
