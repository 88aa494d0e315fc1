#pragma once
// A port that passes every step on to the programs' physical-drive port (the emulated enclosures
// under BRIDGE_EMULATOR). Tests derive from it to watch or change the requests on their way.

#include <cstdint>
#include <string>

#include "platform/os/scsi_port.h"

namespace test_ports {

class ForwardingPort : public os::ScsiPort {
public:
    os::DeviceHandle OpenDrive(unsigned number) override { return Inner().OpenDrive(number); }
    void CloseDrive(os::DeviceHandle drive) override { Inner().CloseDrive(drive); }
    std::uint32_t LastOpenError() const override { return Inner().LastOpenError(); }
    std::string DriveName(unsigned number) const override { return Inner().DriveName(number); }
    bool CreateRequestEvent(os::PendingRequest& request) override {
        return Inner().CreateRequestEvent(request);
    }
    void ReleaseRequestEvent(os::PendingRequest& request) override {
        Inner().ReleaseRequestEvent(request);
    }
    std::uint32_t IssuePassThrough(os::DeviceHandle drive, os::PassThroughBlock& block,
                                   os::PendingRequest& request) override {
        return Inner().IssuePassThrough(drive, block, request);
    }
    std::uint32_t AwaitRequest(os::DeviceHandle drive, os::PendingRequest& request) override {
        return Inner().AwaitRequest(drive, request);
    }
    os::DriveUseCheck CheckDriveUse(unsigned number) override { return Inner().CheckDriveUse(number); }
    os::TransferLimits LimitsOf(os::DeviceHandle drive) const override { return Inner().LimitsOf(drive); }

protected:
    static os::ScsiPort& Inner() { return os::PhysicalDrivePort(); }
};

}  // namespace test_ports
