/*
 * Checks that each tag byte is mirrored bit by bit and that the printed line keeps the bytes in
 * their received order.
 */
#include "disktest/tag_bytes.h"

#include <gtest/gtest.h>

namespace {

TEST(TagBytes, ReverseBitsMirrorsEveryBit) {
    for (int value = 0; value < 256; ++value) {
        const std::uint8_t reversed = ReverseBits(static_cast<std::uint8_t>(value));
        for (int bit = 0; bit < 8; ++bit) {
            EXPECT_EQ((reversed >> bit) & 1, (value >> (7 - bit)) & 1) << "value " << value << ", bit " << bit;
        }
    }
}

TEST(TagBytes, LineShowsEachByteReversedInTheOrderReceived) {
    struct Case {
        std::uint8_t tag[kTagBytes];
        const wchar_t* line;
    };
    // The last row settles the order: 0x12 is 00010010, mirrored 01001000 or 0x48, and still comes
    // first.
    const Case cases[] = {
        {{0x01, 0x00, 0x00, 0x00, 0x80}, L"TAG: 0x80 0x00 0x00 0x00 0x01"},
        {{0x5A, 0x5A, 0x5A, 0x5A, 0x5A}, L"TAG: 0x5A 0x5A 0x5A 0x5A 0x5A"},
        {{0x12, 0xFF, 0x0F, 0xC1, 0x00}, L"TAG: 0x48 0xFF 0xF0 0x83 0x00"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatTagLine(c.tag), c.line);
}

}  // namespace
