// The disk test on a Linux disk by each of the ways the kernel takes SCSI commands from a program,
// for the guest benchmark (bench/bridgetool-guest): which way the Linux port should use.
//
//   sg_paths_bench WAY DEVICE SIZE_MB SEED
//
//   port         the system port, as bridgetool and the programs run it: two commands in flight,
//                the data transfers through SG_IO on the disk's block device node by the drive's
//                worker thread, the rest on the sg driver's asynchronous interface; DEVICE /dev/sgN
//   port-1       the same, one command in flight
//   sg-async     every command on the sg driver's asynchronous interface (/dev/sgN), two in flight
//   sg-io        one SG_IO call a command on the sg character device (/dev/sgN), the command
//                carried out within the call
//   block-io     one SG_IO call a command on the disk's block device node (/dev/sdX), where the
//                block layer's pass-through maps the caller's buffer for the device
//
// The same disk test (CDiskTest, the area from last LBA - blocks - 100 on, 64 KiB commands) in
// each; prints one line: "SGPATHS way seconds write-seconds read-seconds PASSED|FAILED", the
// times on the steady clock, the phases' as the test measures its commands. It writes the disk.

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/drive_set.h"
#include "disktest/disk_check.h"
#include "platform/os/posix/sg_drive.h"
#include "platform/os/posix/sg_io.h"
#include "platform/os/scsi_port.h"

namespace {

// Drive 0 is the device node given; each request is one SG_IO call, complete when it returns.
class SgIoPort final : public os::ScsiPort {
public:
    explicit SgIoPort(std::string path) : m_path(std::move(path)) {}

    os::DeviceHandle OpenDrive(unsigned number) override {
        if (number != 0) {
            m_openError = os::kErrorFileNotFound;
            return nullptr;
        }
        const int fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            m_openError = os::posix::SystemErrorOf(errno);
            return nullptr;
        }
        return reinterpret_cast<os::DeviceHandle>(static_cast<std::intptr_t>(fd) + 1);
    }
    void CloseDrive(os::DeviceHandle drive) override {
        if (os::IsOpenDeviceHandle(drive)) ::close(Descriptor(drive));
    }
    std::uint32_t LastOpenError() const override { return m_openError; }
    std::string DriveName(unsigned) const override { return m_path; }
    bool CreateRequestEvent(os::PendingRequest& request) override {
        request.event = this;
        return true;
    }
    void ReleaseRequestEvent(os::PendingRequest& request) override { request.event = nullptr; }
    std::uint32_t IssuePassThrough(os::DeviceHandle drive, os::PassThroughBlock& block,
                                   os::PendingRequest& request) override {
        sg_io_hdr_t header = os::posix::MakeSgIoHeader(block);
        if (::ioctl(Descriptor(drive), SG_IO, &header) < 0) return os::posix::SystemErrorOf(errno);
        request.transportStatus = os::posix::FinishSgIo(header, block);
        return 0;
    }
    std::uint32_t AwaitRequest(os::DeviceHandle, os::PendingRequest&) override { return 0; }

private:
    static int Descriptor(os::DeviceHandle drive) {
        return static_cast<int>(reinterpret_cast<std::intptr_t>(drive) - 1);
    }

    std::string m_path;
    std::uint32_t m_openError = 0;
};

// Drive 0 is the sg device given, every command on the sg driver's asynchronous interface.
class SgAsyncPort final : public os::ScsiPort {
public:
    explicit SgAsyncPort(std::string path) : m_path(std::move(path)) {}

    // Set up as the system port sets its drives up, without a block device node.
    os::DeviceHandle OpenDrive(unsigned number) override {
        if (number != 0) {
            m_openError = os::kErrorFileNotFound;
            return nullptr;
        }
        return os::posix::OpenSgDrive(m_path, std::string(), m_openError);
    }
    void CloseDrive(os::DeviceHandle drive) override {
        if (os::IsOpenDeviceHandle(drive)) delete static_cast<os::posix::SgDrive*>(drive);
    }
    std::uint32_t LastOpenError() const override { return m_openError; }
    std::string DriveName(unsigned) const override { return m_path; }
    bool CreateRequestEvent(os::PendingRequest& request) override { return os::posix::SgDrive::CreateRequest(request); }
    void ReleaseRequestEvent(os::PendingRequest& request) override { os::posix::SgDrive::ReleaseRequest(request); }
    std::uint32_t IssuePassThrough(os::DeviceHandle drive, os::PassThroughBlock& block,
                                   os::PendingRequest& request) override {
        return static_cast<os::posix::SgDrive*>(drive)->Issue(block, request);
    }
    std::uint32_t AwaitRequest(os::DeviceHandle drive, os::PendingRequest& request) override {
        return static_cast<os::posix::SgDrive*>(drive)->Await(request);
    }

private:
    std::string m_path;
    std::uint32_t m_openError = 0;
};

int Usage() {
    std::fprintf(stderr, "usage: sg_paths_bench port|port-1|sg-async|sg-io|block-io DEVICE SIZE_MB SEED\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return Usage();
    const std::string way = argv[1], device = argv[2];
    const int sizeMb = std::atoi(argv[3]);
    const std::uint64_t seed = std::strtoull(argv[4], nullptr, 10);

    SgIoPort byCall(device);
    SgAsyncPort sgAsync(device);
    os::ScsiPort* port = nullptr;
    unsigned number = 0;
    if (way == "port" || way == "port-1") {
        const std::string prefix = "/dev/sg";
        if (device.compare(0, prefix.size(), prefix) != 0) return Usage();
        number = static_cast<unsigned>(std::atoi(device.c_str() + prefix.size()));
        port = &os::SystemScsiPort();
    } else if (way == "sg-async") {
        port = &sgAsync;
    } else if (way == "sg-io" || way == "block-io") {
        port = &byCall;
    } else {
        return Usage();
    }
    CBridgeDriveSet set(*port);
    if (set.OpenDrive(number) < 0) {
        std::fprintf(stderr, "sg_paths_bench: %s cannot be opened (system error %u)\n", device.c_str(),
                     set.LastOpenError());
        return 3;
    }
    CDiskTest test(set);
    test.SetCommandsInFlight(way == "port" || way == "sg-async" ? 2 : 1);
    const DriveCapacity capacity = test.ReadCapacity();
    if (!capacity.Usable()) {
        std::fprintf(stderr, "sg_paths_bench: %s: no usable capacity\n", device.c_str());
        return 3;
    }
    CTestPattern pattern(seed);
    const auto start = std::chrono::steady_clock::now();
    const DiskTestResult result = test.Run(capacity, sizeMb, pattern);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("SGPATHS %s %.3f %.3f %.3f %s\n", way.c_str(), seconds,
                static_cast<double>(result.writeMicroseconds) / 1e6,
                static_cast<double>(result.readMicroseconds) / 1e6, result.Passed() ? "PASSED" : "FAILED");
    return result.Passed() ? 0 : 1;
}
