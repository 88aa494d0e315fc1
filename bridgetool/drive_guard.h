#pragma once
// The guard before a command overwrites part of a drive that --drive names as it is: a disk that
// holds a mounted file system or the running system (drive 0 is usually the system's own) is
// refused with exit code 2 unless --force is given, as badblocks and f3probe refuse a mounted
// disk. Drives the search finds by their identify text are enclosures, not the system's disks;
// they are not checked.

#include <memory>

#include "bridgetool/drive_access.h"
#include "bridgetool/options.h"
#include "bridgetool/report.h"
#include "platform/os/scsi_port.h"

// True when the command may write to the drive; `hold` is then what keeps the system from taking
// the drive into use meanwhile (keep it until the writing is done; it may be null). False after
// report.Fail with the line that says why and names --force.
bool MayOverwrite(os::ScsiPort& port, const ToolOptions& options, const ToolDrive& drive, CommandReport& report,
                  std::unique_ptr<os::DriveHold>& hold);
