#pragma once
// Whether the system uses a physical disk, told from its volumes: the system's volume list, each
// volume's disk extents, its mount points (drive letters and mounted folders) and the volume of the
// Windows folder. A disk is in use when one of its volumes is mounted or holds the Windows folder.
//
// The few system calls go through VolumeCalls, with the system's own signatures, so that a test can
// stand in for the system with volumes of its own.

#include <windows.h>

#include "platform/os/drive_use.h"

namespace os::win32 {

class VolumeCalls {
public:
    virtual ~VolumeCalls() = default;
    virtual HANDLE FindFirstVolumeW(LPWSTR volumeName, DWORD length) = 0;
    virtual BOOL FindNextVolumeW(HANDLE find, LPWSTR volumeName, DWORD length) = 0;
    virtual BOOL FindVolumeClose(HANDLE find) = 0;
    // CreateFileW with no security attributes, no flags and no template.
    virtual HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD share, DWORD disposition) = 0;
    // DeviceIoControl without input and without OVERLAPPED.
    virtual BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID out, DWORD outSize, LPDWORD returned) = 0;
    virtual BOOL CloseHandle(HANDLE handle) = 0;
    virtual BOOL GetVolumePathNamesForVolumeNameW(LPCWSTR volumeName, LPWCH pathNames, DWORD length,
                                                  PDWORD returnLength) = 0;
    virtual UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) = 0;
    virtual BOOL GetVolumePathNameW(LPCWSTR fileName, LPWSTR mountPoint, DWORD length) = 0;
    virtual BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mountPoint, LPWSTR volumeName, DWORD length) = 0;
    virtual DWORD GetLastError() = 0;
};

// The system's own calls.
VolumeCalls& SystemVolumeCalls();

// The check for disk `diskNumber` (\\.\PHYSICALDRIVE<diskNumber>). A volume that cannot be opened
// or that reports no extents (a drive without its medium) is taken for one on another disk; a
// volume list that cannot be read, or the mount points of a volume on this disk that cannot be,
// make the answer kUnknown.
DriveUseCheck CheckDiskVolumes(VolumeCalls& calls, DWORD diskNumber);

}  // namespace os::win32
