#pragma once
// The drives a command works on: the drive that --drive names, opened as it is, or the enclosures
// the drive set's search finds with the identify text. When there are none, the report says why in
// one line: no such drive, no permission to open it, or no drive with the identify text.

#include <string>
#include <vector>

#include "bridge/drive_set.h"
#include "bridgetool/options.h"
#include "bridgetool/report.h"

struct ToolDrive {
    int slot = 0;
    unsigned number = 0;
    std::string name;  // as the system names it: /dev/sg2, \\.\PHYSICALDRIVE2

    std::string Label() const;  // "drive 2 (/dev/sg2)"
    Json ToJson() const;
};

// The drives now held by `set`, in slot order; empty after report.Fail when there are none.
std::vector<ToolDrive> OpenDrives(CBridgeDriveSet& set, const ToolOptions& options, CommandReport& report);
