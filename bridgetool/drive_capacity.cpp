/*
 * Reads a drive's capacity and words it for the text line and the JSON. ReadToolCapacity comes
 * first; the other functions are meant for a capacity it accepted.
 */
#include "bridgetool/drive_capacity.h"

#include "bridgetool/device_errors.h"

// Overwrites capacity even when it returns false, and sets failure only then. LastOutcome is used
// only for a failed command; an answer that cannot be used is described from the capacity itself.
bool ReadToolCapacity(CBridgeDriveSet& set, const ToolDrive& drive, DriveCapacity& capacity, std::string& failure) {
    capacity = set.ReadDriveCapacity(drive.slot);
    if (capacity.Usable()) return true;
    if (capacity.check == CapacityCheck::kCommandFailed)
        failure = drive.Label() + ": READ CAPACITY(" + std::to_string(capacity.form) +
                  ") failed: " + DescribeCommandFailure(kScsiCarriedOut, set.LastOutcome());
    else
        failure = drive.Label() + ": the capacity cannot be used: " + DescribeCapacityProblem(capacity);
    return false;
}

std::string DescribeCapacity(const DriveCapacity& capacity) {
    std::string text = "last LBA " + std::to_string(capacity.lastLba) + ", " + std::to_string(capacity.Blocks()) +
                       " blocks of " + std::to_string(capacity.blockLength) + " bytes, " +
                       FormatBytes(capacity.Bytes());
    if (capacity.form == 16) text += " (READ CAPACITY(16))";
    return text;
}

// Asks about one block at the last LBA, the highest address on the disk.
int CapacityCommandForm(const DriveCapacity& capacity) { return TransferCommandForm(capacity.lastLba, 1); }

void AddCapacity(const DriveCapacity& capacity, Json& json) {
    json["last_lba"] = capacity.lastLba;
    json["block_length"] = capacity.blockLength;
    json["blocks"] = capacity.Blocks();
    json["bytes"] = capacity.Bytes();
    // The form that read the capacity; command_form is worked out separately, for a transfer at
    // the last block.
    json["read_capacity"] = capacity.form;
    json["command_form"] = CapacityCommandForm(capacity);
}
