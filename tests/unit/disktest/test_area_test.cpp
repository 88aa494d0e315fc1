// The disk's size as READ CAPACITY tells it, and the area a test of a given size writes.

#include "disktest/test_area.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <vector>

#include "disk_check_fixture.h"

namespace {

using disk_test::DiskTestFixture;

struct AreaCase {
    const char* name;
    std::uint32_t lastLba;
    int sizeMb;
    DiskAreaCheck check;
    std::uint32_t startLba;
    std::uint32_t blockCount;
};
void PrintTo(const AreaCase& c, std::ostream* os) {
    *os << c.name;
}

class DiskArea : public ::testing::TestWithParam<AreaCase> {};

TEST_P(DiskArea, Plan) {
    const AreaCase& c = GetParam();
    DiskTestArea area{7, 9};
    EXPECT_EQ(PlanDiskTestArea(c.lastLba, c.sizeMb, area), c.check);
    EXPECT_EQ(area.startLba, c.startLba);
    EXPECT_EQ(area.blockCount, c.blockCount);
}

constexpr std::uint32_t kMaxBlocks = 2047u * 2048u;

INSTANTIATE_TEST_SUITE_P(
    Sizes, DiskArea,
    ::testing::Values(
        AreaCase{"OneMegabyte", 8191, 1, DiskAreaCheck::kOk, 8191 - 2148, 2048},
        AreaCase{"SmallestDiskStartsAtBlock0", 2148, 1, DiskAreaCheck::kOk, 0, 2048},
        AreaCase{"OneBlockShort", 2147, 1, DiskAreaCheck::kDiskTooSmall, 7, 9},
        AreaCase{"NoCapacity", 0, 1, DiskAreaCheck::kDiskTooSmall, 7, 9},
        AreaCase{"LargestOnSmallestDisk", kMaxBlocks + 100, 2047, DiskAreaCheck::kOk, 0,
                 kMaxBlocks},
        AreaCase{"LargestOneBlockShort", kMaxBlocks + 99, 2047, DiskAreaCheck::kDiskTooSmall, 7, 9},
        AreaCase{"LastLbaAbove2To31", 0x80000000u, 1, DiskAreaCheck::kOk, 0x7FFFF79Cu, 2048},
        AreaCase{"LargestAtTheTopOf32Bits", 0xFFFFFFFEu, 2047, DiskAreaCheck::kOk,
                 0xFFFFFFFEu - kMaxBlocks - 100, kMaxBlocks},
        AreaCase{"Size0", 8191, 0, DiskAreaCheck::kSizeOutOfRange, 7, 9},
        AreaCase{"Size2048", 0xFFFFFFFEu, 2048, DiskAreaCheck::kSizeOutOfRange, 7, 9},
        AreaCase{"SizeMinus1", 0xFFFFFFFEu, -1, DiskAreaCheck::kSizeOutOfRange, 7, 9},
        AreaCase{"SizeIntMin", 0xFFFFFFFEu, INT_MIN, DiskAreaCheck::kSizeOutOfRange, 7, 9},
        AreaCase{"SizeIntMax", 0xFFFFFFFEu, INT_MAX, DiskAreaCheck::kSizeOutOfRange, 7, 9}),
    disk_test::CaseName<AreaCase>);

struct CapacityCase {
    const char* name;
    std::uint64_t capacityBytes;
    bool scsiFails;
    DiskCapacity::Kind kind;
    std::uint64_t lastLba;
    std::uint32_t blockLength;
    std::vector<std::vector<std::uint8_t>> cdbs;
};
void PrintTo(const CapacityCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<std::uint8_t> kReadCapacity10 = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kReadCapacity16 = {0x9E, 0x10, 0, 0, 0, 0,  0, 0,
                                                   0,    0,    0, 0, 0, 12, 0, 0};

class DiskCapacityRead : public DiskTestFixture,
                         public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(DiskCapacityRead, KindAndLastBlock) {
    const CapacityCase& c = GetParam();
    Attach({.capacity = c.capacityBytes});
    if (c.scsiFails) {
        enclosure_->settings().Set(emu::Fault::ScsiFail, true);
        ASSERT_TRUE(enclosure_->Save());
    }
    const DiskCapacity capacity = ReadDiskCapacity(set_, 0);
    EXPECT_EQ(capacity.kind, c.kind);
    EXPECT_EQ(capacity.lastLba, c.lastLba);
    EXPECT_EQ(capacity.blockLength, c.blockLength);
    std::vector<std::vector<std::uint8_t>> cdbs;
    for (const auto& command : port_.sent) cdbs.push_back(command.cdb);
    EXPECT_EQ(cdbs, c.cdbs);
}

INSTANTIATE_TEST_SUITE_P(
    Disks, DiskCapacityRead,
    ::testing::Values(
        CapacityCase{"SixtyFourMebibytes", 64ull << 20, false, DiskCapacity::kLastLba32, 131071, 512,
                     {kReadCapacity10}},
        // Above 2^31 blocks the last block still fits 32 bits, unsigned.
        CapacityCase{"LastLbaAbove2To31", 0xC0000000ull * 512, false, DiskCapacity::kLastLba32,
                     0xBFFFFFFFu, 512, {kReadCapacity10}},
        // Exactly 2^32 blocks: READ CAPACITY(10) answers 0xFFFFFFFF, the disk is beyond 32 bits.
        CapacityCase{"Answer0xFFFFFFFF", 1ull << 41, false, DiskCapacity::kBeyond32Bits, 0xFFFFFFFFu,
                     512, {kReadCapacity10, kReadCapacity16}},
        CapacityCase{"ThreeTebibytes", 3ull << 40, false, DiskCapacity::kBeyond32Bits,
                     (3ull << 40) / 512 - 1, 512, {kReadCapacity10, kReadCapacity16}},
        // A failed command leaves the answer zeroed: a capacity of 0, which no disk has.
        CapacityCase{"CommandFails", 64ull << 20, true, DiskCapacity::kLastLba32, 0, 0,
                     {kReadCapacity10}}),
    disk_test::CaseName<CapacityCase>);

}  // namespace
