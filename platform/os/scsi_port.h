#pragma once
// The machine's physical drives as SCSI devices: opening drive n, and one pass-through request
// with overlapped completion, in the same steps as the system's own calls, so that the drive set
// above reads as those steps and a test can stand in for the system.
//
// Implementations: win32/ (\\.\PHYSICALDRIVEn, IOCTL_SCSI_PASS_THROUGH_DIRECT), posix/ (Linux:
// /dev/sgN, SG_IO) and emulator/ (the emulated enclosures under BRIDGE_EMULATOR).

#include <cstdint>

#include "platform/os/scsi_pass_through.h"

namespace os {

using DeviceHandle = void*;

// The system's invalid-handle value. A slot holding it or null holds no drive.
inline DeviceHandle InvalidDeviceHandle() { return reinterpret_cast<DeviceHandle>(~std::uintptr_t{0}); }
inline bool IsOpenDeviceHandle(DeviceHandle handle) {
    return handle != nullptr && handle != InvalidDeviceHandle();
}

// System error codes the ports report (Windows' numbers on every system).
inline constexpr std::uint32_t kErrorInvalidHandle = 6;     // ERROR_INVALID_HANDLE
inline constexpr std::uint32_t kErrorNotSupported = 50;     // ERROR_NOT_SUPPORTED
inline constexpr std::uint32_t kErrorIoPending = 997;       // ERROR_IO_PENDING

// One request in flight: its completion event and the system's own record of the request
// (OVERLAPPED on Windows), which must stay where it is until the request has completed.
struct PendingRequest {
    void* event = nullptr;
    alignas(8) unsigned char system[64] = {};
};

class ScsiPort {
public:
    virtual ~ScsiPort() = default;

    // Opens physical drive `number` for reading and writing, sharing both, existing devices only,
    // for overlapped requests. Null or the invalid-handle value when it cannot be opened.
    virtual DeviceHandle OpenDrive(unsigned number) = 0;
    virtual void CloseDrive(DeviceHandle drive) = 0;

    // An unnamed manual-reset event, not signalled, placed in request.event; false when none
    // could be created.
    virtual bool CreateRequestEvent(PendingRequest& request) = 0;
    virtual void ReleaseRequestEvent(PendingRequest& request) = 0;

    // Issues the pass-through with `block` as input and output. 0: carried out at once;
    // kErrorIoPending: accepted, completes later (see AwaitRequest); anything else: the system
    // refused the request with that error code.
    virtual std::uint32_t IssuePassThrough(DeviceHandle drive, PassThroughBlock& block,
                                           PendingRequest& request) = 0;
    // Waits without limit for an accepted request to complete: 0 when it completed successfully,
    // otherwise the error code the completion reports.
    virtual std::uint32_t AwaitRequest(DeviceHandle drive, PendingRequest& request) = 0;
};

// The port the programs use. Each OpenDrive looks at BRIDGE_EMULATOR: when it is set, drive n is
// the n-th attached emulated enclosure in name order; otherwise it is the system's drive n.
// Requests go to whichever port opened the drive.
ScsiPort& PhysicalDrivePort();

// The system's physical drives only.
ScsiPort& SystemScsiPort();
// The emulated enclosures under BRIDGE_EMULATOR only (nothing opens while it is unset).
ScsiPort& EmulatedScsiPort();
// True when BRIDGE_EMULATOR is set and not empty.
bool EmulatorSelected();

}  // namespace os
