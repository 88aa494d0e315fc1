// The emulated disk's address faults: where each block of a READ or WRITE goes, as the settings
// file keeps them, and what the SCSI disk does with them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emulator/disk_image.h"
#include "emulator/scsi.h"
#include "emulator/testing/temp_root.h"

namespace {

using emu::AddressFaults;
using emu::BlockMapping;
using emu::LostWrites;
using emu::ScsiResult;
using emu::testing::TempRoot;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kTotal = 1u << 20;   // blocks of the disk in the mapping table

// Each fault is written as in the settings file and goes through the parser before MapBlock sees
// it, so a row fails if either the parsing or the mapping is off.
TEST(EmulatorAddressFaults, MapsEachBlock) {
    struct Case {
        const char* faults;
        std::uint64_t lba;
        BlockMapping::Kind kind;
        std::uint64_t to;
    };
    // Truncation to 12 bits keeps the low 12: 0x12345 becomes 0x345. In the last row bit 3 turns
    // 0x1F1 into 0x1F9, 8 bits leave 0xF9 or 249, and 249 % 200 is 49; wrapping first would give
    // another block. Dropped, old and error blocks keep their own number in the result.
    const Case cases[] = {
        {"", 123456, BlockMapping::kBlock, 123456},
        {"lba-truncate 12", 0x12345, BlockMapping::kBlock, 0x345},
        {"lba-truncate 12", 0xFFF, BlockMapping::kBlock, 0xFFF},
        {"address-bit 4 0", 0x35, BlockMapping::kBlock, 0x25},
        {"address-bit 4 0", 0x25, BlockMapping::kBlock, 0x25},
        {"address-bit 4 1", 0x25, BlockMapping::kBlock, 0x35},
        {"address-bit 19 1", 0x80000, BlockMapping::kBlock, 0x80000},
        {"address-bit 20 1", 5, BlockMapping::kOutside, (1u << 20) + 5},
        {"fake-capacity 1000 wrap", 999, BlockMapping::kBlock, 999},
        {"fake-capacity 1000 wrap", 1000, BlockMapping::kBlock, 0},
        {"fake-capacity 1000 wrap", 2345, BlockMapping::kBlock, 345},
        {"fake-capacity 1000 zeros", 999, BlockMapping::kBlock, 999},
        {"fake-capacity 1000 zeros", 1000, BlockMapping::kDropped, 1000},
        {"fake-capacity 1000 old", 5000, BlockMapping::kOld, 5000},
        {"fake-capacity 1000 error", 5000, BlockMapping::kError, 5000},
        // Bit first, then truncation, then the kept blocks.
        {"address-bit 3 1, lba-truncate 8, fake-capacity 200 wrap", 0x1F1, BlockMapping::kBlock, 0xF9 % 200},
    };
    for (const Case& c : cases) {
        emu::Settings s;
        ASSERT_TRUE(emu::ParseSetting(s, "faults", c.faults)) << c.faults;
        const BlockMapping m = emu::MapBlock(s.address, c.lba, kTotal);
        EXPECT_EQ(m.kind, c.kind) << c.faults << " @" << c.lba;
        EXPECT_EQ(m.lba, c.to) << c.faults << " @" << c.lba;
    }
}

TEST(EmulatorAddressFaults, SettingsLineRoundTripsAndRefusesBadValues) {
    emu::Settings s{.usbId = "usb", .tag = {1}};
    // The faults are given here in another order than the one expected below, which shows that the
    // writer has an order of its own.
    ASSERT_TRUE(emu::ParseSetting(s, "faults", "scsi-fail, fake-capacity 77 error, address-bit 0 0, lba-truncate 28"));
    const std::string text = emu::FormatSettings(s);
    // The line breaks at both ends of the search text pin the whole line, so an extra fault before
    // or after would be noticed.
    EXPECT_NE(text.find("\nfaults = scsi-fail, lba-truncate 28, fake-capacity 77 error, address-bit 0 0\n"),
              std::string::npos)
        << text;
    emu::Settings back;
    std::string error;
    ASSERT_TRUE(emu::ParseSettings(text, back, &error)) << error;
    EXPECT_EQ(back.address.lbaTruncateBits, 28u);
    EXPECT_EQ(back.address.fakeCapacityBlocks, 77u);
    EXPECT_EQ(back.address.fakeCapacityMode, LostWrites::Error);
    // Bit 0 forced to 0 is a real fault although both of its numbers are zero, and it has to
    // survive the round trip.
    EXPECT_EQ(back.address.addressBit, 0);
    EXPECT_EQ(back.address.addressBitValue, 0u);
    // Setting the line anew clears what it no longer names.
    ASSERT_TRUE(emu::ParseSetting(back, "faults", "scsi-fail"));
    // Any() speaks for the address faults alone, so scsi-fail, which was just set, does not count.
    EXPECT_FALSE(back.address.Any());
    // The values fail in different ways: a number left out, a word in place of a number, a
    // misspelt mode, a bit beyond a 64-bit address, a bit without its value, and an unknown name.
    for (const char* bad : {"lba-truncate", "lba-truncate x", "fake-capacity 10 wrapped", "address-bit 70 1",
                            "address-bit 5", "unknown 5"}) {
        emu::Settings t;
        EXPECT_FALSE(emu::ParseSetting(t, "faults", bad)) << bad;
    }
}


// Runs one READ(16) or WRITE(16) on the enclosure's disk under its saved settings. The transfer
// length is the size of data, so the caller must size it to blocks * 512; a read overwrites it.
ScsiResult Transfer(const emu::Enclosure& e, bool write, std::uint64_t lba, std::uint32_t blocks, Bytes& data) {
    std::uint8_t cdb[16] = {write ? std::uint8_t{0x8A} : std::uint8_t{0x88}};
    // Numbers in a command go most significant byte first: block 98 leaves bytes 2 to 8 zero and
    // puts 0x62 in byte 9.
    for (int i = 0; i < 8; ++i) cdb[2 + i] = static_cast<std::uint8_t>(lba >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i) cdb[10 + i] = static_cast<std::uint8_t>(blocks >> (24 - 8 * i));
    return emu::ExecuteScsi(e.Dir(), cdb, 16, !write, data.data(), static_cast<std::uint32_t>(data.size()));
}

// Gives each 512-byte block a value of its own, first, first + 1 and so on, so that a block that
// lands in the wrong place shows.
Bytes Filled(std::size_t n, std::uint8_t first) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i / 512);
    return b;
}

// Reads the image directly, past the SCSI disk and its address faults, to show where the blocks
// really lie.
Bytes ImageBytes(const emu::Enclosure& e, std::uint64_t lba, std::uint32_t blocks) {
    emu::DiskImage image;
    Bytes out(std::size_t{blocks} * 512);
    EXPECT_TRUE(image.Open(e.Dir(), e.settings().capacity, false));
    EXPECT_TRUE(image.ReadAt(lba * 512, out.data(), out.size()));
    return out;
}

// A WRITE of four blocks across the kept size: what lands in the image and what a READ gives.
TEST(EmulatorAddressFaults, DiskKeepsOnlyItsFirstBlocks) {
    TempRoot root;
    struct Case {
        const char* mode;
        Bytes readBack;      // blocks 98..101 read after the write
        Bytes imageAt0;      // image blocks 0..1 afterwards
        Bytes imageAt100;    // image blocks 100..101 afterwards
        bool readFails;
    };
    // Blocks 100 and 101 hold 0xA0 and 0xA1 beforehand; the write then sends 0x10 to 0x13 to
    // blocks 98 to 101, so its last two lie beyond the 100 kept blocks.
    const Bytes old = Filled(2 * 512, 0xA0);
    const Bytes written = Filled(4 * 512, 0x10);
    Bytes zero2(2 * 512, 0);
    auto join = [](Bytes a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); return a; };
    const Bytes firstTwo(written.begin(), written.begin() + 1024), lastTwo(written.begin() + 1024, written.end());
    // With wrap, blocks 100 and 101 land on 0 and 1 and are read back from there. The other modes
    // lose them and leave the image alike; they differ only in what a read gives: zeros, the old
    // content or an error.
    const Case cases[] = {
        {"wrap", join(firstTwo, lastTwo), lastTwo, old, false},
        {"zeros", join(firstTwo, zero2), zero2, old, false},
        {"old", join(firstTwo, old), zero2, old, false},
        {"error", {}, zero2, old, true},
    };
    for (const Case& c : cases) {
        auto e = root.CreateEnclosure(std::string("k-") + c.mode, {.capacity = 1u << 20});
        Bytes seed = old;
        // The seed is written while the disk has no faults, so it truly reaches blocks 100 and
        // 101; once the fault is saved no write gets there.
        ASSERT_EQ(Transfer(e, true, 100, 2, seed).scsiStatus, emu::kScsiGood);
        ASSERT_TRUE(emu::ParseSetting(e.settings(), "faults", std::string("fake-capacity 100 ") + c.mode));
        ASSERT_TRUE(e.Save());
        Bytes data = written;
        ScsiResult w = Transfer(e, true, 98, 4, data);
        EXPECT_FALSE(w.systemError);
        // The write reports success in each mode, error included: the loss shows only when the
        // blocks are read.
        EXPECT_EQ(w.scsiStatus, emu::kScsiGood) << c.mode;
        Bytes back(4 * 512, 0xEE);
        const ScsiResult r = Transfer(e, false, 98, 4, back);
        if (c.readFails) {
            EXPECT_EQ(r.scsiStatus, emu::kScsiCheckCondition);
            // Sense key 3 is MEDIUM ERROR and 0x11 an unrecovered read error. Nothing is
            // transferred, not even blocks 98 and 99, which the disk did keep.
            EXPECT_EQ(r.sense[2], 0x03);
            EXPECT_EQ(r.sense[12], 0x11);
            EXPECT_EQ(r.transferred, 0u);
        } else {
            EXPECT_EQ(r.scsiStatus, emu::kScsiGood) << c.mode;
            EXPECT_EQ(back, c.readBack) << c.mode;
        }
        EXPECT_EQ(ImageBytes(e, 0, 2), c.imageAt0) << c.mode;
        EXPECT_EQ(ImageBytes(e, 100, 2), c.imageAt100) << c.mode;
    }
}

// Truncation and a stuck bit send a WRITE's blocks elsewhere in the image, run by run, and a READ
// takes them from the same place; a block sent past the end is refused as out of range.
TEST(EmulatorAddressFaults, TruncationAndStuckBitsMoveBlocks) {
    TempRoot root;
    auto e = root.CreateEnclosure("t", {.capacity = 1u << 20});   // 2048 blocks
    ASSERT_TRUE(emu::ParseSetting(e.settings(), "faults", "lba-truncate 10"));
    ASSERT_TRUE(e.Save());
    Bytes data = Filled(4 * 512, 0x30);
    ASSERT_EQ(Transfer(e, true, 1022, 4, data).scsiStatus, emu::kScsiGood);   // 1022, 1023, then 0, 1
    Bytes expectLow(data.begin() + 1024, data.end()), expectHigh(data.begin(), data.begin() + 1024);
    EXPECT_EQ(ImageBytes(e, 0, 2), expectLow);
    EXPECT_EQ(ImageBytes(e, 1022, 2), expectHigh);
    Bytes back(512);
    // Block 2047 cut to 10 bits is 1023, so the read gives the second block of the write.
    ASSERT_EQ(Transfer(e, false, 1024 + 1023, 1, back).scsiStatus, emu::kScsiGood);
    EXPECT_EQ(back, Bytes(expectHigh.begin() + 512, expectHigh.end()));

    // This line replaces the truncation instead of adding to it. Were both in force, block 5 would
    // become 1029 and then be cut back to 5, and the checks below would fail.
    ASSERT_TRUE(emu::ParseSetting(e.settings(), "faults", "address-bit 10 1"));
    ASSERT_TRUE(e.Save());
    Bytes one = Filled(512, 0x77);
    ASSERT_EQ(Transfer(e, true, 5, 1, one).scsiStatus, emu::kScsiGood);
    EXPECT_EQ(ImageBytes(e, 1024 + 5, 1), one);
    EXPECT_EQ(ImageBytes(e, 5, 1), Bytes(512, 0));

    // Block 5 becomes 5 + 2048 = 2053, past the last block, 2047; 0x21 is the sense code for a
    // block address out of range.
    ASSERT_TRUE(emu::ParseSetting(e.settings(), "faults", "address-bit 11 1"));
    ASSERT_TRUE(e.Save());
    const ScsiResult out = Transfer(e, false, 5, 1, back);
    EXPECT_EQ(out.scsiStatus, emu::kScsiCheckCondition);
    EXPECT_EQ(out.sense[12], 0x21);
}

}  // namespace
