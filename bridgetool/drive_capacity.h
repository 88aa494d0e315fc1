#pragma once
// READ CAPACITY as the drive set reads it (the 10-byte form, then the 16-byte form for a last LBA
// beyond 32 bits), told apart from a command that failed and from an answer the drive set cannot
// use.

#include <cstdint>
#include <string>

#include "bridge/drive_set.h"
#include "bridgetool/drive_access.h"
#include "bridgetool/report.h"

// False, with the failure as one line, when the drive did not answer READ CAPACITY or answered
// what the drive set cannot use (a block length other than 512 and 4096, a short answer).
bool ReadToolCapacity(CBridgeDriveSet& set, const ToolDrive& drive, DriveCapacity& capacity, std::string& failure);

// "last LBA 131071, 131072 blocks of 512 bytes, 64.0 MiB (READ CAPACITY(16))"
std::string DescribeCapacity(const DriveCapacity& capacity);
// 10 or 16: the READ/WRITE form a command at the disk's last block takes.
int CapacityCommandForm(const DriveCapacity& capacity);
// last_lba, block_length, blocks, bytes, read_capacity (10 or 16), command_form (10 or 16)
void AddCapacity(const DriveCapacity& capacity, Json& json);
