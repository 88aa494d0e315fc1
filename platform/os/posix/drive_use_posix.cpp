// The system's use of a drive on Linux. The kernel lists the block device of /dev/sgN's disk in
// sysfs; opening that block device with O_EXCL claims it the way a mount does, so the open fails
// with EBUSY while a file system on the disk or on one of its partitions is mounted (or the disk
// is swap, part of a RAID or device-mapper set), and while the claim is held nothing can mount it.
#include "platform/os/drive_use.h"

#include <string>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/os/posix/drive_use_posix.h"
#endif

namespace os {

#if defined(__linux__)
namespace posix {
namespace {

class BlockDeviceHold final : public DriveHold {
public:
    explicit BlockDeviceHold(int fd) : m_fd(fd) {}
    ~BlockDeviceHold() override { ::close(m_fd); }
    BlockDeviceHold(const BlockDeviceHold&) = delete;
    BlockDeviceHold& operator=(const BlockDeviceHold&) = delete;

private:
    int m_fd;
};

// A SCSI device with several block devices has each of them held.
class Holds final : public DriveHold {
public:
    std::vector<std::unique_ptr<DriveHold>> holds;
};

}  // namespace

DriveUseCheck CheckBlockDevicesOf(const std::filesystem::path& blockFolder, const std::filesystem::path& devFolder) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(blockFolder, error)) return {};   // no block device: nothing to mount
    auto holds = std::make_unique<Holds>();
    for (const fs::directory_entry& entry : fs::directory_iterator(blockFolder, error)) {
        const fs::path device = devFolder / entry.path().filename();
        const int fd = ::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd >= 0) {
            holds->holds.push_back(std::make_unique<BlockDeviceHold>(fd));
            continue;
        }
        const int why = errno;
        if (why == EBUSY)
            return {DriveUse::kInUse,
                    "its disk " + device.string() +
                        " is in use by the system (a mounted file system, swap or another holder)",
                    nullptr};
        return {DriveUse::kUnknown,
                "cannot tell whether its disk " + device.string() + " is in use: " + std::strerror(why), nullptr};
    }
    if (error)
        return {DriveUse::kUnknown, "cannot list its block devices in " + blockFolder.string() + ": " + error.message(),
                nullptr};
    return {DriveUse::kFree, "", std::move(holds)};
}

}  // namespace posix
#endif

DriveUseCheck CheckSystemDriveUse([[maybe_unused]] unsigned number) {
#if defined(__linux__)
    return posix::CheckBlockDevicesOf("/sys/class/scsi_generic/sg" + std::to_string(number) + "/device/block", "/dev");
#else
    return {DriveUse::kUnknown, "the check is not available on this system", nullptr};
#endif
}

}  // namespace os
