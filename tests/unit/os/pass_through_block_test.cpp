// The 80-byte block handed to IOCTL_SCSI_PASS_THROUGH_DIRECT, byte for byte, in the layout of a
// 32-bit and of a 64-bit process (both built here, whatever this process is).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/os/scsi_pass_through.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the object's raw memory, padding included, so comparing the result with a zero-filled
// vector also fails on stray bytes in the gaps between fields.
template <typename Block>
Bytes BytesOf(const Block& block) {
    Bytes b(sizeof block);
    std::memcpy(b.data(), &block, sizeof block);
    return b;
}

// Stores the low byte first whatever the host's byte order: 0x10000 over 4 bytes becomes 00 00 01
// 00. The range is not checked, so at + bytes must stay within b.
void PutLe(Bytes& b, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i, value >>= 8) b[at + i] = static_cast<std::uint8_t>(value);
}

// A READ(10) of 0x10000 bytes; the caller's CDB array holds junk beyond the 10 bytes sent.
os::PassThroughFields Read10(std::uint64_t address) {
    // Static because the returned fields keep only a pointer to it. If all 16 bytes were copied,
    // the 0xEE filler would show up where the layout tests expect zeros.
    static const std::uint8_t cdb[16] = {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x00, 0x80, 0,
                                         0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    os::PassThroughFields f;
    f.direction = os::kScsiDataIn;
    f.dataLength = 0x10000;
    f.dataAddress = address;
    f.cdb = cdb;
    f.cdbLength = 10;
    return f;
}

TEST(PassThroughBlock, ThirtyTwoBitLayout) {
    const auto block = os::BuildPassThroughBlockFor<os::PassThroughBlock32>(Read10(0x11223344));
    Bytes expected(80, 0);
    PutLe(expected, 0, 44, 2);           // Length
    expected[6] = 10;                    // CdbLength
    expected[7] = 24;                    // SenseInfoLength
    expected[8] = 1;                     // DataIn
    PutLe(expected, 12, 0x10000, 4);     // DataTransferLength
    PutLe(expected, 16, 2, 4);           // TimeOutValue
    PutLe(expected, 20, 0x11223344, 4);  // DataBuffer
    PutLe(expected, 24, 48, 4);          // SenseInfoOffset
    const std::uint8_t cdb[10] = {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x00, 0x80, 0};
    std::memcpy(expected.data() + 28, cdb, 10);
    EXPECT_EQ(BytesOf(block), expected);
}

TEST(PassThroughBlock, SixtyFourBitLayout) {
    const auto block = os::BuildPassThroughBlockFor<os::PassThroughBlock64>(Read10(0x0102030405060708ull));
    Bytes expected(80, 0);
    PutLe(expected, 0, 56, 2);
    expected[6] = 10;
    expected[7] = 24;
    expected[8] = 1;
    PutLe(expected, 12, 0x10000, 4);
    PutLe(expected, 16, 2, 4);
    // The 8-byte address is aligned to 8, so offsets 20 to 23 are padding, and the later fields
    // lie further on than in the 32-bit layout.
    PutLe(expected, 24, 0x0102030405060708ull, 8);
    // The sense area fills the end of the block exactly: 56 + 24 = 80.
    PutLe(expected, 32, 56, 4);
    const std::uint8_t cdb[10] = {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x00, 0x80, 0};
    std::memcpy(expected.data() + 36, cdb, 10);
    EXPECT_EQ(BytesOf(block), expected);
}

TEST(PassThroughBlock, DataOutSixteenByteCdbAndOverlongCdb) {
    std::uint8_t cdb[20];
    for (int i = 0; i < 20; ++i) cdb[i] = static_cast<std::uint8_t>(0xA0 + i);
    os::PassThroughFields f;
    f.direction = os::kScsiDataOut;
    f.dataLength = 512;
    f.cdb = cdb;
    f.cdbLength = 20;   // cut to the 16 bytes the record holds
    const auto block = os::BuildPassThroughBlockFor<os::PassThroughBlock64>(f);
    EXPECT_EQ(block.sptd.dataIn, 0);
    EXPECT_EQ(block.sptd.cdbLength, 16);
    EXPECT_EQ(std::memcmp(block.sptd.cdb, cdb, 16), 0);
    const Bytes all = BytesOf(block);
    // The CDB occupies offsets 36 to 51, so 80 - 52 = 28 bytes follow it. Copying all 20 bytes
    // would leave 0xB0 to 0xB3 at the start of this tail.
    const Bytes tail(all.begin() + 52, all.end());
    EXPECT_EQ(tail, Bytes(28, 0));
}

TEST(PassThroughBlock, ThisProcessUsesItsOwnLayoutAndPointer) {
    std::uint8_t buffer[8] = {};
    // The length stays 0x10000 although the buffer has 8 bytes; that does no harm here, as the
    // block is only built and never sent.
    auto f = Read10(os::AddressOf(buffer));
    const os::PassThroughBlock block = os::BuildPassThroughBlock(f);
    EXPECT_EQ(block.sptd.length, sizeof(void*) == 8 ? 56 : 44);
    EXPECT_EQ(block.sptd.senseInfoOffset, sizeof(void*) == 8 ? 56u : 48u);
    EXPECT_EQ(os::DataBufferOf(block), buffer);
}

}  // namespace
