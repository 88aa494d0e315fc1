// The system's physical drives on Linux: drive n is the SCSI generic device /dev/sg<n>, its data
// transfers going through the disk's block device node where it has one (sg_drive.h). Requests
// complete later: the caller can work while the device does.

#include "platform/os/scsi_port.h"

#include <cstdio>
#include <string>

#if defined(__linux__)
#include <cerrno>

#include "platform/os/posix/sg_drive.h"
#include "platform/os/posix/sg_io.h"
#endif

namespace os {

#if defined(__linux__)
namespace posix {

sg_io_hdr_t MakeSgIoHeader(PassThroughBlock& block) {
    auto& r = block.sptd;
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    if (r.dataTransferLength == 0)
        h.dxfer_direction = SG_DXFER_NONE;
    else
        h.dxfer_direction = r.dataIn == kScsiDataIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    h.cmd_len = r.cdbLength;
    h.mx_sb_len = r.senseInfoLength;
    h.dxfer_len = r.dataTransferLength;
    h.dxferp = DataBufferOf(block);
    h.cmdp = r.cdb;
    h.sbp = block.sense;
    h.timeout = r.timeOutValue * 1000u;
    // The device then reads and writes the caller's buffer itself, where the system allows it
    // (the sg driver's allow_dio); elsewhere the kernel copies through its own buffer, as without.
    h.flags = SG_FLAG_DIRECT_IO;
    return h;
}

std::uint32_t SystemErrorOf(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return kErrorAccessDenied;
    case EBUSY:
        return kErrorSharingViolation;
    case EINVAL:
        return kErrorInvalidParameter;
    case EBADF:
        return kErrorInvalidHandle;
    case EIO:
        return kErrorIoDevice;
    default:
        return kErrorGenFailure;
    }
}

std::uint32_t FinishSgIo(const sg_io_hdr_t& h, PassThroughBlock& block) {
    constexpr unsigned kDriverStatusMask = 0x0F;   // the driver status without its suggestion bits
    constexpr unsigned kDriverSense = 0x08;        // DRIVER_SENSE: sense data came back, not an error
    const unsigned driver = h.driver_status & kDriverStatusMask;
    if (h.host_status != 0 || (driver != 0 && driver != kDriverSense))
        return (std::uint32_t{h.host_status} << 16) | h.driver_status;
    auto& r = block.sptd;
    // masked_status is the same status shifted right by one, as older drivers report it alone.
    r.scsiStatus = h.status != 0 ? h.status : static_cast<std::uint8_t>(h.masked_status << 1);
    r.senseInfoLength = h.sb_len_wr;
    const int moved = static_cast<int>(h.dxfer_len) - h.resid;
    r.dataTransferLength = moved > 0 ? static_cast<std::uint32_t>(moved) : 0u;
    return 0;
}

sg_io_hdr_t MakeSgAsyncHeader(PassThroughBlock& block, SgRequest& request, int packId) {
    sg_io_hdr_t h = MakeSgIoHeader(block);
    h.flags &= ~unsigned{SG_FLAG_DIRECT_IO};
    h.pack_id = packId;
    h.usr_ptr = &request;
    request.header = h;
    request.block = &block;
    request.answered = false;
    return h;
}

SgRequest* TakeCompletion(const sg_io_hdr_t& completed) {
    if (completed.interface_id != 'S' || completed.usr_ptr == nullptr) return nullptr;
    auto* request = static_cast<SgRequest*>(completed.usr_ptr);
    sg_io_hdr_t& h = request->header;
    h.status = completed.status;
    h.masked_status = completed.masked_status;
    h.msg_status = completed.msg_status;
    h.sb_len_wr = completed.sb_len_wr;
    h.host_status = completed.host_status;
    h.driver_status = completed.driver_status;
    h.resid = completed.resid;
    h.duration = completed.duration;
    h.info = completed.info;
    request->answered = true;
    return request;
}

}  // namespace posix
#endif

namespace {

thread_local std::uint32_t t_lastOpenError = 0;

#if defined(__linux__)
posix::SgDrive& DriveOf(DeviceHandle drive) { return *static_cast<posix::SgDrive*>(drive); }
#endif

class PosixPort final : public ScsiPort {
public:
    DeviceHandle OpenDrive([[maybe_unused]] unsigned number) override {
#if defined(__linux__)
        // The data transfers go through the disk's block device node where it has one.
        return posix::OpenSgDrive(DriveName(number), posix::BlockNodeOf("/sys", number), t_lastOpenError);
#else
        t_lastOpenError = kErrorNotSupported;
        return nullptr;
#endif
    }

    std::uint32_t LastOpenError() const override { return t_lastOpenError; }
    std::string DriveName(unsigned number) const override { return "/dev/sg" + std::to_string(number); }

    void CloseDrive([[maybe_unused]] DeviceHandle drive) override {
#if defined(__linux__)
        if (IsOpenDeviceHandle(drive)) delete &DriveOf(drive);
#endif
    }

    // The event is the request's record.
    bool CreateRequestEvent([[maybe_unused]] PendingRequest& request) override {
#if defined(__linux__)
        return posix::SgDrive::CreateRequest(request);
#else
        return false;
#endif
    }

    void ReleaseRequestEvent(PendingRequest& request) override {
#if defined(__linux__)
        posix::SgDrive::ReleaseRequest(request);
#endif
        request.event = nullptr;
    }

    std::uint32_t IssuePassThrough([[maybe_unused]] DeviceHandle drive, [[maybe_unused]] PassThroughBlock& block,
                                   [[maybe_unused]] PendingRequest& request) override {
        if (!IsOpenDeviceHandle(drive)) return kErrorInvalidHandle;
#if defined(__linux__)
        return DriveOf(drive).Issue(block, request);
#else
        return kErrorNotSupported;
#endif
    }

    std::uint32_t AwaitRequest([[maybe_unused]] DeviceHandle drive, [[maybe_unused]] PendingRequest& request) override {
        if (!IsOpenDeviceHandle(drive)) return kErrorInvalidHandle;
#if defined(__linux__)
        return DriveOf(drive).Await(request);
#else
        return kErrorNotSupported;
#endif
    }

    DriveUseCheck CheckDriveUse(unsigned number) override { return CheckSystemDriveUse(number); }
};

}  // namespace

// The kernel's host status in bits 16-23 and the driver's status in bits 0-7 (see FinishSgIo).
bool TransportTimedOut(std::uint32_t transportStatus) {
    constexpr std::uint32_t kHostTimeOut = 0x03;     // DID_TIME_OUT
    constexpr std::uint32_t kDriverTimeOut = 0x06;   // DRIVER_TIMEOUT
    const std::uint32_t host = (transportStatus >> 16) & 0xFF;
    return host == kHostTimeOut || (host == 0 && (transportStatus & 0x0F) == kDriverTimeOut);
}

std::string DescribeTransportStatus(std::uint32_t transportStatus) {
    constexpr std::uint32_t kHostNoConnect = 0x01;   // DID_NO_CONNECT
    const std::uint32_t host = (transportStatus >> 16) & 0xFF;
    if (TransportTimedOut(transportStatus)) return "timed out";
    if (host == kHostNoConnect) return "no connection";
    char text[48];
    std::snprintf(text, sizeof text, "host status 0x%02X, driver status 0x%02X", static_cast<unsigned>(host),
                  static_cast<unsigned>(transportStatus & 0xFF));
    return text;
}

const char* DriveAccessAdvice() { return "run it as root or as a member of the disk group"; }

ScsiPort& SystemScsiPort() {
    static PosixPort* const port = new PosixPort;
    return *port;
}

}  // namespace os
