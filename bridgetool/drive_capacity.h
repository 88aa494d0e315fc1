#pragma once
// READ CAPACITY as the drive set reads it (the 10-byte form, then the 16-byte form for a last LBA
// beyond 32 bits), told apart from a command that failed.

#include <cstdint>
#include <string>

#include "bridge/drive_set.h"
#include "bridgetool/drive_access.h"
#include "bridgetool/report.h"
#include "disktest/test_area.h"

// False, with the failure as one line, when the drive did not answer READ CAPACITY.
bool ReadToolCapacity(CBridgeDriveSet& set, const ToolDrive& drive, DiskCapacity& capacity, std::string& failure);

std::uint64_t CapacityBytes(const DiskCapacity& capacity);
// "last LBA 131071, 131072 blocks of 512 bytes, 64.0 MiB (READ CAPACITY(16))"
std::string DescribeCapacity(const DiskCapacity& capacity);
// last_lba, block_length, blocks, bytes, read_capacity (10 or 16)
void AddCapacity(const DiskCapacity& capacity, Json& json);
