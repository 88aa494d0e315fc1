// The address probe against the disk test on emulated disks of 2 TB, 3 TiB and 32 TiB (4 KiB
// blocks), good and with the faults it is there for, in a hard disk's time: every command that
// does not start where the one before ended costs a 10 ms seek, and data moves at 200 MB/s. The
// time is that model's, on the probe's and the test's own steady-clock readings; the commands are
// counted at the port. The disks are emulated enclosures (sparse images) under a temporary folder.
//
//   probe_bench [disk-test MB]     (default 1000)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/drive_set.h"
#include "disktest/address_probe.h"
#include "disktest/disk_check.h"
#include "emulator/state.h"
#include "platform/os/steady_clock.h"
#include "tests/unit/common/forwarding_port.h"

namespace {

constexpr std::uint64_t kSeekUs = 10'000;
constexpr double kBytesPerUs = 200.0 * 1'000'000 / 1'000'000;   // 200 MB/s

class ModelClock final : public os::SteadyClock {
public:
    std::uint64_t now = 0;
    std::uint64_t NowUs() override { return now; }
};

// Counts READ/WRITE commands and moves the model clock by their cost.
class ModelPort final : public test_ports::ForwardingPort {
public:
    explicit ModelPort(ModelClock& clock) : clock_(clock) {}
    std::uint32_t commands = 0;

    std::uint32_t IssuePassThrough(os::DeviceHandle drive, os::PassThroughBlock& block,
                                   os::PendingRequest& request) override {
        const auto& r = block.sptd;
        const std::uint8_t op = r.cdb[0];
        if (op == 0x28 || op == 0x2A || op == 0x88 || op == 0x8A) {
            const bool sixteen = op == 0x88 || op == 0x8A;
            std::uint64_t lba = 0;
            for (int i = 2; i < (sixteen ? 10 : 6); ++i) lba = (lba << 8) | r.cdb[i];
            const std::uint64_t blocks = sixteen ? (std::uint64_t{r.cdb[10]} << 24 | r.cdb[11] << 16 | r.cdb[12] << 8 | r.cdb[13])
                                                 : (std::uint64_t{r.cdb[7]} << 8 | r.cdb[8]);
            ++commands;
            if (lba != nextLba_) clock_.now += kSeekUs;
            clock_.now += static_cast<std::uint64_t>(r.dataTransferLength / kBytesPerUs);
            nextLba_ = lba + blocks;
        }
        return Inner().IssuePassThrough(drive, block, request);
    }

private:
    ModelClock& clock_;
    std::uint64_t nextLba_ = ~std::uint64_t{0};
};

struct DiskCase {
    const char* name;
    std::uint64_t blocks;
    std::uint32_t blockLength;
    const char* faults;
};

}  // namespace

int main(int argc, char** argv) {
    const int sizeMb = argc > 1 ? std::atoi(argv[1]) : 1000;
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("probe-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    setenv(emu::kRootVariable, root.c_str(), 1);
    const emu::Store store(root);

    const std::uint64_t tb2 = 3907029168;           // 2 TB in 512-byte blocks
    const std::uint64_t tib3 = 6442450944;          // 3 TiB
    const std::uint64_t tib32 = 8589934592;         // 32 TiB in 4096-byte blocks
    const DiskCase cases[] = {
        {"2 TB", tb2, 512, ""},
        {"2 TB, keeps 64 GiB, drops the rest", tb2, 512, "fake-capacity 134217728 zeros"},
        {"2 TB, keeps 1000000000 blocks, old data", tb2, 512, "fake-capacity 1000000000 old"},
        {"2 TB, wraps at 2^30 blocks", tb2, 512, "fake-capacity 1073741824 wrap"},
        {"3 TiB", tib3, 512, ""},
        {"3 TiB, LBA truncated to 32 bits", tib3, 512, "lba-truncate 32"},
        {"3 TiB, LBA truncated to 28 bits", tib3, 512, "lba-truncate 28"},
        {"3 TiB, address bit 31 stuck at 0", tib3, 512, "address-bit 31 0"},
        {"32 TiB (4 KiB)", tib32, 4096, ""},
        {"32 TiB (4 KiB), LBA truncated to 32 bits", tib32, 4096, "lba-truncate 32"},
        {"32 TiB (4 KiB), keeps 1 TiB, errors past it", tib32, 4096, "fake-capacity 268435456 error"},
    };
    std::printf("%-44s %9s %9s %11s  %s\n", "disk", "commands", "probe s", "disk test s", "probe result");
    int n = 0;
    for (const DiskCase& c : cases) {
        emu::Settings settings;
        settings.capacity = c.blocks * c.blockLength;
        settings.blockSize = c.blockLength;
        std::string name = "d";
        name += std::to_string(n++);
        if (!store.Create(name, settings)) return std::fprintf(stderr, "probe_bench: cannot create %s\n", name.c_str()), 1;
        // Only this one attached: drive 0.
        for (const auto& other : store.Names())
            if (auto e = store.Load(other)) {
                e->settings().attached = other == name;
                if (other == name) emu::ParseSetting(e->settings(), "faults", c.faults);
                e->Save();
            }
        ModelClock clock;
        ModelPort port(clock);
        CBridgeDriveSet set(port);
        set.SetIdentify("b719");
        if (set.Search() != 1) return std::fprintf(stderr, "probe_bench: no drive\n"), 1;
        const DriveCapacity capacity = set.ReadDriveCapacity(0);

        double testSeconds = 0;
        if (c.faults[0] == '\0') {
            CDiskTest test(set, 0);
            test.SetClock(clock);
            CTestPattern pattern(1);
            const DiskTestResult r = test.Run(capacity, sizeMb, pattern);
            testSeconds = static_cast<double>(r.writeMicroseconds + r.readMicroseconds) / 1e6;
        }
        port.commands = 0;
        CAddressProbe probe(set, 0);
        probe.SetClock(clock);
        const ProbeResult r = probe.Run(capacity, sizeMb, 0x5EED);
        char test[32] = "-";
        if (testSeconds > 0) std::snprintf(test, sizeof test, "%.1f", testSeconds);
        std::printf("%-44s %9u %9.2f %11s  %s\n", c.name, port.commands, static_cast<double>(r.microseconds) / 1e6, test,
                    DescribeProbeResult(r).c_str());
        std::filesystem::remove_all(root / name);
    }
    std::filesystem::remove_all(root);
    std::printf("model: 10 ms seek for each command that does not follow the one before, 200 MB/s; disk test of %d MB\n",
                sizeMb);
    return 0;
}
