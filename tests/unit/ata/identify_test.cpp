// IDENTIFY DEVICE sectors decoded: a good disk, and each way a sector can mislead, as one table.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ata/identify.h"
#include "tests/unit/ata/sector_fixture.h"

namespace {

using ata::IdentifyChecksum;
using ata_test::Sector;

// A 4 TB disk: LBA48, SMART supported and enabled, 512-byte logical and 4096-byte physical
// sectors, SATA up to 6.0 Gb/s and negotiated at it, a WWN, 5400 rpm, a valid checksum.
Sector GoodDisk() {
    Sector s;
    s.SetText(10, 10, "WD-WCC7K1234567").SetText(23, 4, "82.00A82").SetText(27, 20, "WDC WD40EFRX-68N32N0");
    // Words 60-61 hold 0x0FFFFFFF, far below the count in words 100-103, so a decoder that reads
    // the wrong field gives a visibly different result.
    s.SetWord(60, 0xFFFF).SetWord(61, 0x0FFF);
    // Bits 1 to 3 of word 76 each stand for one supported speed, so 0x000E gives generation 3.
    // Word 77 carries the negotiated generation as a number from bit 1 up: 0x0006 >> 1 is 3.
    s.SetWord(76, 0x000E).SetWord(77, 0x0006);
    // Words 83 and 87 count as valid only with bit 14 set and bit 15 clear, hence the 0x4000 in
    // both. On top of that, bit 10 of word 83 is LBA48 and bit 8 of word 87 the WWN; bit 0 of
    // words 82 and 85 is SMART supported and enabled.
    s.SetWord(82, 0x0001).SetWord(83, 0x4400).SetWord(85, 0x0001).SetWord(87, 0x4100);
    const std::uint64_t sectors = 7814037168ull;
    // Lowest word first: 7814037168 is 0x1D1C0BEB0, so words 100 to 103 become BEB0h, D1C0h, 0001h
    // and 0.
    for (unsigned i = 0; i < 4; ++i) s.SetWord(100 + i, static_cast<std::uint16_t>(sectors >> (16 * i)));
    // Bit 14 makes the word valid, bit 13 says that a physical sector holds several logical ones,
    // and the low bits give the power of two: 2^3 * 512 = 4096. Bit 12 is clear, so the logical
    // size stays 512.
    s.SetWord(106, 0x6003);
    // The WWN goes highest word first, the reverse of the sector count.
    s.SetWord(108, 0x5001).SetWord(109, 0x4EE2).SetWord(110, 0xB123).SetWord(111, 0x4567);
    s.SetWord(217, 5400);
    return s;
}

// The defaults are what GoodDisk() must decode to, so a row states only the fields its change
// affects. Whoever alters GoodDisk() must alter these too.
struct Expect {
    std::string model = "WDC WD40EFRX-68N32N0";
    std::string serial = "WD-WCC7K1234567";
    std::string firmware = "82.00A82";
    bool lba48 = true;
    std::uint64_t sectors = 7814037168ull;
    std::uint32_t logical = 512;
    std::uint32_t physical = 4096;
    unsigned supported = 3;
    unsigned negotiated = 3;
    bool wwnPresent = true;
    std::uint64_t wwn = 0x50014EE2B1234567ull;
    std::uint16_t rotation = 5400;
    bool smartSupported = true;
    bool smartEnabled = true;
    IdentifyChecksum checksum = IdentifyChecksum::kGood;
    // Compared whole and in order: left empty, it demands that the decoder reports nothing.
    std::vector<std::string> problems = {};
};

struct Case {
    const char* name;
    std::function<void(Sector&)> change;   // on the good disk before it is sealed
    // False leaves the last two bytes as `change` left them, for rows about the checksum itself.
    bool seal;
    std::function<void(Expect&)> expect;
};

const std::vector<Case> kCases = {
    {"good disk", [](Sector&) {}, true, [](Expect&) {}},
    {"no checksum signature", [](Sector&) {}, false, [](Expect& e) { e.checksum = IdentifyChecksum::kAbsent; }},
    {"wrong checksum",
     [](Sector& s) {
         // Sealed here and not by the table's flag, because sealing after the next step would make
         // the sum right again.
         s.SealIdentify();
         // Byte 20 is the low byte of word 10, the second character of the serial number: 'D'
         // becomes 'E' and the sum rises from 00h to 01h.
         ++s.bytes[20];   // a serial number byte changed after the checksum
     },
     false,
     [](Expect& e) {
         e.checksum = IdentifyChecksum::kWrong;
         e.serial = "WE-WCC7K1234567";
         e.problems = {"IDENTIFY checksum wrong (the 512 bytes sum to 01h, not 00h)"};
     }},
    {"odd strings: blank model, unprintable serial, firmware padded with NULs",
     [](Sector& s) {
         s.SetText(27, 20, "");
         // The literal is split because "\x01CD" would be read as one long hex escape.
         s.SetText(10, 10, "AB\x01" "CD");
         s.SetWord(25, 0x0000).SetWord(26, 0x0000);   // "82.0" then NULs
     },
     true,
     [](Expect& e) {
         e.model = "";
         e.serial = "AB\x01" "CD";
         e.firmware = "82.0";
         // The odd character stays in the decoded text and is only reported; the serial number's
         // message comes before the model's.
         e.problems = {"serial number holds characters that do not print", "model is empty"};
     }},
    {"no LBA48: the count from words 60-61",
     [](Sector& s) {
         // Bit 14 stays set, so the word is valid and plainly says no LBA48. Words 100-103 still
         // hold the 4 TB count, which must be ignored.
         s.SetWord(83, 0x4000);
         s.SetWord(60, 0x5678).SetWord(61, 0x0012);
     },
     true,
     [](Expect& e) {
         e.lba48 = false;
         e.sectors = 0x00125678;
     }},
    {"4 KiB logical sectors (words 117-118 count words)",
     [](Sector& s) {
         // Bits 14 and 12: valid, with the logical size in words 117-118, where 2048 words are
         // 4096 bytes. Bit 13 is clear, so the physical sector is the same size.
         s.SetWord(106, 0x5000).SetWord(117, 2048).SetWord(118, 0);
         // An eighth of the good disk's count, which with sectors eight times as large is the same
         // capacity.
         for (unsigned i = 0; i < 4; ++i) s.SetWord(100 + i, static_cast<std::uint16_t>(976754646ull >> (16 * i)));
     },
     true,
     [](Expect& e) {
         e.logical = 4096;
         e.physical = 4096;
         e.sectors = 976754646ull;
     }},
    {"words 117-118 ignored where word 106 does not say they are valid",
     [](Sector& s) { s.SetWord(106, 0x1000).SetWord(117, 2048); },
     true,
     [](Expect& e) { e.physical = 512; }},
    {"an absurd logical sector size",
     [](Sector& s) { s.SetWord(106, 0x5000).SetWord(117, 100); },
     true,
     [](Expect& e) {
         // 100 words would be 200 bytes; the logical size is expected to stay at the default 512,
         // and the physical size follows it.
         e.physical = 512;
         e.problems = {"logical sector size of 100 words (words 117-118)"};
     }},
    {"SMART disabled", [](Sector& s) { s.SetWord(85, 0x0000); }, true, [](Expect& e) { e.smartEnabled = false; }},
    {"words 83 and 87 not valid: nothing they qualify is taken",
     [](Sector& s) { s.SetWord(83, 0xFFFF).SetWord(87, 0x0000).SetWord(60, 0x1000).SetWord(61, 0); },
     true,
     [](Expect& e) {
         // 0xFFFF has bit 15 set as well as bit 14, so LBA48 is not believed and the count comes
         // from words 60-61. The SMART bits in words 82 and 85 and the WWN words are still filled
         // in, yet must not be used.
         e.lba48 = false;
         e.sectors = 0x1000;
         e.smartSupported = false;
         e.smartEnabled = false;
         e.wwnPresent = false;
         e.wwn = 0;
     }},
    {"a sector count of zero",
     [](Sector& s) {
         for (unsigned i = 0; i < 4; ++i) s.SetWord(100 + i, 0);
     },
     true,
     [](Expect& e) {
         // LBA48 is still announced, so the zero is kept and reported instead of falling back to
         // words 60-61.
         e.sectors = 0;
         e.problems = {"sector count is 0 (words 100-103)"};
     }},
    {"QEMU's disk: no speeds listed, none negotiated, no rotation rate",
     [](Sector& s) { s.SetWord(76, 0x0100).SetWord(77, 0x0000).SetWord(217, 0); },
     true,
     [](Expect& e) {
         e.supported = 0;
         e.negotiated = 0;
         e.rotation = 0;
     }},
    {"a link at a lower generation than supported",
     [](Sector& s) { s.SetWord(77, 0x0002); },
     true,
     [](Expect& e) { e.negotiated = 1; }},
    {"a solid-state disk, and a reserved rotation rate",
     [](Sector& s) { s.SetWord(217, 0x0001); },
     true,
     [](Expect& e) { e.rotation = 1; }},
    {"a reserved rotation rate",
     [](Sector& s) { s.SetWord(217, 0x0200); },
     true,
     [](Expect& e) {
         // Unlike the value 1 in the row above, a reserved rate is not passed on: it becomes 0 and
         // is reported.
         e.rotation = 0;
         e.problems = {"rotation rate 0200h is reserved (word 217)"};
     }},
};

TEST(IdentifyDecode, Table) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Sector s = GoodDisk();
        c.change(s);
        // Last, since the checksum must cover what the row changed.
        if (c.seal) s.SealIdentify();
        Expect e;
        c.expect(e);
        const ata::IdentifyData d = ata::DecodeIdentify(s.data());
        EXPECT_EQ(d.model.text, e.model);
        EXPECT_EQ(d.serial.text, e.serial);
        EXPECT_EQ(d.firmware.text, e.firmware);
        EXPECT_EQ(d.lba48, e.lba48);
        EXPECT_EQ(d.sectors, e.sectors);
        EXPECT_EQ(d.logicalSectorBytes, e.logical);
        EXPECT_EQ(d.physicalSectorBytes, e.physical);
        EXPECT_EQ(d.sataGenerationSupported, e.supported);
        EXPECT_EQ(d.sataGenerationNegotiated, e.negotiated);
        EXPECT_EQ(d.wwnPresent, e.wwnPresent);
        EXPECT_EQ(d.wwn, e.wwn);
        EXPECT_EQ(d.rotationRate, e.rotation);
        EXPECT_EQ(d.smartSupported, e.smartSupported);
        EXPECT_EQ(d.smartEnabled, e.smartEnabled);
        EXPECT_EQ(d.checksum, e.checksum);
        EXPECT_EQ(d.problems, e.problems);
    }
}

TEST(IdentifyDecode, TextIsByteSwappedPerWord) {
    // "WDC " as a disk stores it: 'W' in the high byte of the first word.
    std::uint8_t sector[512] = {};
    const std::uint8_t model[] = {'D', 'W', ' ', 'C', 'X', 'Y'};
    std::copy(model, model + sizeof model, sector + 54);
    // Swapping within the three words gives "WD", "C " and "YX"; the space in the middle is text
    // and stays.
    EXPECT_EQ(ata::DecodeText(sector, 27, 3).text, "WDC YX");
    EXPECT_EQ(ata::Word(sector, 27), 0x5744);
}

TEST(IdentifyDecode, CapacityInBytesUsesTheLogicalSector) {
    Sector s = GoodDisk();
    s.SetWord(106, 0x5000).SetWord(117, 2048);
    // The count is above 2^32, so word 102 is needed too, and the product below only fits in 64
    // bits.
    for (unsigned i = 0; i < 4; ++i) s.SetWord(100 + i, static_cast<std::uint16_t>(4883770368ull >> (16 * i)));
    EXPECT_EQ(ata::DecodeIdentify(s.data()).CapacityBytes(), 4883770368ull * 4096);   // 20 TB
}

}  // namespace
