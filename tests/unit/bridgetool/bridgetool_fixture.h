#pragma once
// bridgetool run whole, as from a command line, on emulated enclosures: the programs' own port
// with two faults a real system gives and the emulator does not (an open refused for want of
// permission, a command answered with CHECK CONDITION), captured output (or a standard output of
// the test's own), a clock that each call moves on by one millisecond, and a wait that counts its
// calls instead of sleeping.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bridgetool/tool.h"
#include "emulator/testing/temp_root.h"
#include "platform/os/scsi_port.h"
#include "platform/os/steady_clock.h"

namespace bridgetool_test {

class StepClock final : public os::SteadyClock {
public:
    std::uint64_t now = 1'000'000;
    std::uint64_t NowUs() override { return now += 1000; }
};

class FaultPort final : public os::ScsiPort {
public:
    std::set<unsigned> denied;               // drives whose open is refused: access denied
    std::optional<std::uint8_t> refusedOpcode;  // answered with CHECK CONDITION and this sense
    std::vector<std::uint8_t> sense;
    std::optional<std::uint32_t> capacityBlockLength;  // put into READ CAPACITY(10)'s answer
    int transfers = 0;                                   // READ and WRITE commands, (10) and (16)
    // Called with each READ or WRITE's CDB before it goes on (after `transfers` counted it).
    std::function<void(const std::uint8_t* cdb)> onTransfer;

    os::DeviceHandle OpenDrive(unsigned number) override {
        deniedOpen_ = denied.count(number) != 0;
        return deniedOpen_ ? nullptr : Inner().OpenDrive(number);
    }
    void CloseDrive(os::DeviceHandle drive) override { Inner().CloseDrive(drive); }
    std::uint32_t LastOpenError() const override {
        return deniedOpen_ ? os::kErrorAccessDenied : Inner().LastOpenError();
    }
    std::string DriveName(unsigned number) const override { return Inner().DriveName(number); }
    bool CreateRequestEvent(os::PendingRequest& request) override { return Inner().CreateRequestEvent(request); }
    void ReleaseRequestEvent(os::PendingRequest& request) override { Inner().ReleaseRequestEvent(request); }
    std::uint32_t AwaitRequest(os::DeviceHandle drive, os::PendingRequest& request) override {
        return Inner().AwaitRequest(drive, request);
    }
    os::DriveUseCheck CheckDriveUse(unsigned number) override { return Inner().CheckDriveUse(number); }
    std::uint32_t IssuePassThrough(os::DeviceHandle drive, os::PassThroughBlock& block,
                                   os::PendingRequest& request) override {
        const std::uint8_t opcode = block.sptd.cdb[0];
        if (opcode == 0x28 || opcode == 0x2A || opcode == 0x88 || opcode == 0x8A) {
            ++transfers;
            if (onTransfer) onTransfer(block.sptd.cdb);
        }
        if (opcode == 0x25 && capacityBlockLength) {
            const std::uint32_t error = Inner().IssuePassThrough(drive, block, request);
            auto* answer = static_cast<std::uint8_t*>(os::DataBufferOf(block));
            for (int i = 0; i < 4; ++i) answer[4 + i] = static_cast<std::uint8_t>(*capacityBlockLength >> (24 - 8 * i));
            return error;
        }
        if (!refusedOpcode || opcode != *refusedOpcode) return Inner().IssuePassThrough(drive, block, request);
        block.sptd.scsiStatus = os::kScsiStatusCheckCondition;
        block.sptd.dataTransferLength = 0;
        block.sptd.senseInfoLength = static_cast<std::uint8_t>(sense.size());
        for (std::size_t i = 0; i < sense.size(); ++i) block.sense[i] = sense[i];
        return 0;
    }

private:
    static os::ScsiPort& Inner() { return os::PhysicalDrivePort(); }
    bool deniedOpen_ = false;
};

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    int waits = 0;
};

class BridgeToolFixture : public ::testing::Test {
protected:
    // Runs bridgetool with these arguments. `onWait` runs at each wait between tag polls and says
    // whether to go on (as Ctrl-C would say no); by default the first wait stops.
    ToolRun Run(const std::vector<std::string>& args, std::function<bool(int)> onWait = nullptr,
                bool terminal = false) {
        std::ostringstream out, err;
        ToolRun run;
        ToolContext context{port_, out_ != nullptr ? *out_ : out, err, terminal, clock_,
                            [&](unsigned) { return onWait ? onWait(++run.waits) : (++run.waits, false); },
                            [&] { ++interruptsCaught_; }, defaultSeed_};
        run.exitCode = RunBridgeTool(args, context);
        run.out = out.str();
        run.err = err.str();
        return run;
    }

    emu::testing::TempRoot root_;
    FaultPort port_;
    StepClock clock_;
    int interruptsCaught_ = 0;
    std::ostream* out_ = nullptr;   // standard output when not the captured one
    std::function<std::uint64_t()> defaultSeed_ = [] { return std::uint64_t{99}; };
};

// Names parameterised cases by their `name` field.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

}  // namespace bridgetool_test
