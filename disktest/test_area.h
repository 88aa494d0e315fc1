#pragma once
// Where the disk test writes: the area of the test size that ends 100 logical blocks before the
// disk's last block, in the drive's own blocks (512 or 4096 bytes). The blocks after the area keep
// a GPT's backup header untouched on either block length.

#include <cstdint>

#include "bridge/drive_set.h"

// The blocks the test writes: blockCount blocks of blockLength bytes from startLba on.
struct DiskTestArea {
    std::uint64_t startLba = 0;
    std::uint32_t blockCount = 0;
    std::uint32_t blockLength = CBridgeDriveSet::kBlockBytes;

    std::uint64_t Bytes() const { return std::uint64_t{blockCount} * blockLength; }
    std::uint64_t LastLba() const { return startLba + blockCount - 1; }
    // 10 or 16: the form of the area's READ and WRITE commands (16 once any of them reaches block
    // 2^32; the last one reaches furthest).
    int CommandForm() const { return TransferCommandForm(LastLba(), 1); }
};

inline constexpr int kMinDiskTestSizeMb = 1;
inline constexpr int kMaxDiskTestSizeMb = 2047;
inline constexpr std::uint32_t kDiskTestBytesPerMb = 1u << 20;
// Blocks between the area and the last block; those and the last block stay untouched.
inline constexpr std::uint32_t kDiskTestTailBlocks = 100;

enum class DiskAreaCheck {
    kOk,
    kSizeOutOfRange,   // the size is not 1..2047 MB
    kBadBlockLength,   // not a block length the test works in (512 or 4096)
    kDiskTooSmall,     // the area would begin before block 0: the disk holds fewer blocks
                       // than the area, the 100 after it and the last one
};

// The area of a test of sizeMb megabytes on a disk whose last block is lastLba: sizeMb MiB in
// blocks of blockLength, from lastLba − blocks − 100 on. `area` is set only when the answer is
// kOk.
DiskAreaCheck PlanDiskTestArea(std::uint64_t lastLba, std::uint32_t blockLength, int sizeMb, DiskTestArea& area);
// The blocks the area and the 100 after it and the last block take: what a disk must hold at
// least for a test of that size (0 for a size or block length the test refuses).
std::uint64_t DiskTestBlocksNeeded(std::uint32_t blockLength, int sizeMb);
