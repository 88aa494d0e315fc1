#pragma once
// Where the disk test writes: the disk's size from READ CAPACITY, and the area of the test size
// that ends 100 blocks before the disk's last block.

#include <cstdint>

#include "bridge/drive_set.h"

// What READ CAPACITY told about the disk on one slot of the drive set.
struct DiskCapacity {
    enum Kind {
        kLastLba32,     // READ CAPACITY(10) bytes 0-3. 0 when the command failed: the drive set
                        // leaves the answer zeroed, and no disk has a single block.
        kBeyond32Bits,  // the last LBA does not fit 32 bits: READ CAPACITY(16) bytes 0-7 and 8-11
        kUnknown,       // the drive set sent no READ CAPACITY it could report
    };
    Kind kind = kUnknown;
    std::uint64_t lastLba = 0;      // the address of the disk's last block
    std::uint32_t blockLength = 0;  // bytes per block as the disk reports it
};

DiskCapacity ReadDiskCapacity(CBridgeDriveSet& driveSet, int index);

// The blocks the test writes: blockCount blocks from startLba on.
struct DiskTestArea {
    std::uint32_t startLba = 0;
    std::uint32_t blockCount = 0;

    std::uint64_t Bytes() const { return std::uint64_t{blockCount} * CBridgeDriveSet::kBlockBytes; }
};

inline constexpr int kMinDiskTestSizeMb = 1;
inline constexpr int kMaxDiskTestSizeMb = 2047;
inline constexpr std::uint32_t kDiskTestBlocksPerMb = 2048;
// Blocks between the area and the last block; those and the last block stay untouched.
inline constexpr std::uint32_t kDiskTestTailBlocks = 100;

enum class DiskAreaCheck {
    kOk,
    kSizeOutOfRange,  // the size is not 1..2047 MB
    kDiskTooSmall,    // the area would begin before block 0: the disk holds fewer blocks
                      // than the area, the 100 after it and the last one
};

// The area of a test of sizeMb megabytes on a disk whose last block is lastLba: sizeMb × 2048
// blocks from lastLba − blocks − 100 on. `area` is set only when the answer is kOk.
DiskAreaCheck PlanDiskTestArea(std::uint32_t lastLba, int sizeMb, DiskTestArea& area);
