#pragma once
// The disk test against emulated enclosures: the programs' physical-drive port with a record of
// every command, one fault chosen for one READ(10) or WRITE(10), and a steady clock that each
// transfer moves on by a set time.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bridge/drive_set.h"
#include "emulator/disk_image.h"
#include "emulator/file.h"
#include "emulator/testing/temp_root.h"
#include "platform/os/scsi_port.h"
#include "platform/os/steady_clock.h"
#include "tests/unit/common/forwarding_port.h"

namespace disk_test {

class FakeSteadyClock final : public os::SteadyClock {
public:
    std::uint64_t now = 5'000'000;
    std::uint64_t NowUs() override { return now; }
};

struct SentCommand {
    std::vector<std::uint8_t> cdb;
    std::uint32_t length = 0;
    bool dataIn = false;
    std::uintptr_t address = 0;   // of the data buffer

    std::uint8_t Opcode() const { return cdb.empty() ? 0 : cdb[0]; }
    // READ/WRITE (10) or (16).
    std::uint64_t Lba() const { return cdb.size() == 16 ? Be(2, 8) : Be(2, 4); }
    std::uint64_t Blocks() const { return cdb.size() == 16 ? Be(10, 4) : Be(7, 2); }

private:
    std::uint64_t Be(std::size_t at, std::size_t bytes) const {
        std::uint64_t value = 0;
        for (std::size_t i = at; i < at + bytes; ++i) value = (value << 8) | cdb[i];
        return value;
    }
};

inline constexpr std::uint8_t kRead10 = 0x28;
inline constexpr std::uint8_t kWrite10 = 0x2A;
inline constexpr std::uint8_t kRead16 = 0x88;
inline constexpr std::uint8_t kWrite16 = 0x8A;
inline bool IsWrite(std::uint8_t opcode) { return opcode == kWrite10 || opcode == kWrite16; }
inline bool IsRead(std::uint8_t opcode) { return opcode == kRead10 || opcode == kRead16; }

// What happens to the n-th READ(10) or WRITE(10) (counted from 0 per opcode).
struct PortFault {
    enum Kind {
        kRefuse,    // the system refuses it (ERROR_GEN_FAILURE); nothing reaches the disk
        kNoData,    // reported carried out, but no data moved either way
        kFlipBits,  // carried out, then data[offset] ^= mask in the caller's read buffer
        kFailAtCompletion,  // carried out, then its completion reports ERROR_GEN_FAILURE
    };
    std::uint8_t opcode = kRead10;
    int nth = 0;
    Kind kind = kRefuse;
    std::uint32_t offset = 0;
    std::uint8_t mask = 0;
};

inline constexpr std::uint32_t kRefusedError = 31;  // ERROR_GEN_FAILURE

class RecordingPort final : public test_ports::ForwardingPort {
public:
    std::vector<SentCommand> sent;
    std::optional<PortFault> fault;
    FakeSteadyClock* clock = nullptr;
    std::uint64_t writeMicroseconds = 0;  // each WRITE(10) takes this long on the clock
    std::uint64_t readMicroseconds = 0;
    std::optional<os::TransferLimits> limits;   // what LimitsOf answers instead of the drive's port

    os::TransferLimits LimitsOf(os::DeviceHandle drive) const override {
        return limits ? *limits : Inner().LimitsOf(drive);
    }

    // A fault that shows once the request has completed applies when it completes: at once, or in
    // AwaitRequest for a port that completes it later.
    std::uint32_t AwaitRequest(os::DeviceHandle drive, os::PendingRequest& request) override {
        const std::uint32_t error = Inner().AwaitRequest(drive, request);
        for (auto it = faulted_.begin(); it != faulted_.end(); ++it) {
            if (it->request != &request) continue;
            const Faulted faulted = *it;
            faulted_.erase(it);
            return Completed(faulted.block, error);
        }
        return error;
    }

    std::uint32_t IssuePassThrough(os::DeviceHandle drive, os::PassThroughBlock& block,
                                   os::PendingRequest& request) override {
        const auto& r = block.sptd;
        SentCommand command{std::vector<std::uint8_t>(r.cdb, r.cdb + r.cdbLength),
                            r.dataTransferLength, r.dataIn == os::kScsiDataIn,
                            static_cast<std::uintptr_t>(r.dataBuffer)};
        sent.push_back(command);
        const int nth = Count(command.Opcode()) - 1;
        if (clock != nullptr && IsWrite(command.Opcode())) clock->now += writeMicroseconds;
        if (clock != nullptr && IsRead(command.Opcode())) clock->now += readMicroseconds;

        if (!fault || fault->opcode != command.Opcode() || fault->nth != nth)
            return Inner().IssuePassThrough(drive, block, request);
        switch (fault->kind) {
        case PortFault::kRefuse:
            return kRefusedError;
        case PortFault::kNoData:
            return 0;
        case PortFault::kFlipBits:
        case PortFault::kFailAtCompletion:
            break;
        }
        const std::uint32_t error = Inner().IssuePassThrough(drive, block, request);
        if (error != os::kErrorIoPending) return Completed(&block, error);
        faulted_.push_back({&request, &block});
        return error;
    }

    // The commands of that opcode in the order sent: their first blocks.
    std::vector<std::uint64_t> Lbas(std::uint8_t opcode) const {
        std::vector<std::uint64_t> lbas;
        for (const SentCommand& c : sent)
            if (c.Opcode() == opcode) lbas.push_back(c.Lba());
        return lbas;
    }

    int Count(std::uint8_t opcode) const {
        int n = 0;
        for (const SentCommand& c : sent) n += c.Opcode() == opcode ? 1 : 0;
        return n;
    }

private:
    struct Faulted {
        const os::PendingRequest* request;
        os::PassThroughBlock* block;
    };

    // The faulted request completed with `error`.
    std::uint32_t Completed(os::PassThroughBlock* block, std::uint32_t error) const {
        if (fault->kind == PortFault::kFailAtCompletion) return kRefusedError;
        static_cast<std::uint8_t*>(os::DataBufferOf(*block))[fault->offset] ^= fault->mask;
        return error;
    }

    std::vector<Faulted> faulted_;   // requests in flight that the fault applies to
};

// Names parameterised cases by their `name` field, in test names and in failure messages.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

// Bytes of a disk image, whichever of its segments hold them.
inline std::vector<std::uint8_t> ReadImage(const emu::Enclosure& enclosure, std::uint64_t offset,
                                           std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    emu::DiskImage image;
    EXPECT_TRUE(image.Open(enclosure.Dir(), enclosure.settings().capacity, false));
    EXPECT_TRUE(image.ReadAt(offset, bytes.data(), length));
    return bytes;
}

inline void FillImage(const emu::Enclosure& enclosure, std::uint8_t value) {
    const std::vector<std::uint8_t> bytes(enclosure.settings().capacity, value);
    emu::File file;
    ASSERT_TRUE(file.Open(enclosure.DiskPath(), true));
    ASSERT_TRUE(file.WriteAt(0, bytes.data(), bytes.size()));
}

// One emulated enclosure, found by a drive set on the recording port.
class DiskTestFixture : public ::testing::Test {
protected:
    // Found by a search; READ CAPACITY already told the drive set its block length.
    void Attach(const emu::Settings& settings) {
        enclosure_.emplace(root_.CreateEnclosure("unit", settings));
        set_.SetIdentify("b719");
        ASSERT_EQ(set_.Search(), 1);
        ASSERT_TRUE(set_.ReadDriveCapacity(0).Usable());
        port_.sent.clear();
    }
    const emu::Enclosure& Enclosure() const { return *enclosure_; }

    emu::testing::TempRoot root_;
    std::optional<emu::Enclosure> enclosure_;
    RecordingPort port_;
    CBridgeDriveSet set_{port_};
};

}  // namespace disk_test
