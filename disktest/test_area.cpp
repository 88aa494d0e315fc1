/*
 * Both functions turn a size in MiB into blocks of the drive's length by the same arithmetic, one
 * to say how many blocks the disk must have, the other to place the area near its end.
 */
#include "disktest/test_area.h"

std::uint64_t DiskTestBlocksNeeded(std::uint32_t blockLength, int sizeMb) {
    if (sizeMb < kMinDiskTestSizeMb || sizeMb > kMaxDiskTestSizeMb || !IsSupportedBlockLength(blockLength)) return 0;
    const std::uint64_t blocks = std::uint64_t{static_cast<std::uint32_t>(sizeMb)} * kDiskTestBytesPerMb / blockLength;
    return blocks + kDiskTestTailBlocks + 1;
}

DiskAreaCheck PlanDiskTestArea(std::uint64_t lastLba, std::uint32_t blockLength, int sizeMb, DiskTestArea& area) {
    // The range check comes first, so the block count below cannot overflow.
    if (sizeMb < kMinDiskTestSizeMb || sizeMb > kMaxDiskTestSizeMb) return DiskAreaCheck::kSizeOutOfRange;
    if (!IsSupportedBlockLength(blockLength)) return DiskAreaCheck::kBadBlockLength;
    const std::uint64_t blocks = std::uint64_t{static_cast<std::uint32_t>(sizeMb)} * kDiskTestBytesPerMb / blockLength;
    // Must come before the unsigned subtraction below, which would wrap. For 1 MB in 512-byte
    // blocks the smallest lastLba that passes is 2048 + 100 = 2148, giving startLba 0.
    if (lastLba < blocks + kDiskTestTailBlocks) return DiskAreaCheck::kDiskTooSmall;
    area.startLba = lastLba - blocks - kDiskTestTailBlocks;
    area.blockCount = static_cast<std::uint32_t>(blocks);
    area.blockLength = blockLength;
    return DiskAreaCheck::kOk;
}
