// The disk's size as READ CAPACITY tells it, and the area a test of a given size writes, in the
// drive's own blocks.

#include "disktest/test_area.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <vector>

#include "disk_check_fixture.h"
#include "disktest/disk_check.h"

namespace {

using disk_test::DiskTestFixture;

// One row of the planning table. The first four fields after the name's own are fed to the plan or
// compared with its verdict; startLba and blockCount are compared on refusals too, while
// commandForm counts only when check is kOk.
struct AreaCase {
    const char* name;
    std::uint64_t lastLba;
    std::uint32_t blockLength;
    int sizeMb;
    DiskAreaCheck check;
    std::uint64_t startLba;
    std::uint32_t blockCount;
    int commandForm;
};
void PrintTo(const AreaCase& c, std::ostream* os) {
    *os << c.name;
}

class DiskArea : public ::testing::TestWithParam<AreaCase> {};

// The exact first block and block count; the area ends 100 blocks before the last one.
TEST_P(DiskArea, Plan) {
    const AreaCase& c = GetParam();
    // The area starts with 7 and 9 so that a refused plan can be seen to leave it alone: the
    // refusing rows of the table expect exactly these two values back.
    DiskTestArea area{7, 9, 512};
    EXPECT_EQ(PlanDiskTestArea(c.lastLba, c.blockLength, c.sizeMb, area), c.check);
    EXPECT_EQ(area.startLba, c.startLba);
    EXPECT_EQ(area.blockCount, c.blockCount);
    // A refused plan has no area to measure, so the 0 given as commandForm in those rows is never
    // compared.
    if (c.check != DiskAreaCheck::kOk) return;
    EXPECT_EQ(area.blockLength, c.blockLength);
    // The start is lastLba - 100 - blockCount, so the last block written is start + blockCount -
    // 1, which is lastLba - 101. For the first row that is 6043 + 2048 - 1 = 8090 = 8191 - 101.
    EXPECT_EQ(area.LastLba(), c.lastLba - 101);
    EXPECT_EQ(area.Bytes(), std::uint64_t(c.sizeMb) << 20);
    EXPECT_EQ(area.CommandForm(), c.commandForm);
    // Blocks are numbered from 0, so a disk needs one block more than its last number: with 2048
    // blocks to write, the smallest last block is 2148, a disk of 2149 = 2048 + 101 blocks.
    EXPECT_EQ(DiskTestBlocksNeeded(c.blockLength, c.sizeMb), c.blockCount + 101u);
}

// The largest size accepted is 2047 MB, and a megabyte is 2048 blocks of 512 bytes: 4192256
// blocks.
constexpr std::uint32_t kMaxBlocks = 2047u * 2048u;
constexpr std::uint64_t k3TiBLastLba = 6442450943;   // 3 TiB in 512-byte blocks

// The rows stand in pairs around each limit: 2148 fits with the area at block 0, 2147 is one block
// short. The command form follows the addresses of the area, not the size of the disk: with a last
// block of 0xFFFFFFFF the area ends at 0xFFFFFF9A and 10 is enough, while an area from 2^32 - 1148
// to 2^32 + 899 needs 16.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DiskArea,
    ::testing::Values(
        AreaCase{"OneMegabyte", 8191, 512, 1, DiskAreaCheck::kOk, 8191 - 2148, 2048, 10},
        AreaCase{"OneMegabyteIn4KiBBlocks", 8191, 4096, 1, DiskAreaCheck::kOk, 8191 - 356, 256, 10},
        AreaCase{"OneMegabyteOn3TiB", k3TiBLastLba, 512, 1, DiskAreaCheck::kOk, k3TiBLastLba - 2148, 2048, 16},
        AreaCase{"OneMegabyteOn3TiBIn4KiBBlocks", (3ull << 28) - 1, 4096, 1, DiskAreaCheck::kOk,
                 (3ull << 28) - 1 - 356, 256, 10},
        AreaCase{"TenMegabytesOn16TiBIn4KiBBlocks", 0xFFFFFFFFu, 4096, 10, DiskAreaCheck::kOk,
                 0xFFFFFFFFu - 2560 - 100, 2560, 10},
        AreaCase{"AcrossBlock2To32", (1ull << 32) + 1000, 512, 1, DiskAreaCheck::kOk, (1ull << 32) - 1148, 2048, 16},
        AreaCase{"OneMegabyteOn2To36Blocks", (1ull << 36) - 1, 4096, 1, DiskAreaCheck::kOk, (1ull << 36) - 357, 256,
                 16},
        AreaCase{"SmallestDiskStartsAtBlock0", 2148, 512, 1, DiskAreaCheck::kOk, 0, 2048, 10},
        AreaCase{"Smallest4KiBDiskStartsAtBlock0", 356, 4096, 1, DiskAreaCheck::kOk, 0, 256, 10},
        AreaCase{"OneBlockShort", 2147, 512, 1, DiskAreaCheck::kDiskTooSmall, 7, 9, 0},
        AreaCase{"OneBlockShortIn4KiBBlocks", 355, 4096, 1, DiskAreaCheck::kDiskTooSmall, 7, 9, 0},
        AreaCase{"NoCapacity", 0, 512, 1, DiskAreaCheck::kDiskTooSmall, 7, 9, 0},
        AreaCase{"LargestOnSmallestDisk", kMaxBlocks + 100, 512, 2047, DiskAreaCheck::kOk, 0, kMaxBlocks, 10},
        AreaCase{"LargestOneBlockShort", kMaxBlocks + 99, 512, 2047, DiskAreaCheck::kDiskTooSmall, 7, 9, 0},
        AreaCase{"LastLbaAbove2To31", 0x80000000u, 512, 1, DiskAreaCheck::kOk, 0x7FFFF79Cu, 2048, 10},
        AreaCase{"LargestAtTheTopOf32Bits", 0xFFFFFFFEu, 512, 2047, DiskAreaCheck::kOk, 0xFFFFFFFEu - kMaxBlocks - 100,
                 kMaxBlocks, 10},
        AreaCase{"BlockLength520", 8191, 520, 1, DiskAreaCheck::kBadBlockLength, 7, 9, 0},
        AreaCase{"BlockLength0", 8191, 0, 1, DiskAreaCheck::kBadBlockLength, 7, 9, 0},
        AreaCase{"Size0", 8191, 512, 0, DiskAreaCheck::kSizeOutOfRange, 7, 9, 0},
        AreaCase{"Size2048", 0xFFFFFFFEu, 512, 2048, DiskAreaCheck::kSizeOutOfRange, 7, 9, 0},
        AreaCase{"SizeMinus1", 0xFFFFFFFEu, 512, -1, DiskAreaCheck::kSizeOutOfRange, 7, 9, 0},
        AreaCase{"SizeIntMin", 0xFFFFFFFEu, 4096, INT_MIN, DiskAreaCheck::kSizeOutOfRange, 7, 9, 0},
        AreaCase{"SizeIntMax", 0xFFFFFFFEu, 4096, INT_MAX, DiskAreaCheck::kSizeOutOfRange, 7, 9, 0}),
    disk_test::CaseName<AreaCase>);

// One disk and what reading its capacity must give. cdbs lists the commands in the order they must
// reach the port, so a needless second command fails a row as surely as a missing one.
struct CapacityCase {
    const char* name;
    std::uint64_t capacityBytes;
    std::uint32_t blockSize;
    bool scsiFails;
    CapacityCheck check;
    int form;
    std::uint64_t lastLba;
    std::vector<std::vector<std::uint8_t>> cdbs;
};
void PrintTo(const CapacityCase& c, std::ostream* os) {
    *os << c.name;
}

// The 12 in byte 13 of the long form is the allocation length: eight bytes of last block number
// and four of block length.
const std::vector<std::uint8_t> kReadCapacity10 = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kReadCapacity16 = {0x9E, 0x10, 0, 0, 0, 0,  0, 0,
                                                   0,    0,    0, 0, 0, 12, 0, 0};

// The fixture already brings the test base class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second one.
class DiskCapacityRead : public DiskTestFixture,
                         public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(DiskCapacityRead, FormAndLastBlock) {
    const CapacityCase& c = GetParam();
    Attach({.capacity = c.capacityBytes, .blockSize = c.blockSize});
    // The fault has to be set and saved before the command runs, since the emulated disk works
    // from the saved settings.
    if (c.scsiFails) {
        enclosure_->settings().Set(emu::Fault::ScsiFail, true);
        ASSERT_TRUE(enclosure_->Save());
    }
    const DriveCapacity capacity = CDiskTest(set_).ReadCapacity();
    EXPECT_EQ(capacity.check, c.check);
    EXPECT_EQ(capacity.form, c.form);
    EXPECT_EQ(capacity.lastLba, c.lastLba);
    // After a failed command the block length stays 0, as does the last block, though form still
    // names the 10-byte command that was tried.
    EXPECT_EQ(capacity.blockLength, c.scsiFails ? 0 : c.blockSize);
    // Only the command bytes are kept from what the port recorded, so that one comparison covers
    // their number, order and content.
    std::vector<std::vector<std::uint8_t>> cdbs;
    for (const auto& command : port_.sent) cdbs.push_back(command.cdb);
    EXPECT_EQ(cdbs, c.cdbs);
}

INSTANTIATE_TEST_SUITE_P(
    Disks, DiskCapacityRead,
    ::testing::Values(
        CapacityCase{"SixtyFourMebibytes", 64ull << 20, 512, false, CapacityCheck::kUsable, 10, 131071,
                     {kReadCapacity10}},
        CapacityCase{"SixtyFourMebibytesIn4KiBBlocks", 64ull << 20, 4096, false, CapacityCheck::kUsable, 10, 16383,
                     {kReadCapacity10}},
        // Above 2^31 blocks the last block still fits 32 bits, unsigned.
        CapacityCase{"LastLbaAbove2To31", 0xC0000000ull * 512, 512, false, CapacityCheck::kUsable, 10, 0xBFFFFFFFu,
                     {kReadCapacity10}},
        // Exactly 2^32 blocks: READ CAPACITY(10) answers 0xFFFFFFFF, (16) tells the rest.
        CapacityCase{"Answer0xFFFFFFFF", 1ull << 41, 512, false, CapacityCheck::kUsable, 16, 0xFFFFFFFFu,
                     {kReadCapacity10, kReadCapacity16}},
        CapacityCase{"ThreeTebibytes", 3ull << 40, 512, false, CapacityCheck::kUsable, 16, (3ull << 40) / 512 - 1,
                     {kReadCapacity10, kReadCapacity16}},
        CapacityCase{"SixteenTebibytesIn4KiBBlocks", 16ull << 40, 4096, false, CapacityCheck::kUsable, 16,
                     0xFFFFFFFFu, {kReadCapacity10, kReadCapacity16}},
        // A failed command leaves nothing to go by.
        CapacityCase{"CommandFails", 64ull << 20, 512, true, CapacityCheck::kCommandFailed, 10, 0,
                     {kReadCapacity10}}),
    disk_test::CaseName<CapacityCase>);

}  // namespace
