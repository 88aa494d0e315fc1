// The emulated disk in 4096-byte blocks and beyond 2^32 blocks: READ CAPACITY at the edge where
// the 10-byte form hands over, READ/WRITE(16), transfer lengths held to the block length, and the
// segment files that keep any one file within the host's limits.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "emulator/disk_image.h"
#include "emulator/scsi.h"
#include "emulator/testing/temp_root.h"

namespace {

using emu::ScsiResult;
using emu::testing::TempRoot;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Commands start zeroed, so the builders set just the bytes they need. It has to stay an
// aggregate: the capacity test fills it with nested braces such as {{0x25}, 10}.
struct Cdb {
    std::uint8_t bytes[16] = {};
    std::size_t length = 10;
};

Cdb Rw10(std::uint8_t op, std::uint32_t lba, std::uint16_t blocks) {
    Cdb c;
    c.bytes[0] = op;
    // SCSI fields are big-endian: LBA 1000 (0x3E8) becomes 00 00 03 E8 in bytes 2 to 5. The block
    // count follows in bytes 7 and 8, so it cannot exceed 65535.
    for (int i = 0; i < 4; ++i) c.bytes[2 + i] = static_cast<std::uint8_t>(lba >> (24 - 8 * i));
    c.bytes[7] = static_cast<std::uint8_t>(blocks >> 8);
    c.bytes[8] = static_cast<std::uint8_t>(blocks);
    return c;
}

Cdb Rw16(std::uint8_t op, std::uint64_t lba, std::uint32_t blocks) {
    Cdb c;
    c.length = 16;
    c.bytes[0] = op;
    // The LBA fills bytes 2 to 9 and the count bytes 10 to 13, highest byte first, so block 2^31
    // is sent as 00 00 00 00 80 00 00 00.
    for (int i = 0; i < 8; ++i) c.bytes[2 + i] = static_cast<std::uint8_t>(lba >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i) c.bytes[10 + i] = static_cast<std::uint8_t>(blocks >> (24 - 8 * i));
    return c;
}

// The vector's size is the transfer length, so a test picks a right or wrong length by sizing the
// data. When in is true the vector receives the data, otherwise it supplies it.
ScsiResult Send(const emu::Enclosure& e, const Cdb& cdb, bool in, Bytes& data) {
    return emu::ExecuteScsi(e.Dir(), cdb.bytes, cdb.length, in, data.data(), static_cast<std::uint32_t>(data.size()));
}

Bytes Numbered(std::size_t length, std::uint8_t seed) {
    Bytes b(length);
    // i * 13 + seed repeats every 256 bytes, which would make all blocks alike. Adding i / 4096
    // raises each block by 1 over the one before, so swapped or misplaced blocks show up.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 13 + seed + i / 4096);
    return b;
}

// The first LBA that no longer fits in 32 bits; a disk with this many blocks has 0xFFFFFFFF as its
// last LBA.
constexpr std::uint64_t k2To32 = 0x1'0000'0000ull;

TEST(EmulatorLargeDisk, ReadCapacityInTheDisksBlocks) {
    struct Case {
        const char* name;
        std::uint32_t blockSize;
        std::uint64_t blocks;
        // Four bytes of last LBA, then four of block length: 65536 blocks give 0x0000FFFF, and
        // 4096 is 0x1000. A value of 0xFFFFFFFF tells the host to use the 16-byte form, so a disk
        // whose last LBA is exactly that looks the same here as a larger one.
        Bytes cap10;
        // The same two fields with the LBA widened to eight bytes, so here 2^32 and 2^36 blocks
        // can be told apart.
        Bytes cap16;
    } cases[] = {
        {"4096, 256 MiB", 4096, 65536, {0, 0, 0xFF, 0xFF, 0, 0, 0x10, 0}, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0x10, 0}},
        {"4096, last LBA 0xFFFFFFFE", 4096, k2To32 - 1, {0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0x10, 0},
         {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0x10, 0}},
        {"4096, last LBA 0xFFFFFFFF", 4096, k2To32, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0},
         {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0}},
        {"4096, 2^36 blocks", 4096, 1ull << 36, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0},
         {0, 0, 0, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0}},
        {"512, 2^36 blocks", 512, 1ull << 36, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x02, 0},
         {0, 0, 0, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x02, 0}},
    };
    TempRoot root;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = root.CreateEnclosure("d" + std::to_string(n++),
                                            {.capacity = c.blocks * c.blockSize, .blockSize = c.blockSize});
        Bytes cap10(8);
        EXPECT_EQ(Send(e, {{0x25}, 10}, true, cap10).transferred, 8u);
        EXPECT_EQ(cap10, c.cap10);
        Bytes cap16(12);
        // Service action 0x10 selects READ CAPACITY(16), and byte 13 holds the allocation length.
        // Asking for 12 bytes gets just the last LBA and the block length.
        EXPECT_EQ(Send(e, {{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12}, 16}, true, cap16).transferred, 12u);
        EXPECT_EQ(cap16, c.cap16);
    }
}

// A 4 KiB disk of 2^32 blocks (16 TiB) is two segment files; data written across the boundary
// between them, and at the last block, reads back through either command form.
TEST(EmulatorLargeDisk, ReadAndWrite16AcrossTheSegmentsOfA16TiBDisk) {
    TempRoot root;
    const auto e = root.CreateEnclosure("big", {.capacity = k2To32 * 4096, .blockSize = 4096});
    EXPECT_EQ(fs::file_size(emu::DiskImage::SegmentPath(e.Dir(), 0)), emu::kDiskSegmentBytes);
    EXPECT_EQ(fs::file_size(emu::DiskImage::SegmentPath(e.Dir(), 1)), emu::kDiskSegmentBytes);
    EXPECT_FALSE(fs::exists(emu::DiskImage::SegmentPath(e.Dir(), 2)));

    // 8 TiB / 4096 = 2^31, so a write of 16 blocks starting 3 before it puts 3 in the first file
    // and 13 in the second.
    const std::uint64_t boundary = emu::kDiskSegmentBytes / 4096;   // the first block of disk.img.1
    struct Case {
        const char* name;
        std::uint64_t lba;
        std::uint32_t blocks;
    } cases[] = {
        {"across the segments", boundary - 3, 16},
        {"the last block", k2To32 - 1, 1},
        {"block 0", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The low byte of the LBA seeds the pattern: 0xFD, 0xFF and 0 for the three cases, so data
        // returned from another case's blocks would not match.
        Bytes out = Numbered(std::size_t{c.blocks} * 4096, static_cast<std::uint8_t>(c.lba));
        const ScsiResult w = Send(e, Rw16(0x8A, c.lba, c.blocks), false, out);
        ASSERT_FALSE(w.systemError);
        EXPECT_EQ(w.scsiStatus, emu::kScsiGood);
        EXPECT_EQ(w.transferred, out.size());
        // The filler differs from what a skipped read should contain, so an untouched buffer
        // cannot pass as the data written.
        Bytes in(out.size(), 0xEE);
        EXPECT_EQ(Send(e, Rw16(0x88, c.lba, c.blocks), true, in).scsiStatus, emu::kScsiGood);
        EXPECT_EQ(in, out);
        // The 10-byte form holds a 32-bit LBA, so the casts below lose nothing while the range
        // ends at or before 2^32. The last block just qualifies: 2^32 - 1 + 1 = 2^32.
        if (c.lba + c.blocks <= k2To32) {
            Bytes in10(out.size(), 0xEE);
            EXPECT_EQ(Send(e, Rw10(0x28, static_cast<std::uint32_t>(c.lba), static_cast<std::uint16_t>(c.blocks)), true,
                           in10)
                          .scsiStatus,
                      emu::kScsiGood);
            EXPECT_EQ(in10, out);
        }
    }
    // The boundary write is split between the two files, each at its own offset.
    emu::File second;
    ASSERT_TRUE(second.Open(emu::DiskImage::SegmentPath(e.Dir(), 1), false));
    Bytes tail(13 * 4096);
    ASSERT_EQ(second.ReadAt(0, tail.data(), tail.size()), static_cast<std::int64_t>(tail.size()));
    // The pattern is built again from the same length and seed as the boundary case, and the
    // second file has to begin with its fourth block, at 3 * 4096.
    const Bytes written = Numbered(16 * 4096, static_cast<std::uint8_t>(boundary - 3));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), written.begin() + 3 * 4096));
}

// As strict as a device: the transfer length must be the block count times 4096, and a range past
// the last block moves nothing, in either form.
TEST(EmulatorLargeDisk, TransferLengthsAreHeldToTheBlockLength) {
    TempRoot root;
    const auto e = root.CreateEnclosure("u", {.capacity = 1 << 20, .blockSize = 4096});   // blocks 0 to 255
    struct Case {
        const char* name;
        Cdb cdb;
        bool in;
        std::size_t length;
        // 0x24 is expected where length and block count disagree, 0x21 where the range leaves the
        // disk. The 64 KiB case would be right for 128 blocks of 512 bytes, so it catches a count
        // taken in the wrong unit.
        std::uint8_t asc;
    } cases[] = {
        {"READ(10) of 128 blocks in 64 KiB", Rw10(0x28, 0, 128), true, 65536, 0x24},
        {"WRITE(10) of one 512-byte block", Rw10(0x2A, 0, 1), false, 512, 0x24},
        {"WRITE(16) of 16 blocks in 4 KiB", Rw16(0x8A, 0, 16), false, 4096, 0x24},
        {"READ(16) past the last block", Rw16(0x88, 255, 2), true, 8192, 0x21},
        {"READ(16) at 2^32", Rw16(0x88, k2To32, 1), true, 4096, 0x21},
        {"WRITE(16) at 2^64 - 1", Rw16(0x8A, UINT64_MAX, 1), false, 4096, 0x21},
    };
    // The last two cases guard the arithmetic: 2^32 cut to 32 bits would be the valid block 0, and
    // 2^64 - 1 plus one block wraps round to 0, which would pass a plain comparison of the sum
    // with the disk's end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data(c.length, 0x77);
        const ScsiResult r = Send(e, c.cdb, c.in, data);
        // A refusal arrives as a SCSI status with sense data, not as a failure of the call itself.
        ASSERT_FALSE(r.systemError);
        EXPECT_EQ(r.scsiStatus, emu::kScsiCheckCondition);
        EXPECT_EQ(r.transferred, 0u);
        // Fixed-format sense: 0x70 is a current error, key 0x05 an illegal request, 10 the number
        // of bytes that follow byte 7, and byte 12 the additional code.
        EXPECT_EQ(Bytes(r.sense, r.sense + 14), (Bytes{0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, c.asc, 0}));
    }
    // Reading all 256 blocks back as zeros proves that the refused writes, which carried 0x77,
    // stored nothing.
    Bytes disk(1 << 20, 0xEE);
    ASSERT_EQ(Send(e, Rw16(0x88, 0, 256), true, disk).scsiStatus, emu::kScsiGood);
    EXPECT_EQ(disk, Bytes(1 << 20, 0));
}

// The segments follow the capacity: a disk of 8 TiB or less is disk.img alone (as every disk was
// before segments), growing adds files, shrinking removes them and keeps the data below.
TEST(EmulatorLargeDisk, SegmentsFollowTheCapacityAndKeepTheData) {
    TempRoot root;
    auto e = root.CreateEnclosure("u", {.capacity = 3ull << 40});
    EXPECT_EQ(fs::file_size(e.DiskPath()), 3ull << 40);
    EXPECT_FALSE(fs::exists(emu::DiskImage::SegmentPath(e.Dir(), 1)));
    Bytes out = Numbered(4096, 9);
    // With the default 512-byte blocks, 8 blocks make the 4096 bytes, stored from byte 512000.
    // That is low enough to survive the later shrink to 1 GiB.
    ASSERT_EQ(Send(e, Rw10(0x2A, 1000, 8), false, out).scsiStatus, emu::kScsiGood);

    e.settings().capacity = 20ull << 40;
    ASSERT_TRUE(e.ResizeDisk());
    // Send passes on the enclosure's directory, not the settings held in memory, so the new
    // capacity has to be saved before the next command.
    ASSERT_TRUE(e.Save());
    EXPECT_EQ(fs::file_size(emu::DiskImage::SegmentPath(e.Dir(), 0)), 8ull << 40);
    EXPECT_EQ(fs::file_size(emu::DiskImage::SegmentPath(e.Dir(), 1)), 8ull << 40);
    EXPECT_EQ(fs::file_size(emu::DiskImage::SegmentPath(e.Dir(), 2)), 4ull << 40);
    // 17 TiB lies 1 TiB into the third file. Its LBA, 17 * 2^31, is beyond 32 bits and needs the
    // 16-byte form.
    const std::uint64_t late = (17ull << 40) / 512;
    ASSERT_EQ(Send(e, Rw16(0x8A, late, 8), false, out).scsiStatus, emu::kScsiGood);

    e.settings().capacity = 1ull << 30;
    ASSERT_TRUE(e.ResizeDisk());
    ASSERT_TRUE(e.Save());
    EXPECT_EQ(fs::file_size(e.DiskPath()), 1ull << 30);
    EXPECT_FALSE(fs::exists(emu::DiskImage::SegmentPath(e.Dir(), 1)));
    EXPECT_FALSE(fs::exists(emu::DiskImage::SegmentPath(e.Dir(), 2)));
    Bytes in(4096);
    ASSERT_EQ(Send(e, Rw10(0x28, 1000, 8), true, in).scsiStatus, emu::kScsiGood);
    EXPECT_EQ(in, out);
}

TEST(EmulatorLargeDisk, TheSettingsHoldCapacityAndBlockSizeTogether) {
    emu::Settings s;
    EXPECT_TRUE(emu::ParseSettings("capacity = 1G\nblock-size = 4096\n", s));
    EXPECT_EQ(s.blockSize, 4096u);
    // The parsed text gave neither an identifier nor a tag, so both are filled in before the
    // settings are written out and parsed again.
    s.usbId = emu::DefaultUsbId("u");
    s.tag = emu::DefaultTag("u");
    emu::Settings back;
    EXPECT_TRUE(emu::ParseSettings(emu::FormatSettings(s), back));
    EXPECT_EQ(back.blockSize, 4096u);
    EXPECT_EQ(back.capacity, 1ull << 30);
    // A file from before the block size existed is in 512-byte blocks.
    emu::Settings old;
    EXPECT_TRUE(emu::ParseSettings("capacity = 1M\n", old));
    EXPECT_EQ(old.blockSize, 512u);

    // Messages with a line number come from a single bad line. The two without one depend on both
    // settings: 1536 is three blocks of 512 but not whole blocks of 4096, and 64T is 2^37 blocks
    // of 512. There capacity and block size come in either order, so the limit cannot rest on
    // which line is read first.
    struct Refused {
        const char* text;
        const char* error;
    } refused[] = {
        {"block-size = 520\n", "line 1: block-size must be 512 or 4096: block-size = 520"},
        {"block-size = 4096\ncapacity = 1536\n", "capacity 1536 is not whole blocks of 4096 bytes"},
        {"capacity = 64T\nblock-size = 512\n", "capacity 70368744177664 is more than 2^36 blocks of 512 bytes"},
        {"capacity = 257T\nblock-size = 4096\n",
         "line 1: capacity must be a size in whole 512-byte blocks up to 256T (e.g. 64M, 3T): capacity = 257T"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.text);
        emu::Settings t;
        // A new string for each case keeps an earlier message from passing for this one. The
        // argument is optional, and the successful parses above leave it out.
        std::string error;
        EXPECT_FALSE(emu::ParseSettings(r.text, t, &error));
        EXPECT_EQ(error, r.error);
    }
}

}  // namespace
