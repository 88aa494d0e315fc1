/*
 * Decides whether a command may overwrite its drive, asking the port about use only for a drive
 * named with --drive and without --force.
 */
#include "bridgetool/drive_guard.h"

bool MayOverwrite(os::ScsiPort& port, const ToolOptions& options, const ToolDrive& drive, CommandReport& report,
                  std::unique_ptr<os::DriveHold>& hold) {
    if (!options.drive || options.force) return true;
    os::DriveUseCheck check = port.CheckDriveUse(drive.number);
    if (check.use == os::DriveUse::kFree) {
        // Only this path fills hold.
        hold = std::move(check.hold);
        return true;
    }
    report.Fail(kExitUsage, drive.Label() + ": refused: " + check.why +
                                "; with --force the test overwrites it all the same");
    return false;
}
