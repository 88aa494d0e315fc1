#pragma once
// The system calls the Windows physical-drive port makes on a drive, one to one, so that a test
// can stand in for a driver that behaves as Windows documents where Wine does not (an adapter that
// refuses unaligned buffers, a request that never completes).

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/os/scsi_port.h"

namespace os::win32 {

class DriveIo {
public:
    virtual ~DriveIo() = default;
    // CreateFileW of the path for reading and writing, sharing both, existing devices only,
    // overlapped. INVALID_HANDLE_VALUE with `error` set when it fails.
    virtual HANDLE Open(const wchar_t* path, DWORD& error) = 0;
    virtual void Close(HANDLE device) = 0;
    // DeviceIoControl with an OVERLAPPED: 0 when it completed at once, ERROR_IO_PENDING when it
    // completes later (the driver signals overlapped->hEvent), any other error when refused.
    virtual DWORD Control(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                          OVERLAPPED* overlapped) = 0;
    // WaitForSingleObject: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
    virtual DWORD Wait(HANDLE event, DWORD milliseconds) = 0;
    // GetOverlappedResult without waiting: 0 when the request completed successfully,
    // ERROR_IO_INCOMPLETE while it has not completed, else the error it completed with.
    virtual DWORD Result(HANDLE device, OVERLAPPED* overlapped, DWORD& transferred) = 0;
    // CancelIoEx of one request: 0, or the error (ERROR_NOT_FOUND: nothing left to cancel).
    virtual DWORD Cancel(HANDLE device, OVERLAPPED* overlapped) = 0;
};

// The system's own calls.
DriveIo& SystemDriveIo();

// How long the port waits for a request. Each pass-through carries a time-out of its own
// (kPassThroughTimeoutSeconds) after which the driver is to end it; the port waits somewhat
// longer than that, so that a driver that does end it in time is never cut short. Then it asks
// for the request to be cancelled and waits once more; a request that does not complete even then
// is abandoned (see MakeDrivePort).
struct RequestTimeLimits {
    DWORD completionMs = 3 * kPassThroughTimeoutSeconds * 1000;
    DWORD cancellationMs = 2000;
};

// What the port has had to leave to drivers that never completed a request, for tests.
struct AbandonedMemory {
    const void* overlapped;
    const void* block;
    const void* data;
};

// The physical-drive port on `io`.
//
// Once per opened drive it asks the drive's adapter (IOCTL_STORAGE_QUERY_PROPERTY,
// StorageAdapterProperty) for the most bytes one request may carry and the alignment its data
// buffer needs (LimitsOf). A longer request is refused unsent with kErrorBadLength.
//
// The driver is never handed the caller's memory. Every request goes out in a record the port
// owns: its own OVERLAPPED, its own copy of the pass-through block and its own page-aligned data
// buffer (which meets any adapter's alignment), with the data copied in before and out after. A
// request that completes neither in time nor after cancellation leaves that record to the driver
// for good (never freed, never reused: the driver may still write it); the request fails with
// kErrorSemTimeout, the drive's handle is closed and every later request on it fails the same way
// until the caller closes the drive and opens it again. The copies cost a few microseconds per
// 64 KiB against the hundreds a USB command takes.
std::unique_ptr<ScsiPort> MakeDrivePort(DriveIo& io, RequestTimeLimits limits = {});

// The records a port made by MakeDrivePort has abandoned so far, oldest first.
std::vector<AbandonedMemory> AbandonedRequests(const ScsiPort& port);

}  // namespace os::win32
