#include "platform/os/win32/disk_volumes.h"

#include <winioctl.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/os/utf8.h"

namespace os::win32 {
namespace {

// A volume name as the volume list gives it: "\\?\Volume{GUID}\".
constexpr DWORD kVolumeNameLength = MAX_PATH;

DriveUseCheck Unknown(const std::string& what, DWORD error) {
    return {DriveUse::kUnknown, "cannot tell whether it is in use: " + what + " (system error " + std::to_string(error) + ")",
            nullptr};
}

// True when one of the volume's extents lies on the disk. The extents are read with room for one
// first; a volume that spans several disks says how many it has (ERROR_MORE_DATA).
bool LiesOnDisk(VolumeCalls& calls, const std::wstring& volumeName, DWORD diskNumber) {
    // Without its trailing backslash the name opens the volume itself, not its root folder. No
    // access is asked for: the extents need none, and a user who is no administrator gets them too.
    const std::wstring device = volumeName.substr(0, volumeName.size() - 1);
    const HANDLE volume =
        calls.CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (volume == INVALID_HANDLE_VALUE) return false;
    std::vector<unsigned char> buffer(sizeof(VOLUME_DISK_EXTENTS));
    DWORD returned = 0;
    BOOL ok = calls.DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &returned);
    if (!ok && calls.GetLastError() == ERROR_MORE_DATA) {
        const DWORD count = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data())->NumberOfDiskExtents;
        buffer.assign(offsetof(VOLUME_DISK_EXTENTS, Extents) + count * sizeof(DISK_EXTENT), 0);
        ok = calls.DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, buffer.data(),
                                   static_cast<DWORD>(buffer.size()), &returned);
    }
    calls.CloseHandle(volume);
    if (!ok) return false;
    const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
    for (DWORD i = 0; i < extents->NumberOfDiskExtents; ++i)
        if (extents->Extents[i].DiskNumber == diskNumber) return true;
    return false;
}

// The volume's first mount point ("C:\", "C:\data\"), empty when it has none; false when they
// cannot be read.
bool FirstMountPoint(VolumeCalls& calls, const std::wstring& volumeName, std::wstring& mountPoint) {
    std::vector<wchar_t> names(MAX_PATH + 1);
    DWORD needed = 0;
    BOOL ok = calls.GetVolumePathNamesForVolumeNameW(volumeName.c_str(), names.data(),
                                                     static_cast<DWORD>(names.size()), &needed);
    if (!ok && calls.GetLastError() == ERROR_MORE_DATA) {
        names.assign(needed, L'\0');
        ok = calls.GetVolumePathNamesForVolumeNameW(volumeName.c_str(), names.data(),
                                                    static_cast<DWORD>(names.size()), &needed);
    }
    if (!ok) return false;
    mountPoint = names.data();   // the first of the list, each ended by a null
    return true;
}

// The name of the volume that holds the Windows folder; empty when it cannot be told (its volume
// has a drive letter anyway, which the mount points show).
std::wstring WindowsVolume(VolumeCalls& calls) {
    wchar_t folder[MAX_PATH + 1];
    const UINT length = calls.GetWindowsDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return {};
    wchar_t mountPoint[MAX_PATH + 1];
    if (!calls.GetVolumePathNameW(folder, mountPoint, MAX_PATH + 1)) return {};
    wchar_t volume[kVolumeNameLength];
    if (!calls.GetVolumeNameForVolumeMountPointW(mountPoint, volume, kVolumeNameLength)) return {};
    return volume;
}

}  // namespace

DriveUseCheck CheckDiskVolumes(VolumeCalls& calls, DWORD diskNumber) {
    const std::wstring windowsVolume = WindowsVolume(calls);
    wchar_t name[kVolumeNameLength];
    const HANDLE find = calls.FindFirstVolumeW(name, kVolumeNameLength);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = calls.GetLastError();
        if (error == ERROR_NO_MORE_FILES) return {};   // no volume anywhere
        return Unknown("the system's volumes cannot be listed", error);
    }
    DriveUseCheck result;
    for (;;) {
        const std::wstring volume = name;
        if (LiesOnDisk(calls, volume, diskNumber)) {
            std::wstring mountPoint;
            if (volume == windowsVolume) {
                result = {DriveUse::kInUse, "it holds the volume of the Windows folder", nullptr};
                break;
            }
            if (!FirstMountPoint(calls, volume, mountPoint)) {
                result = Unknown("the mount points of its volume " + ToUtf8(volume) + " cannot be read",
                                 calls.GetLastError());
                break;
            }
            if (!mountPoint.empty()) {
                result = {DriveUse::kInUse, "it holds the mounted volume " + ToUtf8(mountPoint), nullptr};
                break;
            }
        }
        if (!calls.FindNextVolumeW(find, name, kVolumeNameLength)) {
            const DWORD error = calls.GetLastError();
            if (error != ERROR_NO_MORE_FILES) result = Unknown("the system's volumes cannot be listed", error);
            break;
        }
    }
    calls.FindVolumeClose(find);
    return result;
}

}  // namespace os::win32
