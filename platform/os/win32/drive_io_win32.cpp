// The system's own calls behind the physical-drive port.
#include "platform/os/win32/drive_io.h"

namespace os::win32 {
namespace {

// A failure that reports no error still is a failure.
DWORD ErrorOfFailedCall() {
    const DWORD error = ::GetLastError();
    return error == ERROR_SUCCESS ? static_cast<DWORD>(ERROR_GEN_FAILURE) : error;
}

// Folds the Win32 pair of a BOOL and a last error into one value in which 0 means success, so a
// failure must never come back as 0; ErrorOfFailedCall sees to that.
class SystemIo final : public DriveIo {
public:
    HANDLE Open(const wchar_t* path, DWORD& error) override {
        const HANDLE handle = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        error = handle == INVALID_HANDLE_VALUE ? ErrorOfFailedCall() : 0;
        return handle;
    }

    void Close(HANDLE device) override { ::CloseHandle(device); }

    DWORD Control(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                  OVERLAPPED* overlapped) override {
        DWORD returned = 0;
        // A request still under way also returns FALSE here and comes out as ERROR_IO_PENDING; its
        // buffers and OVERLAPPED must then outlive this call.
        if (::DeviceIoControl(device, code, in, inSize, out, outSize, &returned, overlapped)) return 0;
        return ErrorOfFailedCall();
    }

    DWORD Wait(HANDLE event, DWORD milliseconds) override { return ::WaitForSingleObject(event, milliseconds); }

    DWORD Result(HANDLE device, OVERLAPPED* overlapped, DWORD& transferred) override {
        if (::GetOverlappedResult(device, overlapped, &transferred, FALSE)) return 0;
        return ErrorOfFailedCall();
    }

    DWORD Cancel(HANDLE device, OVERLAPPED* overlapped) override {
        // Success means only that cancellation was asked for. The request still has to complete,
        // as Wait and Result show, before its memory can be reused.
        if (::CancelIoEx(device, overlapped)) return 0;
        return ErrorOfFailedCall();
    }
};

}  // namespace

DriveIo& SystemDriveIo() {
    // Allocated once and never destroyed, so a port that closes its drive during static
    // destruction can still call it.
    static SystemIo* const io = new SystemIo;
    return *io;
}

}  // namespace os::win32
