// The system's physical drives: \\.\PHYSICALDRIVEn and IOCTL_SCSI_PASS_THROUGH_DIRECT with
// overlapped completion.

#include <windows.h>

#include <cstdio>
#include <new>
#include <string>

#include "platform/os/scsi_port.h"

namespace os {
namespace {

static_assert(sizeof(OVERLAPPED) <= sizeof(PendingRequest::system));
static_assert(alignof(OVERLAPPED) <= alignof(PendingRequest));
static_assert(sizeof(PassThroughBlock) == kPassThroughBlockSize);

OVERLAPPED* OverlappedOf(PendingRequest& request) {
    return reinterpret_cast<OVERLAPPED*>(request.system);
}

thread_local std::uint32_t t_lastOpenError = 0;

class Win32Port final : public ScsiPort {
public:
    DeviceHandle OpenDrive(unsigned number) override {
        const std::wstring path = L"\\\\.\\PHYSICALDRIVE" + std::to_wstring(number);
        const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_OVERLAPPED, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return handle;
        const DWORD error = ::GetLastError();
        t_lastOpenError = error == ERROR_SUCCESS ? static_cast<std::uint32_t>(ERROR_GEN_FAILURE) : error;
        return nullptr;
    }

    std::uint32_t LastOpenError() const override {
        // A missing drive number reads as a path that does not exist.
        return t_lastOpenError == ERROR_PATH_NOT_FOUND ? kErrorFileNotFound : t_lastOpenError;
    }

    std::string DriveName(unsigned number) const override {
        return "\\\\.\\PHYSICALDRIVE" + std::to_string(number);
    }

    void CloseDrive(DeviceHandle drive) override {
        if (IsOpenDeviceHandle(drive)) ::CloseHandle(drive);
    }

    bool CreateRequestEvent(PendingRequest& request) override {
        request.event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return request.event != nullptr;
    }

    void ReleaseRequestEvent(PendingRequest& request) override {
        if (request.event != nullptr) ::CloseHandle(request.event);
        request.event = nullptr;
    }

    std::uint32_t IssuePassThrough(DeviceHandle drive, PassThroughBlock& block, PendingRequest& request) override {
        OVERLAPPED* overlapped = new (request.system) OVERLAPPED{};
        overlapped->hEvent = request.event;
        DWORD returned = 0;
        if (::DeviceIoControl(drive, kIoctlScsiPassThroughDirect, &block, sizeof block, &block, sizeof block,
                              &returned, overlapped))
            return 0;
        const DWORD error = ::GetLastError();
        // A failure that reports no error still is a failure.
        return error == ERROR_SUCCESS ? static_cast<std::uint32_t>(ERROR_GEN_FAILURE) : error;
    }

    std::uint32_t AwaitRequest(DeviceHandle drive, PendingRequest& request) override {
        DWORD transferred = 0;
        if (::GetOverlappedResult(drive, OverlappedOf(request), &transferred, TRUE)) return 0;
        const DWORD error = ::GetLastError();
        return error == ERROR_SUCCESS ? static_cast<std::uint32_t>(ERROR_GEN_FAILURE) : error;
    }

    DriveUseCheck CheckDriveUse(unsigned number) override { return CheckSystemDriveUse(number); }
};

}  // namespace

// Windows reports a failed transport as an error of the call itself.
std::string DescribeTransportStatus(std::uint32_t transportStatus) {
    char text[32];
    std::snprintf(text, sizeof text, "transport status 0x%08X", static_cast<unsigned>(transportStatus));
    return text;
}

const char* DriveAccessAdvice() { return "run it as an administrator"; }

ScsiPort& SystemScsiPort() {
    static Win32Port* const port = new Win32Port;
    return *port;
}

}  // namespace os
