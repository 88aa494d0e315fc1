#include "disktest/test_area.h"

namespace {

std::uint64_t Be(const std::uint8_t* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

}  // namespace

DiskCapacity ReadDiskCapacity(CBridgeDriveSet& driveSet, int index) {
    std::uint8_t answer[12];
    DiskCapacity capacity;
    switch (driveSet.ReadCapacity(index, answer, sizeof answer)) {
    case 0x25:
        capacity.kind = DiskCapacity::kLastLba32;
        capacity.lastLba = Be(answer, 4);
        capacity.blockLength = static_cast<std::uint32_t>(Be(answer + 4, 4));
        break;
    case 0x9E:
        capacity.kind = DiskCapacity::kBeyond32Bits;
        capacity.lastLba = Be(answer, 8);
        capacity.blockLength = static_cast<std::uint32_t>(Be(answer + 8, 4));
        break;
    default:
        break;
    }
    return capacity;
}

DiskAreaCheck PlanDiskTestArea(std::uint32_t lastLba, int sizeMb, DiskTestArea& area) {
    // The range check comes first, so the block count below cannot overflow.
    if (sizeMb < kMinDiskTestSizeMb || sizeMb > kMaxDiskTestSizeMb)
        return DiskAreaCheck::kSizeOutOfRange;
    const std::uint64_t blocks =
        std::uint64_t{static_cast<std::uint32_t>(sizeMb)} * kDiskTestBlocksPerMb;
    if (std::uint64_t{lastLba} < blocks + kDiskTestTailBlocks) return DiskAreaCheck::kDiskTooSmall;
    area.startLba = static_cast<std::uint32_t>(lastLba - blocks - kDiskTestTailBlocks);
    area.blockCount = static_cast<std::uint32_t>(blocks);
    return DiskAreaCheck::kOk;
}
