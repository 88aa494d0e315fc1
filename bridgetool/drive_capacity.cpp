#include "bridgetool/drive_capacity.h"

#include "bridgetool/device_errors.h"

bool ReadToolCapacity(CBridgeDriveSet& set, const ToolDrive& drive, DiskCapacity& capacity, std::string& failure) {
    capacity = ReadDiskCapacity(set, drive.slot);
    // The drive set zeroes the answer of a command that failed; its outcome tells a failure from a
    // disk that really ends at block 0.
    const os::RequestOutcome outcome = set.LastOutcome();
    if (capacity.kind != DiskCapacity::kUnknown && outcome.Delivered() && outcome.scsiStatus == os::kScsiStatusGood)
        return true;
    failure = drive.Label() + ": READ CAPACITY failed: " + DescribeCommandFailure(kScsiCarriedOut, outcome);
    return false;
}

std::uint64_t CapacityBytes(const DiskCapacity& capacity) {
    return (capacity.lastLba + 1) * capacity.blockLength;
}

std::string DescribeCapacity(const DiskCapacity& capacity) {
    std::string text = "last LBA " + std::to_string(capacity.lastLba) + ", " + std::to_string(capacity.lastLba + 1) +
                       " blocks of " + std::to_string(capacity.blockLength) + " bytes, " +
                       FormatBytes(CapacityBytes(capacity));
    if (capacity.kind == DiskCapacity::kBeyond32Bits) text += " (READ CAPACITY(16))";
    return text;
}

void AddCapacity(const DiskCapacity& capacity, Json& json) {
    json["last_lba"] = capacity.lastLba;
    json["block_length"] = capacity.blockLength;
    json["blocks"] = capacity.lastLba + 1;
    json["bytes"] = CapacityBytes(capacity);
    json["read_capacity"] = capacity.kind == DiskCapacity::kBeyond32Bits ? 16 : 10;
}
