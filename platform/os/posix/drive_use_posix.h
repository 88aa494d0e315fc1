#pragma once
// The Linux check of drive_use.h with its folders as parameters, so that a test can lay out its
// own: the sysfs folder that lists a SCSI device's block devices (/sys/class/scsi_generic/sgN/
// device/block) and the folder of their device files (/dev).

#include <filesystem>

#include "platform/os/drive_use.h"

namespace os::posix {

DriveUseCheck CheckBlockDevicesOf(const std::filesystem::path& blockFolder, const std::filesystem::path& devFolder);

}  // namespace os::posix
