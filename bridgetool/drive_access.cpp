/*
 * Opens the drives a command works on and lists them. With --drive it opens that one drive;
 * otherwise it hands the identify text to the set and searches. The list is then built from what
 * the set holds, so a failed open and a search without a find both end as an empty list, with the
 * reason already in the report. The set should be empty on entry, since drives it already held
 * would be listed too.
 */
#include "bridgetool/drive_access.h"

namespace {

// Call it straight after the failed OpenDrive, because the cause is read from the set's last open
// error.
std::string CannotOpen(const CBridgeDriveSet& set, unsigned number) {
    const std::string label = "drive " + std::to_string(number) + " (" + set.DriveName(number) + ")";
    const std::uint32_t error = set.LastOpenError();
    if (error == os::kErrorFileNotFound) return label + ": no such drive";
    if (error == os::kErrorAccessDenied)
        return label + ": permission denied; " + os::DriveAccessAdvice();
    return label + ": cannot be opened (system error " + std::to_string(error) + ")";
}

// A search that found nothing says so, and also how many drives it could not open for want of
// permission, which is the usual reason on Linux for a user outside the disk group. The set is
// empty again afterwards.
std::string NoEnclosure(CBridgeDriveSet& set, const std::string& identify) {
    int denied = 0;
    std::string first;
    for (unsigned number = 0; number < CBridgeDriveSet::kMaxDrives; ++number) {
        // A drive that opens is closed again at once. The count goes up only for a denied drive,
        // and the name is taken while it is still 0: with drives 1 and 3 denied, the count is 2
        // and the name is drive 1's.
        if (set.OpenDrive(number) >= 0)
            set.CloseAll();
        else if (set.LastOpenError() == os::kErrorAccessDenied && denied++ == 0)
            first = set.DriveName(number);
    }
    std::string line = "no enclosure found (no drive answers INQUIRY with the identify text \"" + identify + "\")";
    if (denied > 0)
        line += "; permission denied for " + std::to_string(denied) + " drive(s), the first " + first + ": " +
                os::DriveAccessAdvice();
    return line;
}

}  // namespace

std::string ToolDrive::Label() const { return "drive " + std::to_string(number) + " (" + name + ")"; }

Json ToolDrive::ToJson() const { return Json{{"slot", slot}, {"number", number}, {"name", name}}; }

std::vector<ToolDrive> OpenDrives(CBridgeDriveSet& set, const ToolOptions& options, CommandReport& report) {
    if (options.drive) {
        if (set.OpenDrive(*options.drive) < 0) report.Fail(kExitDevice, CannotOpen(set, *options.drive));
    } else {
        // Must come before Search, which looks for this text.
        set.SetIdentify(options.identify.c_str());
        if (set.Search() == 0) report.Fail(kExitDevice, NoEnclosure(set, options.identify));
    }
    std::vector<ToolDrive> drives;
    // The slot is the place in the set, the number is the system's: drive 5 opened alone has slot
    // 0 and number 5.
    for (int slot = 0; slot < set.GetCount(); ++slot) {
        const auto number = static_cast<unsigned>(set.DriveNumberAt(slot));
        drives.push_back(ToolDrive{slot, number, set.DriveName(number)});
    }
    return drives;
}
