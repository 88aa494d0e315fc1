// Whether a physical disk is in use, told from its volumes, against a stand-in for the system that
// answers the volume calls as their documentation says: the volume list ending with
// ERROR_NO_MORE_FILES, extents that do not fit reported with ERROR_MORE_DATA and their number,
// mount points as a list of strings with ERROR_MORE_DATA and the length needed when it does not
// fit, volume names that open the volume only without their trailing backslash.

#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/os/win32/disk_volumes.h"

namespace {

using os::DriveUse;

// The order of `disks` counts: extents are reported in it, so an answer cut short by a small
// buffer holds the first disks and drops the later ones.
struct Volume {
    std::wstring name;                  // "\\?\Volume{...}\"
    std::vector<DWORD> disks;           // one extent per disk, in this order
    std::vector<std::wstring> mounts;   // "C:\", "C:\data\"
    bool opens = true;                  // false: a drive without its medium
};

// A call that fails goes through `Fail`, which stores the code `GetLastError` hands out; a call
// that succeeds leaves the stored code as it was. The position in the volume list is a single
// member, so one instance serves one search at a time.
class FakeVolumes final : public os::win32::VolumeCalls {
public:
    // Volume handles are positions in this vector, so it must stay unchanged while a volume is
    // open or a search is running.
    std::vector<Volume> volumes;
    bool listFails = false;
    int openVolumes = 0;   // volumes opened and not closed again
    int openFinds = 0;

    HANDLE FindFirstVolumeW(LPWSTR volumeName, DWORD length) override {
        // Both cases return the same handle value and differ only in the error: an empty machine
        // gives ERROR_NO_MORE_FILES, a list that cannot be read gives ERROR_ACCESS_DENIED. The
        // check has to look at the error to tell "no volumes" from "unknown".
        if (listFails || volumes.empty()) return Fail<HANDLE>(INVALID_HANDLE_VALUE, listFails ? ERROR_ACCESS_DENIED : ERROR_NO_MORE_FILES);
        next_ = 0;
        ++openFinds;
        return Copy(volumes[next_++].name, volumeName, length) ? kFind : INVALID_HANDLE_VALUE;
    }
    BOOL FindNextVolumeW(HANDLE find, LPWSTR volumeName, DWORD length) override {
        if (find != kFind) return Fail<BOOL>(FALSE, ERROR_INVALID_HANDLE);
        if (next_ >= volumes.size()) return Fail<BOOL>(FALSE, ERROR_NO_MORE_FILES);
        return Copy(volumes[next_++].name, volumeName, length);
    }
    BOOL FindVolumeClose(HANDLE find) override {
        if (find != kFind) return Fail<BOOL>(FALSE, ERROR_INVALID_HANDLE);
        --openFinds;
        return TRUE;
    }
    HANDLE CreateFileW(LPCWSTR fileName, DWORD, DWORD share, DWORD disposition) override {
        // The first number of the open, the access asked for, has no name here and is not checked.
        // Sharing is: a mounted volume is already open for reading and writing elsewhere, so an
        // open that did not share both would be refused by a real system.
        EXPECT_EQ(disposition, static_cast<DWORD>(OPEN_EXISTING));
        EXPECT_EQ(share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
        for (std::size_t i = 0; i < volumes.size(); ++i) {
            // With its trailing backslash the name is the volume's root folder, which a handle
            // without FILE_FLAG_BACKUP_SEMANTICS cannot open.
            if (std::wstring(fileName) + L"\\" == volumes[i].name) {
                // The counter is raised only after this test, so a volume without its medium
                // leaves nothing to close.
                if (!volumes[i].opens) return Fail<HANDLE>(INVALID_HANDLE_VALUE, ERROR_NOT_READY);
                ++openVolumes;
                return VolumeHandle(i);
            }
            if (fileName == volumes[i].name) return Fail<HANDLE>(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED);
        }
        return Fail<HANDLE>(INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND);
    }
    BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID out, DWORD outSize, LPDWORD returned) override {
        const Volume* volume = VolumeOf(device);
        if (volume == nullptr) return Fail<BOOL>(FALSE, ERROR_INVALID_HANDLE);
        if (code != IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS) return Fail<BOOL>(FALSE, ERROR_INVALID_FUNCTION);
        // The structure already has room for one extent, so a buffer that passes this test takes
        // at least one.
        if (outSize < sizeof(VOLUME_DISK_EXTENTS)) return Fail<BOOL>(FALSE, ERROR_INSUFFICIENT_BUFFER);
        auto* extents = static_cast<VOLUME_DISK_EXTENTS*>(out);
        const DWORD count = static_cast<DWORD>(volume->disks.size());
        // The extents start at byte 8 and take 24 bytes each. A plain 32-byte VOLUME_DISK_EXTENTS
        // gives (32 - 8) / 24 = 1, so of the spanned volume's disks {5, 4} only 5 fits; both need
        // 56 bytes.
        const std::size_t fits = (outSize - offsetof(VOLUME_DISK_EXTENTS, Extents)) / sizeof(DISK_EXTENT);
        // This is the full number even when fewer fit, since the caller needs it to size the
        // buffer for its second try.
        extents->NumberOfDiskExtents = count;
        for (DWORD i = 0; i < count && i < fits; ++i) {
            extents->Extents[i] = DISK_EXTENT{};
            extents->Extents[i].DiskNumber = volume->disks[i];
            extents->Extents[i].ExtentLength.QuadPart = 1 << 20;
        }
        *returned = static_cast<DWORD>(offsetof(VOLUME_DISK_EXTENTS, Extents) + (count < fits ? count : fits) * sizeof(DISK_EXTENT));
        if (count > fits) return Fail<BOOL>(FALSE, ERROR_MORE_DATA);
        return TRUE;
    }
    BOOL CloseHandle(HANDLE handle) override {
        // A second close of the same handle is not refused here, as the position is still valid;
        // it shows as a count of -1 when the test compares `openVolumes` with 0.
        if (VolumeOf(handle) == nullptr) return Fail<BOOL>(FALSE, ERROR_INVALID_HANDLE);
        --openVolumes;
        return TRUE;
    }
    BOOL GetVolumePathNamesForVolumeNameW(LPCWSTR volumeName, LPWCH pathNames, DWORD length,
                                          PDWORD returnLength) override {
        for (const Volume& v : volumes) {
            // The name is compared with its trailing backslash, unlike in `CreateFileW`, so the
            // caller needs both forms of it.
            if (v.name != volumeName) continue;
            std::wstring list;
            for (const std::wstring& mount : v.mounts) list += mount + L'\0';
            // Each string has its own null and the list one more: "D:\" takes 3 + 1 + 1 = 5
            // characters, and a volume without mount points takes 1. The long folder with "G:\"
            // takes 312 + 4 + 1 = 317, more than a MAX_PATH buffer holds.
            list += L'\0';
            *returnLength = static_cast<DWORD>(list.size());
            if (length < list.size()) return Fail<BOOL>(FALSE, ERROR_MORE_DATA);
            std::memcpy(pathNames, list.data(), list.size() * sizeof(wchar_t));
            return TRUE;
        }
        return Fail<BOOL>(FALSE, ERROR_INVALID_NAME);
    }
    UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) override {
        const std::wstring folder = L"C:\\Windows";
        // The two results count differently: a buffer that is too small gets the size needed with
        // the null, 11, while success gives the length without it, 10. A result below `size`
        // therefore means the text was written.
        if (size <= folder.size()) return static_cast<UINT>(folder.size() + 1);
        std::memcpy(buffer, folder.c_str(), (folder.size() + 1) * sizeof(wchar_t));
        return static_cast<UINT>(folder.size());
    }
    BOOL GetVolumePathNameW(LPCWSTR fileName, LPWSTR mountPoint, DWORD length) override {
        // Second step from the Windows folder to its volume: the folder gives "C:\", and
        // `GetVolumeNameForVolumeMountPointW` turns that into the name of the volume mounted
        // there.
        if (std::wstring(fileName) != L"C:\\Windows") return Fail<BOOL>(FALSE, ERROR_FILE_NOT_FOUND);
        return Copy(L"C:\\", mountPoint, length);
    }
    BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mountPoint, LPWSTR volumeName, DWORD length) override {
        for (const Volume& v : volumes)
            for (const std::wstring& mount : v.mounts)
                if (mount == mountPoint) return Copy(v.name, volumeName, length);
        return Fail<BOOL>(FALSE, ERROR_INVALID_PARAMETER);
    }
    DWORD GetLastError() override { return error_; }

private:
    // It lies below the volume handles, so `VolumeOf` does not take it for one, and closing a
    // search with `CloseHandle` fails.
    static inline const HANDLE kFind = reinterpret_cast<HANDLE>(0x1000);
    static HANDLE VolumeHandle(std::size_t i) { return reinterpret_cast<HANDLE>(0x2000 + i); }
    const Volume* VolumeOf(HANDLE handle) const {
        // The subtraction is unsigned, so one comparison covers both ends: null, `kFind` and
        // INVALID_HANDLE_VALUE all become numbers far beyond the vector's size.
        const auto i = reinterpret_cast<std::uintptr_t>(handle) - 0x2000;
        return i < volumes.size() ? &volumes[i] : nullptr;
    }
    template <typename T>
    T Fail(T value, DWORD error) {
        error_ = error;
        return value;
    }
    BOOL Copy(const std::wstring& text, LPWSTR buffer, DWORD length) {
        // Equal lengths are refused too, because the null needs a place: "C:\" wants a buffer of
        // 4.
        if (length <= text.size()) return Fail<BOOL>(FALSE, ERROR_FILENAME_EXCED_RANGE);
        std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        return TRUE;
    }

    std::size_t next_ = 0;
    DWORD error_ = ERROR_SUCCESS;
};

const std::wstring kSystem = L"\\\\?\\Volume{00000000-0000-0000-0000-000000000001}\\";
const std::wstring kRecovery = L"\\\\?\\Volume{00000000-0000-0000-0000-000000000002}\\";
const std::wstring kData = L"\\\\?\\Volume{00000000-0000-0000-0000-000000000003}\\";
const std::wstring kUnmounted = L"\\\\?\\Volume{00000000-0000-0000-0000-000000000004}\\";
const std::wstring kSpanned = L"\\\\?\\Volume{00000000-0000-0000-0000-000000000005}\\";
const std::wstring kFolder = L"\\\\?\\Volume{00000000-0000-0000-0000-000000000006}\\";
const std::wstring kOptical = L"\\\\?\\Volume{00000000-0000-0000-0000-000000000007}\\";
// A mount folder longer than the first buffer the check gives.
const std::wstring kLongFolder = L"C:\\mounted\\" + std::wstring(300, L'x') + L"\\";

// The recovery volume comes first and shares disk 0 with the system volume but has no mount point,
// so a check that stopped at the first volume on the disk would call disk 0 free.
std::vector<Volume> Machine() {
    return {
        {kRecovery, {0}, {}},
        {kSystem, {0}, {L"C:\\"}},
        {kData, {1}, {L"D:\\"}},
        {kUnmounted, {2}, {}},
        {kSpanned, {5, 4}, {L"E:\\"}},
        {kFolder, {6}, {kLongFolder, L"G:\\"}},
        {kOptical, {7}, {L"F:\\"}, false},
    };
}

TEST(DiskVolumes, ADiskIsInUseWhenOneOfItsVolumesIsMounted) {
    struct Case {
        DWORD disk;
        DriveUse use;
        std::string why;
    };
    const Case cases[] = {
        {0, DriveUse::kInUse, "it holds the volume of the Windows folder"},
        {1, DriveUse::kInUse, "it holds the mounted volume D:\\"},
        {2, DriveUse::kFree, ""},   // its one volume has no mount point
        {3, DriveUse::kFree, ""},   // no volume at all
        {4, DriveUse::kInUse, "it holds the mounted volume E:\\"},   // the second of two extents
        {5, DriveUse::kInUse, "it holds the mounted volume E:\\"},
        {6, DriveUse::kInUse, "it holds the mounted volume C:\\mounted\\" + std::string(300, 'x') + "\\"},
        {7, DriveUse::kFree, ""},   // no medium: its volume cannot be opened
    };
    // Each disk gets a new fake, so the counters below speak for that one check, including those
    // that find their answer before the end of the volume list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        FakeVolumes fake;
        fake.volumes = Machine();
        const os::DriveUseCheck check = os::win32::CheckDiskVolumes(fake, c.disk);
        EXPECT_EQ(check.use, c.use);
        EXPECT_EQ(check.why, c.why);
        EXPECT_EQ(fake.openVolumes, 0);
        EXPECT_EQ(fake.openFinds, 0);
    }
}

TEST(DiskVolumes, AVolumeListThatCannotBeReadLeavesItUnknown) {
    FakeVolumes fake;
    fake.volumes = Machine();
    // The volumes are filled in all the same, and disk 3 holds none of them: it would be free if
    // the list could be read, so the result comes from the failure alone.
    fake.listFails = true;
    const os::DriveUseCheck check = os::win32::CheckDiskVolumes(fake, 3);
    EXPECT_EQ(check.use, DriveUse::kUnknown);
    EXPECT_EQ(check.why, "cannot tell whether it is in use: the system's volumes cannot be listed (system error 5)");

    // A system without any volume has none on the disk either.
    FakeVolumes none;
    // Here the first call of the search fails as well, but with ERROR_NO_MORE_FILES, which is an
    // answer and not a failure.
    EXPECT_EQ(os::win32::CheckDiskVolumes(none, 0).use, DriveUse::kFree);
}

}  // namespace
