#pragma once
// Whether the system itself uses a physical drive, for a command that is about to overwrite part of
// it: a disk with a mounted file system, or the one the running system lives on, must not be
// tested by mistake (drive 0 is usually the system's own disk).

#include <memory>
#include <string>

namespace os {

enum class DriveUse {
    kFree,      // nothing of the system's on it that the check can see
    kInUse,     // a mounted file system, the system's own volume, a device held by the system
    kUnknown,   // the check itself failed: whether the system uses the drive cannot be told
};

// Held for as long as the command writes to the drive. Where the system allows it, it keeps the
// system from taking the drive into use meanwhile (Linux: the disk's block device is held open
// exclusively, so nothing mounts it); elsewhere it holds nothing.
class DriveHold {
public:
    virtual ~DriveHold() = default;
};

struct DriveUseCheck {
    DriveUse use = DriveUse::kFree;
    std::string why;                  // kInUse, kUnknown: a few words for the error line
    std::unique_ptr<DriveHold> hold;  // kFree: keep it until the writing is done (may be null)
};

// The check on the system's drive `number` as the system's SCSI port numbers it (Linux: the disk
// of /dev/sgN; Windows: \\.\PHYSICALDRIVEN).
DriveUseCheck CheckSystemDriveUse(unsigned number);

}  // namespace os
