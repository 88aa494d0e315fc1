#pragma once
// The programs' physical-drive port (the emulated enclosures under BRIDGE_EMULATOR) with a record
// of every command sent, safe to use from the Read Tag worker and the test at once.

#include <cstdint>
#include <mutex>
#include <vector>

#include "tests/unit/common/forwarding_port.h"

namespace tessaro_test {

struct SentCommand {
    std::vector<std::uint8_t> cdb;   // the bytes sent
    std::uint32_t length;
    bool dataIn;
    bool operator==(const SentCommand&) const = default;
};

class RecordingPort final : public test_ports::ForwardingPort {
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

    std::uint32_t IssuePassThrough(os::DeviceHandle drive, os::PassThroughBlock& block,
                                   os::PendingRequest& request) override {
        const auto& r = block.sptd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.push_back({std::vector<std::uint8_t>(r.cdb, r.cdb + r.cdbLength),
                             r.dataTransferLength, r.dataIn == os::kScsiDataIn});
        }
        return ForwardingPort::IssuePassThrough(drive, block, request);
    }

private:
    mutable std::mutex mutex_;
    std::vector<SentCommand> sent_;
};

}  // namespace tessaro_test
