#pragma once
// The programs' physical-drive port (the emulated enclosures under BRIDGE_EMULATOR) with a record
// of every command sent, safe to use from the Read Tag worker and the test at once.

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/os/scsi_port.h"

namespace tessaro_test {

struct SentCommand {
    std::vector<std::uint8_t> cdb;   // the bytes sent
    std::uint32_t length;
    bool dataIn;
    bool operator==(const SentCommand&) const = default;
};

class RecordingPort final : public os::ScsiPort {
public:
    std::vector<SentCommand> Sent() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    int CountOf(std::uint8_t opcode) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const SentCommand& c : sent_) n += !c.cdb.empty() && c.cdb[0] == opcode ? 1 : 0;
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.clear();
    }

    os::DeviceHandle OpenDrive(unsigned number) override { return Inner().OpenDrive(number); }
    void CloseDrive(os::DeviceHandle drive) override { Inner().CloseDrive(drive); }
    bool CreateRequestEvent(os::PendingRequest& request) override {
        return Inner().CreateRequestEvent(request);
    }
    void ReleaseRequestEvent(os::PendingRequest& request) override {
        Inner().ReleaseRequestEvent(request);
    }
    std::uint32_t IssuePassThrough(os::DeviceHandle drive, os::PassThroughBlock& block,
                                   os::PendingRequest& request) override {
        const auto& r = block.sptd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.push_back({std::vector<std::uint8_t>(r.cdb, r.cdb + r.cdbLength),
                             r.dataTransferLength, r.dataIn == os::kScsiDataIn});
        }
        return Inner().IssuePassThrough(drive, block, request);
    }
    std::uint32_t AwaitRequest(os::DeviceHandle drive, os::PendingRequest& request) override {
        return Inner().AwaitRequest(drive, request);
    }

private:
    static os::ScsiPort& Inner() { return os::PhysicalDrivePort(); }

    mutable std::mutex mutex_;
    std::vector<SentCommand> sent_;
};

}  // namespace tessaro_test
