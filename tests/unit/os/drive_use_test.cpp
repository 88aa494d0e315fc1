// The Linux check whether the system uses a drive, on a layout of its own in place of sysfs and
// /dev: the block devices the kernel lists for the SCSI device, each opened exclusively and held.
// (That a mounted disk's open fails with EBUSY is the kernel's part, which the system test shows in
// a Linux guest.)

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/posix/drive_use_posix.h"

namespace {

namespace fs = std::filesystem;

TEST(DriveUse, EachBlockDeviceOfTheDriveIsHeldOrItsTroubleTold) {
    const fs::path root = fs::temp_directory_path() / "bs-drive-use";
    fs::remove_all(root);
    fs::create_directories(root / "dev");
    const fs::path block = root / "sg3-device-block";

    // A SCSI device without a block device (no disk driver bound to it): nothing to mount.
    os::DriveUseCheck check = os::posix::CheckBlockDevicesOf(block, root / "dev");
    EXPECT_EQ(check.use, os::DriveUse::kFree);
    EXPECT_EQ(check.hold, nullptr);

    // Listed, but without its device file: whether it is in use cannot be told.
    fs::create_directories(block / "sdz");
    check = os::posix::CheckBlockDevicesOf(block, root / "dev");
    EXPECT_EQ(check.use, os::DriveUse::kUnknown);
    EXPECT_EQ(check.why, "cannot tell whether its disk " + (root / "dev" / "sdz").string() +
                             " is in use: No such file or directory");

    std::ofstream(root / "dev" / "sdz").put('\0');
    check = os::posix::CheckBlockDevicesOf(block, root / "dev");
    EXPECT_EQ(check.use, os::DriveUse::kFree);
    EXPECT_NE(check.hold, nullptr);
    EXPECT_EQ(check.why, "");
    fs::remove_all(root);
}

}  // namespace
