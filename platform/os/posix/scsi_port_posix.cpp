// The system's physical drives on Linux: drive n is the SCSI generic device /dev/sg<n>. A
// pass-through request goes through the sg driver's asynchronous interface: write() hands the
// request to the device and returns, read() takes a completion back, so the caller can work while
// the device does. Each completion names its request; one read while waiting for one request may
// bring another's answer, which is kept with that request until it is waited for.

#include "platform/os/scsi_port.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#if defined(__linux__)
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>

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

#if defined(__linux__)
// Drive handles carry the descriptor plus one, so that descriptor 0 is not a null handle.
int DescriptorOf(DeviceHandle drive) { return static_cast<int>(reinterpret_cast<std::intptr_t>(drive) - 1); }
#endif

thread_local std::uint32_t t_lastOpenError = 0;

class PosixPort final : public ScsiPort {
public:
    DeviceHandle OpenDrive([[maybe_unused]] unsigned number) override {
#if defined(__linux__)
        const std::string path = "/dev/sg" + std::to_string(number);
        // Without blocking: a read finds a completion or none, the wait is poll's.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            t_lastOpenError = posix::SystemErrorOf(errno);
            return nullptr;
        }
        // sg moves each request's data through a reserve buffer of 32 KiB unless told otherwise,
        // and gathers fresh pages for every larger request: one as large as a chunk saves that.
        int reserve = 65536;
        ::ioctl(fd, SG_SET_RESERVED_SIZE, &reserve);
        return reinterpret_cast<DeviceHandle>(static_cast<std::intptr_t>(fd) + 1);
#else
        t_lastOpenError = kErrorNotSupported;
        return nullptr;
#endif
    }

    std::uint32_t LastOpenError() const override { return t_lastOpenError; }
    std::string DriveName(unsigned number) const override { return "/dev/sg" + std::to_string(number); }

    void CloseDrive([[maybe_unused]] DeviceHandle drive) override {
#if defined(__linux__)
        if (!IsOpenDeviceHandle(drive)) return;
        const int fd = DescriptorOf(drive);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_abandoned.erase(fd);
        }
        ::close(fd);
#endif
    }

    // The event is the request's record on the asynchronous interface.
    bool CreateRequestEvent([[maybe_unused]] PendingRequest& request) override {
#if defined(__linux__)
        request.event = new (std::nothrow) posix::SgRequest;
        return request.event != nullptr;
#else
        return false;
#endif
    }

    void ReleaseRequestEvent(PendingRequest& request) override {
#if defined(__linux__)
        delete static_cast<posix::SgRequest*>(request.event);
#endif
        request.event = nullptr;
    }

    std::uint32_t IssuePassThrough([[maybe_unused]] DeviceHandle drive, [[maybe_unused]] PassThroughBlock& block,
                                   [[maybe_unused]] PendingRequest& request) override {
        if (!IsOpenDeviceHandle(drive)) return kErrorInvalidHandle;
#if defined(__linux__)
        if (request.event == nullptr) return kErrorInvalidParameter;
        const int fd = DescriptorOf(drive);
        if (Abandoned(fd)) return kErrorSemTimeout;
        auto& sg = *static_cast<posix::SgRequest*>(request.event);
        const sg_io_hdr_t header = posix::MakeSgAsyncHeader(block, sg, m_nextPackId.fetch_add(1) & 0x7FFFFFFF);
        for (;;) {
            const ssize_t written = ::write(fd, &header, sizeof header);
            if (written == static_cast<ssize_t>(sizeof header)) return kErrorIoPending;
            if (written < 0 && errno == EINTR) continue;
            return posix::SystemErrorOf(written < 0 && errno != 0 ? errno : EIO);
        }
#else
        return kErrorNotSupported;
#endif
    }

    // Reads completions until this request's has come, each into the request it names. A request
    // that has not completed by its own time-out and a margin (the kernel gives a timed-out command
    // up itself, after aborting it) fails as a timed-out transport; the kernel may still hold it and
    // write its answer into the block, so the drive takes no further request until it is closed,
    // and a request still in flight beside it fails the same way. A wait that fails in the system
    // call leaves the drive so too.
    std::uint32_t AwaitRequest([[maybe_unused]] DeviceHandle drive, PendingRequest& request) override {
#if defined(__linux__)
        if (!IsOpenDeviceHandle(drive)) return kErrorInvalidHandle;
        if (request.event == nullptr) return kErrorInvalidParameter;
        const int fd = DescriptorOf(drive);
        auto& sg = *static_cast<posix::SgRequest*>(request.event);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(std::uint64_t{sg.header.timeout} + posix::kAnswerMarginMs);
        while (!sg.answered) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            // Once a request on the drive has been given up, no completion is read from it any
            // more (one might name that request, whose record is gone): the others fail alike.
            if (left.count() <= 0 || Abandoned(fd)) {
                Abandon(fd);
                request.transportStatus = posix::kTransportTimedOut;
                return 0;
            }
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno != EINTR) return GiveUp(fd, posix::SystemErrorOf(errno));
            if (polled <= 0) continue;
            sg_io_hdr_t completed{};
            const ssize_t got = ::read(fd, &completed, sizeof completed);
            if (got < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN) return GiveUp(fd, posix::SystemErrorOf(errno));
                // Nothing to read although the device said so: it is going away.
                if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return GiveUp(fd, kErrorDeviceNotConnected);
                continue;
            }
            if (got == 0) return GiveUp(fd, kErrorDeviceNotConnected);
            if (got == static_cast<ssize_t>(sizeof completed)) posix::TakeCompletion(completed);
        }
        request.transportStatus = posix::FinishSgIo(sg.header, *sg.block);
        return 0;
#else
        return kErrorNotSupported;
#endif
    }

    DriveUseCheck CheckDriveUse(unsigned number) override { return CheckSystemDriveUse(number); }

private:
    bool Abandoned([[maybe_unused]] int fd) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_abandoned.count(fd) != 0;
    }
    void Abandon(int fd) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_abandoned.insert(fd);
    }
    // A wait that ends in an error gives its request up as a time-out does.
    std::uint32_t GiveUp(int fd, std::uint32_t error) {
        Abandon(fd);
        return error;
    }

    std::mutex m_lock;
    std::set<int> m_abandoned;   // open drives with a request the kernel may still answer
    std::atomic<int> m_nextPackId{1};
};

}  // namespace

// The kernel's host status in bits 16-23 and the driver's status in bits 0-7 (see FinishSgIo).
std::string DescribeTransportStatus(std::uint32_t transportStatus) {
    constexpr std::uint32_t kHostNoConnect = 0x01, kHostTimeOut = 0x03;   // DID_NO_CONNECT, DID_TIME_OUT
    constexpr std::uint32_t kDriverTimeOut = 0x06;                        // DRIVER_TIMEOUT
    const std::uint32_t host = (transportStatus >> 16) & 0xFF;
    if (host == kHostTimeOut || (host == 0 && (transportStatus & 0x0F) == kDriverTimeOut)) return "timed out";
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
