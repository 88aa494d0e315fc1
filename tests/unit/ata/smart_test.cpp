// SMART data and thresholds sectors decoded and judged, and the overall status from the registers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ata/smart.h"
#include "tests/unit/ata/sector_fixture.h"

namespace {

using ata_test::Sector;

// One attribute as the tests state it; PutEntry splits it over the two sectors. Bit 0 of `flags`
// marks a pre-failure attribute, the only kind that can be failing now.
struct Entry {
    std::uint8_t id;
    std::uint16_t flags;
    std::uint8_t value;
    std::uint8_t worst;
    // Only the low 48 bits reach the sector.
    std::uint64_t raw;
    std::uint8_t threshold;
};

// Writes one attribute into the same slot of both sectors. Slots are 12 bytes long and follow the
// 2-byte revision, so slot 1 starts at byte 14. The checksums are not updated: the caller seals
// afterwards.
void PutEntry(Sector& data, Sector& thresholds, unsigned slot, const Entry& e) {
    std::uint8_t* a = data.bytes.data() + 2 + slot * 12;
    a[0] = e.id;
    a[1] = static_cast<std::uint8_t>(e.flags);
    a[2] = static_cast<std::uint8_t>(e.flags >> 8);
    a[3] = e.value;
    a[4] = e.worst;
    // Lowest byte first: 0x1234 is stored as 34 12 00 00 00 00.
    for (int b = 0; b < 6; ++b) a[5 + b] = static_cast<std::uint8_t>(e.raw >> (8 * b));
    std::uint8_t* t = thresholds.bytes.data() + 2 + slot * 12;
    // The id is repeated here because the decoder pairs the sectors by it.
    t[0] = e.id;
    t[1] = e.threshold;
}

// QEMU's table (ids, thresholds) with values of a healthy disk.
std::vector<Entry> HealthyTable() {
    // Values lie above their thresholds, some of which are 0, so no entry counts as failing.
    return {{1, 0x002B, 100, 100, 0, 6},      {3, 0x0003, 100, 100, 0, 0},  {4, 0x0032, 100, 100, 0x22, 20},
            {5, 0x0033, 100, 100, 0, 36},     {9, 0x0032, 100, 100, 0x1234, 0}, {12, 0x0032, 100, 100, 0x40, 0},
            {190, 0x0022, 69, 69, 0x1F, 50}};
}

struct Sectors {
    Sector data, thresholds;
};

// Builds a matching, sealed pair. Entries fill the slots from 0 in table order, which lets tests
// compare attribute i with table[i]; the slots left zero must yield no attributes.
Sectors Make(const std::vector<Entry>& table) {
    Sectors s;
    s.data.SetWord(0, 0x0010);
    s.thresholds.SetWord(0, 0x0010);
    for (unsigned i = 0; i < table.size(); ++i) PutEntry(s.data, s.thresholds, i, table[i]);
    // Sealing comes after the last entry, or the checksums would not cover the table.
    s.data.SealSmart();
    s.thresholds.SealSmart();
    return s;
}

TEST(SmartDecode, AttributesWithRawValuesAndMatchedThresholds) {
    std::vector<Entry> table = HealthyTable();
    // The raw value has bits set above the low 32, so a decoder that cuts it short is caught.
    table.push_back({199, 0x003E, 200, 200, 0x0000BEEF00000123ull, 0});
    Sectors s = Make(table);
    // The thresholds sector lists its entries in another order: matched by id, not by slot.
    std::swap_ranges(s.thresholds.bytes.begin() + 2, s.thresholds.bytes.begin() + 14, s.thresholds.bytes.begin() + 26);
    const ata::SmartData d = ata::DecodeSmart(s.data.data(), s.thresholds.data());
    EXPECT_TRUE(d.checksumGood);
    // The swap only moved bytes about, which leaves their sum as it was, so the sector needs no
    // new seal.
    EXPECT_TRUE(d.thresholdsChecksumGood);
    EXPECT_EQ(d.revision, 0x0010);
    EXPECT_TRUE(d.problems.empty());
    ASSERT_EQ(d.attributes.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(static_cast<int>(table[i].id));
        EXPECT_EQ(d.attributes[i].id, table[i].id);
        EXPECT_EQ(d.attributes[i].flags, table[i].flags);
        EXPECT_EQ(d.attributes[i].value, table[i].value);
        EXPECT_EQ(d.attributes[i].worst, table[i].worst);
        EXPECT_EQ(d.attributes[i].raw, table[i].raw);
        // Stops the test here if there is none, as the next line dereferences it.
        ASSERT_TRUE(d.attributes[i].threshold.has_value());
        // Slots 0 and 2 were exchanged, so matching by slot would give id 1 the threshold 20
        // instead of 6.
        EXPECT_EQ(*d.attributes[i].threshold, table[i].threshold);
        EXPECT_FALSE(d.attributes[i].Failing());
    }
    EXPECT_EQ(d.attributes.back().raw, 0xBEEF00000123ull);   // all 48 bits
}

// Failing() needs the pre-failure bit, a threshold other than 0 and a value at or below it.
// FailedInPast() looks at the worst value instead and ignores the pre-failure bit: the advisory
// entry with worst 40 against 50 has failed in the past but is not failing.
TEST(SmartDecode, FailingOnlyForPrefailureAtOrBelowANonZeroThreshold) {
    struct Case {
        const char* name;
        Entry entry;
        bool failing;
        bool failedInPast;
    } cases[] = {
        {"pre-failure above its threshold", {5, 0x0033, 37, 37, 0, 36}, false, false},
        {"pre-failure at its threshold", {5, 0x0033, 36, 36, 0, 36}, true, true},
        {"pre-failure below its threshold", {1, 0x000B, 3, 3, 0, 6}, true, true},
        {"advisory attribute below its threshold", {190, 0x0022, 40, 40, 0, 50}, false, true},
        {"pre-failure with threshold 0", {3, 0x0003, 0, 0, 0, 0}, false, false},
        {"worst once at the threshold, now above", {5, 0x0033, 100, 30, 0, 36}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sectors s = Make({c.entry});
        const ata::SmartData d = ata::DecodeSmart(s.data.data(), s.thresholds.data());
        ASSERT_EQ(d.attributes.size(), 1u);
        EXPECT_EQ(d.attributes[0].Failing(), c.failing);
        EXPECT_EQ(d.attributes[0].FailedInPast(), c.failedInPast);
    }
}

TEST(SmartDecode, WrongChecksumsAndMissingThresholdsAreReported) {
    Sectors s = Make(HealthyTable());
    // Byte 5 is the value of slot 0: 100 becomes 101 and the sum is off by one.
    s.data.bytes[2 + 3] ^= 0x01;         // a value changed after the checksum
    // Byte 100 lies in slot 8, past the seven entries in use; the checksum covers unused slots as
    // well.
    s.thresholds.bytes[100] ^= 0x10;
    ata::SmartData d = ata::DecodeSmart(s.data.data(), s.thresholds.data());
    EXPECT_FALSE(d.checksumGood);
    EXPECT_FALSE(d.thresholdsChecksumGood);
    // The order counts: the data sector's message comes first.
    EXPECT_EQ(d.problems, (std::vector<std::string>{
                              "SMART data checksum wrong: the attribute values are not to be trusted",
                              "SMART thresholds checksum wrong: the thresholds are not to be trusted"}));

    // A disk without thresholds: no attribute has one, so none can be failing.
    s = Make({{5, 0x0033, 1, 1, 0, 36}});
    d = ata::DecodeSmart(s.data.data(), nullptr);
    EXPECT_FALSE(d.thresholdsRead);
    ASSERT_EQ(d.attributes.size(), 1u);
    EXPECT_FALSE(d.attributes[0].threshold.has_value());
    // Value 1 against threshold 36 would be failing if the thresholds sector had been passed.
    EXPECT_FALSE(d.attributes[0].Failing());
}

TEST(SmartDecode, ChecksumByteMakesTheSectorSumToZero) {
    Sectors s = Make(HealthyTable());
    // The sector is already sealed, so the function must work from the first 511 bytes and leave
    // the checksum byte out.
    EXPECT_EQ(ata::SmartChecksumFor(s.data.data()), s.data.bytes[511]);
    EXPECT_TRUE(ata::SmartChecksumGood(s.data.data()));
    // Flipping all eight bits changes the byte by an odd amount, so the sum cannot come back to 0.
    s.data.bytes[511] ^= 0xFF;
    EXPECT_FALSE(ata::SmartChecksumGood(s.data.data()));
}

TEST(SmartDecode, OverallStatusFromLbaMidHigh) {
    EXPECT_EQ(ata::SmartStatusFromRegisters(0x4F, 0xC2), ata::SmartStatus::kGood);
    EXPECT_EQ(ata::SmartStatusFromRegisters(0xF4, 0x2C), ata::SmartStatus::kThresholdExceeded);
    EXPECT_EQ(ata::SmartStatusFromRegisters(0x00, 0x00), ata::SmartStatus::kUnknown);
    // The good pair with its registers exchanged: the order is mid, then high, and only exact
    // pairs count.
    EXPECT_EQ(ata::SmartStatusFromRegisters(0xC2, 0x4F), ata::SmartStatus::kUnknown);
}

}  // namespace
