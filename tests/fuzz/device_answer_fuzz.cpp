// libFuzzer target for what a device may answer: a port whose drive answers INQUIRY, READ
// CAPACITY (10 and 16) and READ with bytes, status, sense and residual counts taken from the
// input, driven through the drive set into the disk test's planning and run, as Tessaro and
// bridgetool drive it. Nothing may crash or hang, and three things must hold whatever came back:
//   - every READ and WRITE lies inside the planned area, which ends 100 blocks before the last
//     block the drive reported; its CDB takes the 16-byte form exactly when its last block is 2^32
//     or beyond, and counts whole blocks of the reported length that make up the data length;
//   - no capacity answer the drive set refused leads to a READ or WRITE;
//   - a test that passes has the pattern of its seed on the disk over the whole area: the port
//     stores what each WRITE delivered, and the pattern is generated again independently here.
// The disk is the part at its end that a 1 MB test may touch (the port stops at any command
// elsewhere): enough to hold an area of either block length, small enough for thousands of runs a
// second.
// The port keeps an honest disk; the input decides, command by command, whether an answer is the
// disk's or something else. An input that runs out answers like a good disk, so the passing path
// is reached as easily as the failing ones.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "bridge/drive_set.h"
#include "bridgetool/device_errors.h"
#include "disktest/disk_check.h"
#include "platform/os/clock.h"
#include "platform/os/steady_clock.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "device_answer_fuzz: %s\n", what);
    std::abort();
}

std::uint64_t Be(const std::uint8_t* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

void PutBe(std::uint8_t* p, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) p[i] = static_cast<std::uint8_t>(value);
}

void CopyIn(std::uint8_t* to, const std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
}

// Disks a line sees, and the edges between the command forms.
constexpr std::uint64_t kLastLbas[] = {0x1FFFF, 6442450943, 0xFFFFFFFE, 0xFFFFFFFF, 0x100000000 + 1000,
                                       (std::uint64_t{1} << 36) - 1, 2200, 300};

class FuzzPort final : public os::ScsiPort {
public:
    explicit FuzzPort(FuzzedDataProvider& input) : input_(input) {}

    // What the drive reported last, as the port answered it.
    std::uint64_t reportedLastLba = 0;
    std::uint32_t reportedBlockLength = 0;
    int transfers = 0;
    std::uint64_t lowestLba = UINT64_MAX;
    std::uint64_t highestLba = 0;
    // The blocks from firstLba on, up to 100 before the last the drive reported, as written.
    std::uint64_t firstLba = 0;
    std::vector<std::uint8_t> disk;

    os::DeviceHandle OpenDrive(unsigned number) override {
        return number == 0 ? reinterpret_cast<os::DeviceHandle>(std::uintptr_t{0x1000}) : nullptr;
    }
    void CloseDrive(os::DeviceHandle) override {}
    std::uint32_t LastOpenError() const override { return os::kErrorFileNotFound; }
    std::string DriveName(unsigned number) const override { return "fuzz" + std::to_string(number); }
    bool CreateRequestEvent(os::PendingRequest& request) override {
        request.event = this;
        return true;
    }
    void ReleaseRequestEvent(os::PendingRequest& request) override { request.event = nullptr; }
    std::uint32_t AwaitRequest(os::DeviceHandle, os::PendingRequest&) override { return pendingError_; }

    std::uint32_t IssuePassThrough(os::DeviceHandle, os::PassThroughBlock& block, os::PendingRequest& request) override {
        auto& r = block.sptd;
        auto* data = static_cast<std::uint8_t*>(os::DataBufferOf(block));
        const std::uint32_t length = r.dataTransferLength;
        // How the request ends at the system call; 0 (and an input that ran out) is at once.
        const std::uint8_t how = input_.ConsumeIntegral<std::uint8_t>();
        if (how >= 250) return 1 + input_.ConsumeIntegralInRange<std::uint32_t>(0, 2000);   // refused
        if (how >= 245) request.transportStatus = input_.ConsumeIntegral<std::uint32_t>() | 1;
        // The bytes that move: all of them, or fewer, as the residual count then tells.
        const std::uint32_t moved =
            input_.ConsumeIntegral<std::uint8_t>() >= 220 ? input_.ConsumeIntegralInRange<std::uint32_t>(0, length) : length;

        switch (r.cdb[0]) {
        case 0x12: Inquiry(data, moved); break;
        case 0x25: Capacity(10, data, moved); break;
        case 0x9E: Capacity(16, data, moved); break;
        case 0x28: case 0x88: case 0x2A: case 0x8A: Transfer(block, data, moved); break;
        default: break;
        }
        r.dataTransferLength = moved;
        // The device's status, bytes short of the length, and sense; all 0 for a good answer.
        const std::uint8_t status = input_.ConsumeIntegral<std::uint8_t>();
        if (status >= 200) {
            r.scsiStatus = status >= 240 ? input_.ConsumeIntegral<std::uint8_t>() : os::kScsiStatusCheckCondition;
            CopyIn(block.sense, input_.ConsumeBytes<std::uint8_t>(
                                    input_.ConsumeIntegralInRange<std::size_t>(0, os::kSenseLength)));
            r.senseInfoLength = input_.ConsumeIntegral<std::uint8_t>();   // as a driver may say anything
        }
        if (how >= 240) {
            pendingError_ = how >= 243 ? input_.ConsumeIntegralInRange<std::uint32_t>(1, 2000) : 0;
            return os::kErrorIoPending;
        }
        pendingError_ = 0;
        return 0;
    }

private:
    void Inquiry(std::uint8_t* data, std::uint32_t length) {
        std::uint8_t answer[96] = {};
        if (input_.ConsumeIntegral<std::uint8_t>() < 200) {
            std::memcpy(answer + 36, "b719", 4);
        } else {
            CopyIn(answer, input_.ConsumeBytes<std::uint8_t>(sizeof answer));
        }
        std::memcpy(data, answer, length < sizeof answer ? length : sizeof answer);
    }

    // A plausible disk from a table, or any bytes at all; (10) and (16) of one disk agree unless
    // the input says otherwise.
    void Capacity(int form, std::uint8_t* data, std::uint32_t length) {
        std::uint8_t answer[32] = {};
        const std::uint8_t kind = input_.ConsumeIntegral<std::uint8_t>();
        if (form == 10 || kind >= 200) {
            lastLba_ = kLastLbas[input_.ConsumeIntegralInRange<std::size_t>(0, std::size(kLastLbas) - 1)];
            blockLength_ = input_.ConsumeBool() ? 4096 : 512;
        }
        std::uint64_t lastLba = lastLba_;
        std::uint32_t blockLength = blockLength_;
        if (kind >= 160) {
            lastLba = input_.ConsumeIntegral<std::uint64_t>();
            blockLength = input_.ConsumeIntegral<std::uint32_t>();
        }
        if (form == 10) {
            PutBe(answer, lastLba >= 0xFFFFFFFF ? 0xFFFFFFFF : lastLba, 4);
            PutBe(answer + 4, blockLength, 4);
        } else {
            PutBe(answer, lastLba, 8);
            PutBe(answer + 8, blockLength, 4);
        }
        std::memcpy(data, answer, length < sizeof answer ? length : sizeof answer);
        reportedLastLba = form == 10 ? Be(answer, 4) : lastLba;
        reportedBlockLength = blockLength;
        disk.clear();
    }

    // READ and WRITE against the disk; the data of a READ is the disk's unless the input changes
    // it, and a WRITE stores what it carried whatever status is answered after it, unless the input
    // drops it (a device that says it wrote and did not).
    void Transfer(const os::PassThroughBlock& block, std::uint8_t* data, std::uint32_t moved) {
        const auto& r = block.sptd;
        const bool sixteen = r.cdbLength == 16;
        const std::uint64_t lba = sixteen ? Be(r.cdb + 2, 8) : Be(r.cdb + 2, 4);
        const std::uint64_t blocks = sixteen ? Be(r.cdb + 10, 4) : Be(r.cdb + 7, 2);
        const std::uint8_t opcode = r.cdb[0];
        if ((opcode == 0x88 || opcode == 0x8A) != sixteen || r.cdbLength != (sixteen ? 16 : 10))
            Fail("a READ/WRITE whose opcode and CDB length disagree");
        if (sixteen != (lba + blocks - 1 >= (std::uint64_t{1} << 32)))
            Fail("a READ/WRITE in the form its last block does not call for");
        if (reportedBlockLength == 0 || blocks * reportedBlockLength != r.dataTransferLength || blocks == 0)
            Fail("a READ/WRITE whose block count is not its length in the drive's blocks");
        ++transfers;
        lowestLba = std::min(lowestLba, lba);
        highestLba = std::max(highestLba, lba + blocks - 1);
        if (disk.empty()) {
            const std::uint64_t window = kDiskTestBytesPerMb / reportedBlockLength;
            if (reportedLastLba < window + kDiskTestTailBlocks) Fail("a READ or WRITE on a disk too small for the area");
            firstLba = reportedLastLba - kDiskTestTailBlocks - window;
            disk.assign(window * reportedBlockLength, 0);
        }
        if (lba < firstLba || lba + blocks > firstLba + disk.size() / reportedBlockLength)
            Fail("a READ or WRITE beyond the end of the disk a 1 MB test may touch");
        std::uint8_t* on = disk.data() + (lba - firstLba) * reportedBlockLength;

        const bool write = opcode == 0x2A || opcode == 0x8A;
        if (write) {
            if (input_.ConsumeIntegral<std::uint8_t>() < 240) std::memcpy(on, data, moved);
            return;
        }
        std::memcpy(data, on, moved);
        if (moved == 0) return;
        const std::uint8_t change = input_.ConsumeIntegral<std::uint8_t>();
        if (change >= 230) {   // one byte the disk does not hold
            data[input_.ConsumeIntegralInRange<std::uint32_t>(0, moved - 1)] ^=
                input_.ConsumeIntegralInRange<std::uint8_t>(1, 255);
        } else if (change >= 215) {   // whatever the input holds
            CopyIn(data, input_.ConsumeBytes<std::uint8_t>(moved));
        }
    }

    FuzzedDataProvider& input_;
    std::uint32_t pendingError_ = 0;
    std::uint64_t lastLba_ = kLastLbas[0];
    std::uint32_t blockLength_ = 512;
};

// The steady clock the test times its commands on; no time passes.
class StillClock final : public os::SteadyClock {
public:
    std::uint64_t NowUs() override { return 0; }
};

// The drive set's pauses between retries of a disk becoming ready: they take no real time, but
// its steady clock moves by them, so that its budget for the wait runs out as it would.
class PauseTime final : public os::Clock, public os::SteadyClock {
public:
    void SleepMs(unsigned milliseconds) override { nowUs_ += std::uint64_t{milliseconds} * 1000; }
    std::uint64_t NowUs() override { return nowUs_; }

private:
    std::uint64_t nowUs_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int sizeMb = 1;
    const std::uint64_t seed = input.ConsumeIntegral<std::uint64_t>();
    const bool stopWhenUnanswered = input.ConsumeBool();

    FuzzPort port(input);
    PauseTime pauseTime;
    os::SetSteadyClock(&pauseTime);
    struct SteadyClockBack {
        ~SteadyClockBack() { os::SetSteadyClock(nullptr); }
    } steadyClockBack;
    CBridgeDriveSet set(port);
    set.SetRetryPauseClock(pauseTime);
    set.SetIdentify("b719");
    if (set.Search() != 1) return 0;

    CDiskTest test(set, 0);
    StillClock clock;
    test.SetClock(clock);
    test.SetStopWhenUnanswered(stopWhenUnanswered);
    const DriveCapacity capacity = test.ReadCapacity();
    if (capacity.Usable() != DescribeCapacityProblem(capacity).empty()) Fail("a capacity judged one way, described another");
    if (capacity.Usable() && (capacity.lastLba != port.reportedLastLba || capacity.blockLength != port.reportedBlockLength))
        Fail("a capacity other than the one the drive reported");

    CTestPattern pattern(seed);
    const DiskTestResult result = test.Run(capacity, sizeMb, pattern);
    if (result.writeFailure) (void)DescribeCommandFailure(result.writeFailure->result, result.writeFailure->outcome);
    if (result.firstReadFailure)
        (void)DescribeCommandFailure(result.firstReadFailure->result, result.firstReadFailure->outcome);

    if (!capacity.Usable() && port.transfers != 0) Fail("READ or WRITE after a capacity that cannot be used");
    if (port.transfers != 0) {
        if (port.lowestLba < result.area.startLba || port.highestLba > result.area.LastLba())
            Fail("a READ or WRITE outside the area");
        if (result.area.LastLba() + 101 != capacity.lastLba) Fail("an area that does not end 100 blocks before the last");
    }
    if (!result.Passed()) return 0;

    // The pass is real only when the disk holds the seed's pattern over the whole area.
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(result.area.Bytes()));
    CTestPattern(seed).Fill(expected.data(), expected.size());
    if (port.disk.size() != expected.size() || result.area.startLba != port.firstLba ||
        std::memcmp(port.disk.data(), expected.data(), expected.size()) != 0)
        Fail("a pass without the pattern on the disk");
    return 0;
}
