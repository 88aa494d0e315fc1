#pragma once
// The machine's physical drives as SCSI devices: opening drive n, and one pass-through request
// with overlapped completion, in the same steps as the system's own calls, so that the drive set
// above reads as those steps and a test can stand in for the system.
//
// Implementations: win32/ (\\.\PHYSICALDRIVEn, IOCTL_SCSI_PASS_THROUGH_DIRECT) and posix/ (Linux:
// /dev/sgN, SG_IO); the emulated enclosures have a port of their own in emulator/.

#include <cstdint>
#include <string>

#include "platform/os/drive_use.h"
#include "platform/os/scsi_pass_through.h"

namespace os {

using DeviceHandle = void*;

// The system's invalid-handle value. A slot holding it or null holds no drive.
inline DeviceHandle InvalidDeviceHandle() { return reinterpret_cast<DeviceHandle>(~std::uintptr_t{0}); }
inline bool IsOpenDeviceHandle(DeviceHandle handle) {
    return handle != nullptr && handle != InvalidDeviceHandle();
}

// System error codes the ports report (Windows' numbers on every system).
inline constexpr std::uint32_t kErrorFileNotFound = 2;        // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t kErrorAccessDenied = 5;        // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t kErrorInvalidHandle = 6;       // ERROR_INVALID_HANDLE
inline constexpr std::uint32_t kErrorGenFailure = 31;         // ERROR_GEN_FAILURE
inline constexpr std::uint32_t kErrorSharingViolation = 32;   // ERROR_SHARING_VIOLATION
// A request longer than the drive's adapter carries in one (TransferLimits), refused unsent.
inline constexpr std::uint32_t kErrorBadLength = 24;          // ERROR_BAD_LENGTH
inline constexpr std::uint32_t kErrorNotSupported = 50;       // ERROR_NOT_SUPPORTED
inline constexpr std::uint32_t kErrorInvalidParameter = 87;   // ERROR_INVALID_PARAMETER
// A request that did not complete in time, as the system reports a pass-through time-out.
inline constexpr std::uint32_t kErrorSemTimeout = 121;        // ERROR_SEM_TIMEOUT
inline constexpr std::uint32_t kErrorIoPending = 997;         // ERROR_IO_PENDING
inline constexpr std::uint32_t kErrorIoDevice = 1117;         // ERROR_IO_DEVICE
inline constexpr std::uint32_t kErrorDeviceNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED

inline constexpr std::uint8_t kScsiStatusGood = 0x00;
inline constexpr std::uint8_t kScsiStatusCheckCondition = 0x02;

// One request in flight: its completion event and room for the port's own note of the request
// (on Windows, which of the port's records carries it), kept until the request has completed.
struct PendingRequest {
    void* event = nullptr;
    alignas(8) unsigned char system[64] = {};
    // Where the system reports the transport apart from the call (Linux: the host adapter's status
    // << 16 | the driver's status), the port notes a failed transport here: the request did not
    // reach the device or its answer did not come back. Windows reports such failures as errors
    // of the call itself, so this stays 0 there.
    std::uint32_t transportStatus = 0;
};

// What became of one request, each layer apart, so that a caller can tell which one failed: the
// system call, the transport to the device, the device's SCSI status with its sense data, and the
// data bytes that actually moved.
struct RequestOutcome {
    std::uint32_t systemError = 0;       // 0, or the error of the call or of its completion
    std::uint32_t transportStatus = 0;   // 0, or the transport's failure (see PendingRequest)
    // The fields below are the device's answer, valid only when both of the above are 0.
    std::uint8_t scsiStatus = kScsiStatusGood;
    std::uint32_t transferred = 0;       // data bytes moved; the residual is the rest of the length
    std::uint8_t senseLength = 0;        // sense bytes kept (only for a status other than GOOD)
    std::uint8_t sense[kSenseLength] = {};

    bool Delivered() const { return systemError == 0 && transportStatus == 0; }
};

// What one request on a drive may carry: at most `maximumTransfer` data bytes, from a buffer whose
// address has none of the bits of `alignmentMask` set (0, 1, 3 or 7 in practice).
struct TransferLimits {
    // What every port has always carried: the drive set's 64 KiB chunk, from any address.
    static constexpr std::uint32_t kDefaultMaximumTransfer = 65536;

    std::uint32_t maximumTransfer = kDefaultMaximumTransfer;
    std::uint32_t alignmentMask = 0;
};

class ScsiPort {
public:
    virtual ~ScsiPort() = default;

    // Opens physical drive `number` for reading and writing, sharing both, existing devices only,
    // for overlapped requests. Null or the invalid-handle value when it cannot be opened.
    virtual DeviceHandle OpenDrive(unsigned number) = 0;
    virtual void CloseDrive(DeviceHandle drive) = 0;
    // Why this thread's last OpenDrive on this port that failed did: kErrorFileNotFound when
    // there is no such drive, kErrorAccessDenied when the system does not let this process open
    // it, another system error otherwise. Only meaningful right after a failed OpenDrive.
    virtual std::uint32_t LastOpenError() const = 0;
    // How the system names drive `number`, for messages ("/dev/sg2", "\\.\PHYSICALDRIVE2").
    virtual std::string DriveName(unsigned number) const = 0;

    // An unnamed manual-reset event, not signalled, placed in request.event; false when none
    // could be created.
    virtual bool CreateRequestEvent(PendingRequest& request) = 0;
    virtual void ReleaseRequestEvent(PendingRequest& request) = 0;

    // Issues the pass-through with `block` as input and output. 0: carried out at once;
    // kErrorIoPending: accepted, completes later (see AwaitRequest); anything else: the system
    // refused the request with that error code. Once the request has completed, the device's
    // answer is in the block and a failed transport in request.transportStatus (see OutcomeOf).
    virtual std::uint32_t IssuePassThrough(DeviceHandle drive, PassThroughBlock& block,
                                           PendingRequest& request) = 0;
    // Waits for an accepted request to complete: 0 when it completed successfully, otherwise the
    // error code the completion reports. A port whose requests may outlast their time-out bounds
    // the wait and then fails the request with kErrorSemTimeout (see win32/drive_io.h).
    virtual std::uint32_t AwaitRequest(DeviceHandle drive, PendingRequest& request) = 0;

    // Whether the system uses drive `number` (a mounted file system, the running system's own
    // disk), asked before a command overwrites part of it (drive_use.h). The system's ports ask the
    // system; the emulated port answers from the enclosure's settings. This default, for ports of
    // drives the system knows nothing of (test ports, disk images), says free and holds nothing.
    virtual DriveUseCheck CheckDriveUse([[maybe_unused]] unsigned number) { return {}; }
    // The limits of requests on an open drive, for a caller that sizes and places its transfers:
    // a longer request may be refused. Ports that cannot ask the system answer the defaults.
    virtual TransferLimits LimitsOf(DeviceHandle drive) const {
        (void)drive;
        return {};
    }
};

// The port the programs use. Which one is a choice of the build, made at link time: the release
// build links the system's drives (drive_port/system_drive_port.cpp); the builds that run against
// emulated enclosures link emulator/emulated_port.cpp, where each OpenDrive looks at
// BRIDGE_EMULATOR: when it is set, drive n is the n-th attached emulated enclosure in name order,
// otherwise the system's drive n.
ScsiPort& PhysicalDrivePort();

// The outcome of a completed request: `systemError` is what IssuePassThrough or AwaitRequest
// returned, the rest is what the port or the system wrote back into `request` and `block` (the
// SCSI status, the data transfer length reduced to the bytes moved, the sense length and bytes).
RequestOutcome OutcomeOf(std::uint32_t systemError, const PendingRequest& request,
                         const PassThroughBlock& block);

// A failed transport (RequestOutcome::transportStatus) in a few words: "timed out" for a device
// that did not answer in time, else the status in hex.
std::string DescribeTransportStatus(std::uint32_t transportStatus);

// Whether a request failed because the device did not answer in time: the time-out error a port
// reports (kErrorSemTimeout), or a transport status that says so (TransportTimedOut).
bool TransportTimedOut(std::uint32_t transportStatus);
inline bool TimedOut(const RequestOutcome& outcome) {
    return outcome.systemError == kErrorSemTimeout ||
           (outcome.systemError == 0 && outcome.transportStatus != 0 && TransportTimedOut(outcome.transportStatus));
}

// The system's physical drives only.
ScsiPort& SystemScsiPort();
// What a user who was refused access to the system's drives can do about it, in a few words.
const char* DriveAccessAdvice();

}  // namespace os
