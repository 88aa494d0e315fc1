#pragma once
// The programs' physical-drive port with drives the system will not let this process open (access
// denied), as for a program that does not run as an administrator.

#include <cstdint>
#include <set>

#include "tests/unit/common/forwarding_port.h"

namespace test_ports {

class DenyingPort final : public ForwardingPort {
public:
    std::set<unsigned> denied;   // drive numbers

    os::DeviceHandle OpenDrive(unsigned number) override {
        lastDenied_ = denied.count(number) != 0;
        return lastDenied_ ? nullptr : ForwardingPort::OpenDrive(number);
    }
    std::uint32_t LastOpenError() const override {
        return lastDenied_ ? os::kErrorAccessDenied : ForwardingPort::LastOpenError();
    }

private:
    bool lastDenied_ = false;
};

}  // namespace test_ports
