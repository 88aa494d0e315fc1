// The address probe: its choice of blocks against every fault class it is meant to catch (a
// simulation over many disk sizes up to 2^48 blocks), and runs on emulated enclosures with each
// address fault, the image checked byte for byte afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <unordered_map>
#include <set>
#include <string>
#include <vector>

#include "disktest/address_probe.h"
#include "emulator/state.h"
#include "tests/unit/disktest/disk_check_fixture.h"

namespace {

using disk_test::DiskTestFixture;

// The disk sizes of the plan checks: powers of two and their neighbours, sizes just past the
// 28- and 32-bit limits, and a spread of others up to 2^48 blocks.
std::vector<std::uint64_t> BlockCounts() {
    std::vector<std::uint64_t> counts;
    for (const int k : {22, 28, 29, 32, 33, 41, 48}) {
        const std::uint64_t p = std::uint64_t{1} << k;
        for (const std::uint64_t n : {p - 1, p, p + 200, p + p / 3 + 12345})
            if (n <= (std::uint64_t{1} << 48)) counts.push_back(n);
    }
    counts.push_back(3907029168);    // 2 TB of 512-byte blocks
    counts.push_back(6442450944);    // 3 TiB
    counts.push_back(8589934592);    // 32 TiB of 4096-byte blocks
    return counts;
}

struct Disk {
    std::uint64_t blocks;
    std::uint32_t blockLength;
};

std::vector<std::uint64_t> PlannedBlocks(const Disk& disk, std::vector<ProbeRegion>* regionsOut = nullptr) {
    DiskTestArea area;
    EXPECT_EQ(PlanDiskTestArea(disk.blocks - 1, disk.blockLength, 1, area), DiskAreaCheck::kOk);
    const auto regions = PlanProbeRegions(disk.blocks - 1, disk.blockLength, area);
    if (regionsOut) *regionsOut = regions;
    std::vector<std::uint64_t> blocks;
    for (const ProbeRegion& r : regions)
        for (std::uint32_t b = 0; b < r.blocks; ++b) blocks.push_back(r.lba + b);
    return blocks;
}

// Writes every block in rising order through the fault's mapping, then reads each back through it:
// true when some block does not read back its own write (another's, nothing, or a failed read).
bool Detects(const std::vector<std::uint64_t>& blocks, std::uint64_t total, const emu::AddressFaults& faults) {
    std::unordered_map<std::uint64_t, std::uint64_t> image;   // block -> the LBA whose write it holds
    image.reserve(blocks.size());
    for (const std::uint64_t lba : blocks) {
        const emu::BlockMapping m = emu::MapBlock(faults, lba, total);
        if (m.kind == emu::BlockMapping::kBlock) image[m.lba] = lba;
    }
    for (const std::uint64_t lba : blocks) {
        const emu::BlockMapping m = emu::MapBlock(faults, lba, total);
        if (m.kind != emu::BlockMapping::kBlock) return true;
        if (image[m.lba] != lba) return true;
    }
    return false;
}

TEST(AddressProbePlan, EveryFaultClassIsDetectedWithinTheCommandBudget) {
    for (const std::uint32_t blockLength : {512u, 4096u}) {
        for (const std::uint64_t n : BlockCounts()) {
            const Disk disk{n, blockLength};
            std::vector<ProbeRegion> regions;
            const auto blocks = PlannedBlocks(disk, &regions);
            ASSERT_FALSE(regions.empty()) << n;
            EXPECT_LE(regions.size() * kCommandsPerRegion, 336u) << n << " blocks of " << blockLength;
            for (std::size_t i = 0; i < regions.size(); ++i) {
                EXPECT_LE(regions[i].LastLba(), n - 1);
                EXPECT_LE(regions[i].blocks * blockLength, 65536u);
                if (i > 0) {
                    EXPECT_GT(regions[i].lba, regions[i - 1].LastLba()) << "regions overlap";
                }
            }
            EXPECT_EQ(blocks.back(), n - 1) << "the last block is probed";

            const int m = 64 - __builtin_clzll(n - 1);
            for (int k = 0; k < m; ++k) {
                emu::AddressFaults f;
                f.addressBit = k;
                for (const unsigned v : {0u, 1u}) {
                    f.addressBitValue = v;
                    EXPECT_TRUE(Detects(blocks, n, f)) << n << " bit " << k << " stuck at " << v;
                }
                if ((std::uint64_t{1} << k) >= n) continue;
                if (k > 0) {
                    emu::AddressFaults t;
                    t.lbaTruncateBits = static_cast<unsigned>(k);
                    EXPECT_TRUE(Detects(blocks, n, t)) << n << " truncated to " << k << " bits";
                }
                emu::AddressFaults w;
                w.fakeCapacityBlocks = std::uint64_t{1} << k;
                EXPECT_TRUE(Detects(blocks, n, w)) << n << " wrapping at 2^" << k;
            }
            // Discarding past R: the last block is past any R up to n - 1.
            emu::AddressFaults lost;
            lost.fakeCapacityBlocks = n - 1;
            lost.fakeCapacityMode = emu::LostWrites::Zeros;
            EXPECT_TRUE(Detects(blocks, n, lost)) << n;
        }
    }
}

// A clock that calls its hook with a command's index (from 0) just before the probe sends it: the
// probe reads the clock once before each command and once after.
class CommandHook final : public os::SteadyClock {
public:
    explicit CommandHook(std::function<void(std::uint32_t)> hook) : hook_(std::move(hook)) {}
    std::uint64_t NowUs() override {
        if (calls_ % 2 == 0) hook_(calls_ / 2);
        return ++calls_;
    }

private:
    std::function<void(std::uint32_t)> hook_;
    std::uint32_t calls_ = 0;
};

// Runs on emulated enclosures. The image is filled with a byte pattern first (small disks) or the
// probe's blocks and where the fault sends them are (large ones) and compared byte for byte after.
class AddressProbeRun : public DiskTestFixture {
protected:
    ProbeResult Probe(const emu::Settings& settings, const std::string& faults, std::uint64_t seed = 0x5EED,
                      const std::function<void(std::uint32_t command)>& beforeCommand = nullptr) {
        Attach(settings);
        emu::Enclosure& e = *enclosure_;
        const std::uint64_t total = settings.capacity / settings.blockSize;
        if (settings.capacity <= (64u << 20)) {
            std::vector<std::uint8_t> bytes(settings.capacity);
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
            emu::File file;
            EXPECT_TRUE(file.Open(e.DiskPath(), true));
            EXPECT_TRUE(file.WriteAt(0, bytes.data(), bytes.size()));
            before_ = {{0, std::move(bytes)}};
        } else {
            before_.clear();
            emu::Settings parsed;
            EXPECT_TRUE(emu::ParseSetting(parsed, "faults", faults));
            emu::DiskImage image;
            EXPECT_TRUE(image.Open(e.Dir(), settings.capacity, true));
            for (const std::uint64_t lba : PlannedBlocks({total, settings.blockSize})) {
                for (const std::uint64_t at : {lba, emu::MapBlock(parsed.address, lba, total).lba}) {
                    if (at >= total) continue;
                    std::vector<std::uint8_t> bytes(settings.blockSize, static_cast<std::uint8_t>(at * 13 + 1));
                    EXPECT_TRUE(image.WriteAt(at * settings.blockSize, bytes.data(), bytes.size()));
                    before_[at * settings.blockSize] = bytes;
                }
            }
        }
        EXPECT_TRUE(emu::ParseSetting(e.settings(), "faults", faults));
        EXPECT_TRUE(e.Save());
        CAddressProbe probe(set_);
        CommandHook hook(beforeCommand);
        if (beforeCommand) probe.SetClock(hook);
        const ProbeResult result = probe.Run(set_.CapacityAt(0), 1, seed);
        EXPECT_EQ(result.commands, port_.sent.size());
        EXPECT_LE(result.commands, kMaxProbeCommands);
        return result;
    }

    void ExpectImageAsBefore(const std::string& what) {
        for (const auto& [offset, bytes] : before_)
            EXPECT_TRUE(disk_test::ReadImage(*enclosure_, offset, bytes.size()) == bytes)
                << what << ": image changed near byte " << offset;
    }

    std::map<std::uint64_t, std::vector<std::uint8_t>> before_;
};

struct FaultCase {
    std::string name;
    std::uint64_t blocks;
    std::uint32_t blockLength;
    std::string faults;
    ProbeBlockState state;                       // what the lowest wrong block held
    std::optional<std::uint64_t> wrapBlocks;
    std::optional<std::uint64_t> realLastLba;    // exact
};

constexpr std::uint64_t kSmall = 65536;                           // 32 MiB of 512-byte blocks
constexpr std::uint64_t kLarge = (std::uint64_t{1} << 33) + 4096;  // past 2^32 blocks

std::vector<FaultCase> FaultCases() {
    std::vector<FaultCase> cases = {
        {"Truncate28", kLarge, 512, "lba-truncate 28", ProbeBlockState::kOtherTag, std::uint64_t{1} << 28, {}},
        {"Truncate32", kLarge, 512, "lba-truncate 32", ProbeBlockState::kOtherTag, std::uint64_t{1} << 32, {}},
        {"Truncate32Of4K", std::uint64_t{1} << 33, 4096, "lba-truncate 32", ProbeBlockState::kOtherTag,
         std::uint64_t{1} << 32, {}},
        {"ZerosPast1MiB", kSmall, 512, "fake-capacity 2048 zeros", ProbeBlockState::kZeros, {}, 2047},
        {"OldPastOddSize", kSmall, 512, "fake-capacity 40001 old", ProbeBlockState::kOldData, {}, 40000},
        {"ErrorPastOddSize", kSmall, 512, "fake-capacity 60001 error", ProbeBlockState::kReadFailed, {}, 60000},
        {"ZerosJustBelowCount", kSmall, 512, "fake-capacity 65535 zeros", ProbeBlockState::kZeros, {}, 65534},
        {"OldJustBelowCount", kSmall, 512, "fake-capacity 65535 old", ProbeBlockState::kOldData, {}, 65534},
        {"ErrorOf4K", 65536, 4096, "fake-capacity 40000 error", ProbeBlockState::kReadFailed, {}, 39999},
    };
    for (const int k : {11, 14, 15})
        cases.push_back({"Wrap" + std::to_string(1 << k), kSmall, 512,
                         "fake-capacity " + std::to_string(1 << k) + " wrap", ProbeBlockState::kOtherTag,
                         std::uint64_t{1} << k, {}});
    for (int bit = 0; bit < 16; ++bit)
        cases.push_back({"DroppedBit" + std::to_string(bit), kSmall, 512, "address-bit " + std::to_string(bit) + " 0",
                         ProbeBlockState::kOtherTag, std::uint64_t{1} << bit, {}});
    for (const int bit : {0, 6, 7, 12})
        cases.push_back({"StuckBit" + std::to_string(bit), kSmall, 512, "address-bit " + std::to_string(bit) + " 1",
                         ProbeBlockState::kOtherTag, std::uint64_t{1} << bit, {}});
    return cases;
}

class AddressProbeFault : public AddressProbeRun, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(AddressProbeFault, DetectsAndRestores) {
    const FaultCase& c = GetParam();
    const ProbeResult r = Probe({.capacity = c.blocks * c.blockLength, .blockSize = c.blockLength}, c.faults);
    ASSERT_EQ(r.verdict, ProbeVerdict::kAddressFault) << DescribeProbeResult(r);
    ASSERT_TRUE(r.firstFinding);
    EXPECT_EQ(r.firstFinding->state, c.state) << DescribeProbeResult(r);
    EXPECT_EQ(r.wrapBlocks, c.wrapBlocks) << DescribeProbeResult(r);
    EXPECT_EQ(r.realLastLba, c.realLastLba) << DescribeProbeResult(r);
    EXPECT_EQ(r.realLastLbaExact, c.realLastLba.has_value());
    EXPECT_TRUE(r.notRestored.empty()) << DescribeProbeResult(r);
    enclosure_->settings().address = {};
    ASSERT_TRUE(enclosure_->Save());
    ExpectImageAsBefore(c.name);
}

INSTANTIATE_TEST_SUITE_P(Faults, AddressProbeFault, ::testing::ValuesIn(FaultCases()),
                         disk_test::CaseName<FaultCase>);

class AddressProbeGoodDisk : public AddressProbeRun, public ::testing::WithParamInterface<Disk> {};

TEST_P(AddressProbeGoodDisk, PassesAndLeavesTheImageAsItWas) {
    const Disk d = GetParam();
    const ProbeResult r = Probe({.capacity = d.blocks * d.blockLength, .blockSize = d.blockLength}, "");
    EXPECT_EQ(r.verdict, ProbeVerdict::kPassed) << DescribeProbeResult(r);
    EXPECT_EQ(r.commands, r.regions.size() * kCommandsPerRegion);
    EXPECT_EQ(r.badBlocks, 0u);
    EXPECT_FALSE(r.realLastLba);
    ExpectImageAsBefore("good disk");
}

INSTANTIATE_TEST_SUITE_P(Sizes, AddressProbeGoodDisk,
                         ::testing::Values(Disk{kSmall, 512}, Disk{kSmall + 777, 512}, Disk{kLarge, 512},
                                           Disk{65536, 4096}, Disk{(std::uint64_t{1} << 32) + 99, 4096}));

// A clock that unplugs the enclosure (unplug-mid-io: the command moves half its data, then the
// enclosure is gone) just before the command with that index; the probe reads the clock once
// before each command and once after.
class UnplugBefore final : public os::SteadyClock {
public:
    UnplugBefore(emu::Enclosure& enclosure, std::uint32_t command) : enclosure_(enclosure), call_(2 * command) {}
    std::uint64_t NowUs() override {
        if (calls_++ == call_) {
            enclosure_.settings().Set(emu::Fault::UnplugMidIo, true);
            EXPECT_TRUE(enclosure_.Save());
        }
        return calls_;
    }

private:
    emu::Enclosure& enclosure_;
    std::uint32_t call_;
    std::uint32_t calls_ = 0;
};

TEST_F(AddressProbeRun, UnplugMidProbeNamesTheBlocksNotRestored) {
    Attach({.capacity = kSmall * 512});
    DiskTestArea area;
    ASSERT_EQ(PlanDiskTestArea(kSmall - 1, 512, 1, area), DiskAreaCheck::kOk);
    const auto regions = PlanProbeRegions(kSmall - 1, 512, area);
    ASSERT_GE(regions.size(), 4u);
    struct Case {
        std::uint32_t command;            // the command during which it is unplugged
        std::size_t notRestored;          // regions named, from the first on
    };
    const std::uint32_t n = static_cast<std::uint32_t>(regions.size());
    // Saving READs (both passes), WRITEs, READs back, restoring WRITEs, checking READs: n each,
    // the checking READs 2n.
    for (const Case c : {Case{1, 0}, Case{n + 1, 0}, Case{2 * n + 2, 3}, Case{3 * n + 1, n}, Case{4 * n + 1, n - 1},
                         Case{5 * n + 1, 0}}) {
        SCOPED_TRACE("unplugged at command " + std::to_string(c.command));
        ASSERT_TRUE(enclosure_->Reload());
        enclosure_->settings().attached = true;
        ASSERT_TRUE(enclosure_->Save());
        UnplugBefore clock(*enclosure_, c.command);
        CAddressProbe probe(set_);
        probe.SetClock(clock);
        port_.sent.clear();
        const ProbeResult r = probe.Run(set_.CapacityAt(0), 1, 42);
        EXPECT_EQ(r.verdict, ProbeVerdict::kUnplugged);
        EXPECT_EQ(r.commands, c.command + 1) << "no command after the one that got no answer";
        ASSERT_EQ(r.notRestored.size(), c.notRestored);
        const std::size_t first = c.command > 4 * n ? 1 : 0;
        std::string named;
        for (std::size_t i = 0; i < c.notRestored; ++i) {
            EXPECT_EQ(r.notRestored[i], regions[first + i]);
            const ProbeRegion& g = regions[first + i];
            named += (i ? ", " : "") + std::to_string(g.lba) + (g.blocks > 1 ? "-" + std::to_string(g.LastLba()) : "");
        }
        const std::string text = DescribeProbeResult(r);
        EXPECT_EQ(text.rfind("Address probe stopped: no answer at LBA ", 0), 0u) << text;
        if (c.notRestored > 0)
            EXPECT_NE(text.find("; not restored: LBA " + named), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("not restored"), std::string::npos) << text;
    }
}

// A copy that is not confirmed while the halving probes its single blocks: the step stops the probe
// before its block is written, the regions and steps before it are back as they were, and the line
// names the block. The disk drops writes past 40000 blocks; every block holds bytes of its own.
struct HalvingCase {
    std::string name;
    emu::Fault fault;
    std::uint32_t command;   // after the regions' commands, from 0: a step's first READ, the one beside it, its second
    std::uint32_t sent;      // after the regions' commands
};

class AddressProbeHalvingFault : public AddressProbeRun, public ::testing::WithParamInterface<HalvingCase> {};

TEST_P(AddressProbeHalvingFault, StopsBeforeTheStepsBlockWithTheRestRestored) {
    const HalvingCase& c = GetParam();
    DiskTestArea area;
    ASSERT_EQ(PlanDiskTestArea(kSmall - 1, 512, 1, area), DiskAreaCheck::kOk);
    const auto regions = static_cast<std::uint32_t>(kCommandsPerRegion * PlanProbeRegions(kSmall - 1, 512, area).size());
    const ProbeResult r = Probe({.capacity = kSmall * 512}, "fake-capacity 40000 zeros", 0x5EED,
                                [&](std::uint32_t command) {
                                    if (command != regions + c.command) return;
                                    enclosure_->settings().Set(c.fault, true);
                                    EXPECT_TRUE(enclosure_->Save());
                                });
    ASSERT_EQ(r.verdict, ProbeVerdict::kCopyNotConfirmed) << DescribeProbeResult(r);
    EXPECT_EQ(r.commands, regions + c.sent);
    ASSERT_TRUE(r.unconfirmed);
    EXPECT_EQ(r.unconfirmed->blocks, 1u);
    EXPECT_TRUE(r.notRestored.empty());
    EXPECT_EQ(DescribeProbeResult(r), "Address probe stopped: LBA " + std::to_string(r.unconfirmed->lba) +
                                          " could not be read back reliably; nothing written there");
    // The step's first READ was of that block.
    EXPECT_EQ(port_.sent[regions + c.command / kCommandsPerStep * kCommandsPerStep].Lba(), r.unconfirmed->lba);
    enclosure_->settings().address = {};
    ASSERT_TRUE(enclosure_->Save());
    ExpectImageAsBefore(c.name);
}

INSTANTIATE_TEST_SUITE_P(Steps, AddressProbeHalvingFault,
                         ::testing::Values(HalvingCase{"FirstStepEmpty", emu::Fault::ReadNoData, 0, 1},
                                           HalvingCase{"SecondStepStale", emu::Fault::ReadStale, 9, 12},
                                           HalvingCase{"SecondStepShortSecondRead", emu::Fault::ReadShort, 11, 12}),
                         disk_test::CaseName<HalvingCase>);

// Refused as the disk test refuses, with nothing sent.
TEST_F(AddressProbeRun, RefusesWhatTheDiskTestRefuses) {
    Attach({.capacity = 2u << 20});
    CAddressProbe probe(set_);
    EXPECT_EQ(probe.Run(set_.CapacityAt(0), 2048, 1).verdict, ProbeVerdict::kSizeOutOfRange);
    EXPECT_EQ(probe.Run(set_.CapacityAt(0), 2, 1).verdict, ProbeVerdict::kDiskTooSmall);
    EXPECT_EQ(probe.Run(DriveCapacity{}, 1, 1).verdict, ProbeVerdict::kBadCapacity);
    EXPECT_TRUE(port_.sent.empty());
}

// The tag is the contract a mismatch is read by: LBA and seed low byte first, then the pattern.
TEST(AddressProbeTag, BlockStartsWithItsLbaAndTheSeed) {
    std::uint8_t block[512];
    FillProbeBlock(block, 512, 0x0102030405060708ull, 0x1112131415161718ull);
    const std::uint8_t head[16] = {8, 7, 6, 5, 4, 3, 2, 1, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11};
    EXPECT_TRUE(std::equal(head, head + 16, block));
    std::uint8_t other[512];
    FillProbeBlock(other, 512, 0x0102030405060709ull, 0x1112131415161718ull);
    EXPECT_FALSE(std::equal(block + 16, block + 512, other + 16)) << "the rest depends on the LBA";
}

}  // namespace
