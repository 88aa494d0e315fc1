// The system's use of \\.\PHYSICALDRIVEn on Windows, told from the disk's volumes
// (disk_volumes.h), with the system's own calls.
#include <windows.h>

#include "platform/os/drive_use.h"
#include "platform/os/win32/disk_volumes.h"

namespace os {
namespace win32 {
namespace {

// Each member forwards to the system function of the same name. The leading :: is needed, since
// the plain name would find the member itself. No member makes another system call after the one
// it wraps, so the thread's last error is still that call's when it returns.
class SystemCalls final : public VolumeCalls {
public:
    HANDLE FindFirstVolumeW(LPWSTR volumeName, DWORD length) override {
        return ::FindFirstVolumeW(volumeName, length);
    }
    BOOL FindNextVolumeW(HANDLE find, LPWSTR volumeName, DWORD length) override {
        return ::FindNextVolumeW(find, volumeName, length);
    }
    BOOL FindVolumeClose(HANDLE find) override { return ::FindVolumeClose(find); }
    HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD share, DWORD disposition) override {
        // Without FILE_FLAG_OVERLAPPED the handle is synchronous, which lets DeviceIoControl below
        // pass a null OVERLAPPED and have its output complete on return.
        return ::CreateFileW(fileName, access, share, nullptr, disposition, 0, nullptr);
    }
    BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID out, DWORD outSize, LPDWORD returned) override {
        return ::DeviceIoControl(device, code, nullptr, 0, out, outSize, returned, nullptr);
    }
    BOOL CloseHandle(HANDLE handle) override { return ::CloseHandle(handle); }
    BOOL GetVolumePathNamesForVolumeNameW(LPCWSTR volumeName, LPWCH pathNames, DWORD length,
                                          PDWORD returnLength) override {
        return ::GetVolumePathNamesForVolumeNameW(volumeName, pathNames, length, returnLength);
    }
    UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) override { return ::GetWindowsDirectoryW(buffer, size); }
    BOOL GetVolumePathNameW(LPCWSTR fileName, LPWSTR mountPoint, DWORD length) override {
        return ::GetVolumePathNameW(fileName, mountPoint, length);
    }
    BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mountPoint, LPWSTR volumeName, DWORD length) override {
        return ::GetVolumeNameForVolumeMountPointW(mountPoint, volumeName, length);
    }
    DWORD GetLastError() override { return ::GetLastError(); }
};

}  // namespace

VolumeCalls& SystemVolumeCalls() {
    // Holds no state, so all callers can share the one object, built on the first call.
    static SystemCalls calls;
    return calls;
}

}  // namespace win32

// The number is compared with the DiskNumber of each volume's extents. One that no volume lies on,
// such as that of a disk without volumes, gives a default DriveUseCheck unless the volumes cannot
// be listed.
DriveUseCheck CheckSystemDriveUse(unsigned number) {
    return win32::CheckDiskVolumes(win32::SystemVolumeCalls(), static_cast<DWORD>(number));
}

}  // namespace os
