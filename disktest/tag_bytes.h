#pragma once
// The bridge's current tag bytes as the tester and the command-line tool show them: the answer of
// the vendor tag command is five bytes whose bits arrive in reverse order.

#include <cstdint>
#include <string>

inline constexpr int kTagBytes = 5;

// The byte with its bit order reversed: bit 0 becomes bit 7, bit 1 bit 6, and so on.
std::uint8_t ReverseBits(std::uint8_t value);

// "TAG: 0x.. 0x.. 0x.. 0x.. 0x..": each byte bit-reversed, in the order received.
std::wstring FormatTagLine(const std::uint8_t (&tag)[kTagBytes]);
