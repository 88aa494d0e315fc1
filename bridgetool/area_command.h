#pragma once
// What the commands that write near the end of a disk (disk-test, probe) do before their first
// WRITE: open the drive, refuse one the system uses unless --force, read its capacity, plan the
// disk test's area of --size MB and print it with the seed.

#include <cstdint>
#include <memory>

#include "bridge/drive_set.h"
#include "bridgetool/drive_access.h"
#include "bridgetool/options.h"
#include "bridgetool/report.h"
#include "bridgetool/tool.h"
#include "disktest/disk_check.h"
#include "disktest/test_area.h"
#include "platform/os/scsi_port.h"

struct AreaCommandStart {
    ToolDrive drive;
    DriveCapacity capacity;
    DiskTestArea area;
    std::uint64_t seed = 0;
    std::unique_ptr<os::DriveHold> hold;   // keep until the writing is done
};

// False after report.Fail (the caller emits the report).
bool StartAreaCommand(CBridgeDriveSet& set, const ToolOptions& options, ToolContext& context, CommandReport& report,
                      AreaCommandStart& start);

// A failed command for --json: operation, lba, result, and the system error, transport status,
// SCSI status and sense that apply.
Json FailedCommandJson(const char* operation, const DiskTestFailedCommand& failed);
