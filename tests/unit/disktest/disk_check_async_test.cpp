// The disk test with two commands in flight: on enclosures whose port completes commands later, on
// a worker thread, in order or the later one first, against the same run on a port that carries
// out each command within the call. The answers are taken in block order whichever completes
// first, so a run finds what the one-after-the-other run finds, with at most one command sent
// behind the one that failed.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <tuple>
#include <vector>

#include "bridge/block_commands.h"
#include "disk_check_fixture.h"
#include "disktest/disk_check.h"
#include "emulator/state.h"

namespace {

using disk_test::DiskTestFixture;
using disk_test::kRead10;
using disk_test::kWrite10;
using disk_test::PortFault;
using emu::Completion;

constexpr std::uint64_t kSeed = 77031;
constexpr std::uint64_t kDiskBytes = 4ull << 20;  // 8192 blocks
constexpr std::uint32_t kLastLba = 8191;
constexpr std::uint32_t kStart = kLastLba - 2148;  // a 1 MB test
constexpr std::uint32_t kAreaBytes = 1u << 20;
constexpr std::uint32_t kCommand = 65536;
constexpr int kCommands = 16;
constexpr std::uint8_t kMarker = 0x5A;  // the disk's bytes before the test

std::vector<std::uint8_t> Pattern(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    CTestPattern pattern(kSeed);
    pattern.Fill(bytes.data(), bytes.size());
    return bytes;
}

CTestPattern::State StateAfterArea() {
    CTestPattern pattern(kSeed);
    pattern.Skip(kAreaBytes);
    return pattern.GetState();
}

// The first blocks of commands `first` to `last` of the area, in order.
std::vector<std::uint64_t> Commands(int first, int last) {
    std::vector<std::uint64_t> lbas;
    for (int n = first; n <= last; ++n) lbas.push_back(kStart + 128u * static_cast<std::uint32_t>(n));
    return lbas;
}

std::vector<std::uint64_t> Then(std::vector<std::uint64_t> a, const std::vector<std::uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What went to the disk.
struct Sent {
    std::vector<std::uint64_t> writes;   // first blocks of the WRITEs, in the order sent
    int reads;
    // Where the disk still holds kMarker from (a write that never came), as an offset in the
    // area: the first wrong byte is the first from there whose pattern byte is not kMarker.
    std::optional<std::uint32_t> markerFrom = std::nullopt;
};

struct AsyncCase {
    const char* name;
    std::optional<PortFault> portFault;
    std::optional<emu::Fault> enclosureFault;
    bool stopWhenUnanswered;
    DiskTestVerdict verdict;
    std::optional<int> failedWrite;   // the command reported as failed
    std::optional<int> failedRead;
    std::uint32_t blocksWritten;
    std::uint32_t blocksTested;
    // The first wrong byte as a flipped bit (offset in the area, mask).
    std::optional<std::tuple<std::uint32_t, std::uint8_t>> flipped;
    Sent atOnce;    // a port that carries out each command within the call
    Sent inFlight;  // a port that completes it later: one more may be on its way
    std::optional<Sent> laterFirst = std::nullopt;   // where the later one first differs
};
void PrintTo(const AsyncCase& c, std::ostream* os) {
    *os << c.name;
}

PortFault Fault(std::uint8_t opcode, int nth, PortFault::Kind kind, std::uint32_t offset = 0,
                std::uint8_t mask = 0) {
    return PortFault{opcode, nth, kind, offset, mask};
}

const AsyncCase kCases[] = {
    {"GoodRun", std::nullopt, std::nullopt, false, DiskTestVerdict::kPassed, {}, {}, 2048, 2048, {},
     {Commands(0, 15), kCommands}, {Commands(0, 15), kCommands}},
    // The write at 5 reached the disk but reports a failure; behind it, 6 was already on its way
    // and was written too, but is not counted.
    {"WriteFailsWithTheNextInFlight", Fault(kWrite10, 5, PortFault::kFailAtCompletion), std::nullopt, false,
     DiskTestVerdict::kWriteFailed, 5, {}, 5 * 128, 2048, {},
     {Commands(0, 5), kCommands, 6 * kCommand}, {Commands(0, 6), kCommands, 7 * kCommand}},
    {"FirstWriteFails", Fault(kWrite10, 0, PortFault::kFailAtCompletion), std::nullopt, false,
     DiskTestVerdict::kWriteFailed, 0, {}, 0, 2048, {},
     {Commands(0, 0), kCommands, 1 * kCommand}, {Commands(0, 1), kCommands, 2 * kCommand}},
    {"LastWriteFails", Fault(kWrite10, 15, PortFault::kFailAtCompletion), std::nullopt, false,
     DiskTestVerdict::kWriteFailed, 15, {}, 15 * 128, 2048, {},
     {Commands(0, 15), kCommands}, {Commands(0, 15), kCommands}},
    // Refused unsent: nothing reaches the disk and nothing is sent behind it.
    {"WriteRefusedAtIssue", Fault(kWrite10, 9, PortFault::kRefuse), std::nullopt, false,
     DiskTestVerdict::kWriteFailed, 9, {}, 9 * 128, 2048, {},
     {Commands(0, 9), kCommands, 9 * kCommand}, {Commands(0, 9), kCommands, 9 * kCommand}},
    {"ReadFailsWithTheNextInFlight", Fault(kRead10, 7, PortFault::kFailAtCompletion), std::nullopt, false,
     DiskTestVerdict::kReadFailed, {}, 7, 2048, 2048, {},
     {Commands(0, 15), kCommands}, {Commands(0, 15), kCommands}},
    {"WrongDataInTheFourthRead", Fault(kRead10, 3, PortFault::kFlipBits, 1235, 0x80), std::nullopt, false,
     DiskTestVerdict::kMismatch, {}, {}, 2048, 2048, std::tuple{3 * kCommand + 1235, 0x80},
     {Commands(0, 15), kCommands}, {Commands(0, 15), kCommands}},
    {"WrongDataInTheLastRead", Fault(kRead10, 15, PortFault::kFlipBits, 65535, 0x01), std::nullopt, false,
     DiskTestVerdict::kMismatch, {}, {}, 2048, 2048, std::tuple{15 * kCommand + 65535, 0x01},
     {Commands(0, 15), kCommands}, {Commands(0, 15), kCommands}},
    // Every read answers wrong at byte 32768: the first in block order is the one reported, even
    // where the second read completed before the first.
    {"EveryReadWrong", std::nullopt, emu::Fault::DiskCorrupt, false, DiskTestVerdict::kMismatch, {}, {}, 2048,
     2048, std::tuple{32768u, 0x01}, {Commands(0, 15), kCommands}, {Commands(0, 15), kCommands}},
    // Asked to stop at a command without an answer: the read behind it was on its way already.
    {"StopsAtAnUnansweredRead", Fault(kRead10, 3, PortFault::kFailAtCompletion), std::nullopt, true,
     DiskTestVerdict::kReadFailed, {}, 3, 2048, 4 * 128, {}, {Commands(0, 15), 4}, {Commands(0, 15), 5}},
    // The first command carried out gets UNIT ATTENTION for a reset and goes again, once; with the
    // next in flight already, it goes again behind it. The later one first, that is the second.
    {"ResetAttentionRetriedPerCommand", std::nullopt, emu::Fault::UnitAttention, false, DiskTestVerdict::kPassed,
     {}, {}, 2048, 2048, {}, {Then(Commands(0, 0), Commands(0, 15)), kCommands},
     {Then(Commands(0, 1), Then(Commands(0, 0), Commands(2, 15))), kCommands},
     Sent{Then(Commands(0, 2), Then(Commands(1, 1), Commands(3, 15))), kCommands}},
};

class DiskTestInFlight : public DiskTestFixture,
                         public ::testing::WithParamInterface<std::tuple<Completion, AsyncCase>> {};

TEST_P(DiskTestInFlight, FindsTheFirstFailureInBlockOrder) {
    const auto& [completion, c] = GetParam();
    Attach({.capacity = kDiskBytes, .completion = completion});
    disk_test::FillImage(Enclosure(), kMarker);
    port_.fault = c.portFault;
    if (c.enclosureFault) {
        enclosure_->settings().Set(*c.enclosureFault, true);
        ASSERT_TRUE(enclosure_->Save());
    }

    CTestPattern pattern(kSeed);
    CDiskTest test(set_, 0);
    test.SetStopWhenUnanswered(c.stopWhenUnanswered);
    std::vector<std::uint64_t> progress;
    test.SetProgress([&](DiskTestPhase phase, std::uint64_t done, std::uint64_t) {
        if (phase == DiskTestPhase::kRead) progress.push_back(done);
    });
    const DiskTestResult result = test.Run(set_.CapacityAt(0), 1, pattern);

    EXPECT_EQ(result.verdict, c.verdict);
    EXPECT_EQ(result.blocksWritten, c.blocksWritten);
    EXPECT_EQ(result.blocksTested, c.blocksTested);
    EXPECT_EQ(pattern.GetState(), StateAfterArea());
    const Sent& sent = completion == Completion::AtOnce                  ? c.atOnce
                       : completion == Completion::LaterFirst && c.laterFirst ? *c.laterFirst
                                                                            : c.inFlight;
    EXPECT_EQ(port_.Lbas(kWrite10), sent.writes);
    EXPECT_EQ(port_.Lbas(kRead10), Commands(0, sent.reads - 1));
    // Progress after each answer taken, in block order, none for a command left out.
    std::vector<std::uint64_t> expectedProgress;
    for (std::uint64_t n = 1; n <= c.blocksTested / 128; ++n) expectedProgress.push_back(n * kCommand);
    EXPECT_EQ(progress, expectedProgress);

    const std::uint32_t failedCode = 0xFF00 + disk_test::kRefusedError;
    if (c.failedWrite) {
        ASSERT_TRUE(result.writeFailure);
        EXPECT_EQ(result.writeFailure->lba, kStart + 128u * *c.failedWrite);
        EXPECT_EQ(result.writeFailure->blocks, 128u);
        EXPECT_EQ(result.writeFailure->result, failedCode);
        EXPECT_EQ(result.writeFailure->outcome.systemError, disk_test::kRefusedError);
    } else {
        EXPECT_FALSE(result.writeFailure);
    }
    if (c.failedRead) {
        ASSERT_TRUE(result.firstReadFailure);
        EXPECT_EQ(result.firstReadFailure->lba, kStart + 128u * *c.failedRead);
        EXPECT_EQ(result.firstReadFailure->result, failedCode);
        EXPECT_EQ(result.readFailures, 1u);
    } else {
        EXPECT_FALSE(result.firstReadFailure);
        EXPECT_EQ(result.readFailures, 0u);
    }

    const std::vector<std::uint8_t> written = Pattern(kAreaBytes);
    if (sent.markerFrom) {
        // The disk holds the pattern up to the last write that came, the marker after it.
        std::uint32_t at = *sent.markerFrom;
        while (written[at] == kMarker) ++at;
        ASSERT_TRUE(result.firstMismatch);
        EXPECT_EQ(result.firstMismatch->lba, kStart + at / 512);
        EXPECT_EQ(result.firstMismatch->byteInBlock, at % 512);
        EXPECT_EQ(result.firstMismatch->expected, written[at]);
        EXPECT_EQ(result.firstMismatch->actual, kMarker);
        const std::vector<std::uint8_t> image = disk_test::ReadImage(Enclosure(), std::uint64_t{kStart} * 512, kAreaBytes);
        EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.begin() + *sent.markerFrom),
                  std::vector<std::uint8_t>(written.begin(), written.begin() + *sent.markerFrom));
        EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + *sent.markerFrom, image.end()),
                  std::vector<std::uint8_t>(kAreaBytes - *sent.markerFrom, kMarker));
    } else if (c.flipped) {
        const auto [at, mask] = *c.flipped;
        ASSERT_TRUE(result.firstMismatch);
        EXPECT_EQ(result.firstMismatch->lba, kStart + at / 512);
        EXPECT_EQ(result.firstMismatch->byteInBlock, at % 512);
        EXPECT_EQ(result.firstMismatch->expected, written[at]);
        EXPECT_EQ(result.firstMismatch->actual, static_cast<std::uint8_t>(written[at] ^ mask));
    } else {
        EXPECT_FALSE(result.firstMismatch);
        EXPECT_EQ(disk_test::ReadImage(Enclosure(), std::uint64_t{kStart} * 512, kAreaBytes), written);
    }
}

std::string InFlightName(const ::testing::TestParamInfo<std::tuple<Completion, AsyncCase>>& param) {
    const Completion completion = std::get<0>(param.param);
    const char* mode = completion == Completion::AtOnce ? "AtOnce" : completion == Completion::Worker ? "Worker" : "LaterFirst";
    return std::string(mode) + "_" + std::get<1>(param.param).name;
}

INSTANTIATE_TEST_SUITE_P(Modes, DiskTestInFlight,
                         ::testing::Combine(::testing::Values(Completion::AtOnce, Completion::Worker,
                                                              Completion::LaterFirst),
                                            ::testing::ValuesIn(kCases)),
                         InFlightName);

// Told to keep one command outstanding, the test waits for each answer before it sends the next,
// even on a port that completes them later: nothing goes out behind a failed write.
TEST_F(DiskTestFixture, OneCommandInFlightWhenTold) {
    Attach({.capacity = kDiskBytes, .completion = Completion::Worker});
    port_.fault = Fault(kWrite10, 5, PortFault::kFailAtCompletion);
    CTestPattern pattern(kSeed);
    CDiskTest test(set_, 0);
    test.SetCommandsInFlight(1);
    const DiskTestResult result = test.Run(set_.CapacityAt(0), 1, pattern);
    EXPECT_EQ(result.verdict, DiskTestVerdict::kWriteFailed);
    EXPECT_EQ(port_.Lbas(kWrite10), Commands(0, 5));
}

// The commands as the drive's adapter allows: as many whole blocks as one request carries, from
// buffers at the alignment it asks (at least 4096), two of them in turn.
struct LimitsCase {
    const char* name;
    std::uint32_t blockSize;
    os::TransferLimits limits;
    std::uint32_t commandBytes;   // all but the last
    int commands;
    std::uint32_t lastBytes;
    std::uintptr_t alignment;
};
void PrintTo(const LimitsCase& c, std::ostream* os) {
    *os << c.name;
}

class DiskTestLimits : public DiskTestFixture, public ::testing::WithParamInterface<LimitsCase> {};

TEST_P(DiskTestLimits, CommandsAndBuffersAsTheAdapterAsks) {
    const LimitsCase& c = GetParam();
    Attach({.capacity = kDiskBytes, .blockSize = c.blockSize, .completion = Completion::LaterFirst});
    port_.limits = c.limits;
    CTestPattern pattern(kSeed);
    const DriveCapacity capacity = set_.CapacityAt(0);
    const DiskTestResult result = CDiskTest(set_, 0).Run(capacity, 1, pattern);
    ASSERT_EQ(result.verdict, DiskTestVerdict::kPassed);
    EXPECT_EQ(disk_test::ReadImage(Enclosure(), result.area.startLba * c.blockSize, kAreaBytes), Pattern(kAreaBytes));

    ASSERT_EQ(port_.sent.size(), 2u * static_cast<std::size_t>(c.commands));
    std::vector<std::uintptr_t> buffers;
    for (std::size_t i = 0; i < port_.sent.size(); ++i) {
        SCOPED_TRACE(i);
        const disk_test::SentCommand& command = port_.sent[i];
        const std::size_t n = i % static_cast<std::size_t>(c.commands);
        const bool last = n + 1 == static_cast<std::size_t>(c.commands);
        EXPECT_EQ(command.length, last ? c.lastBytes : c.commandBytes);
        EXPECT_EQ(command.Lba(), result.area.startLba + n * (c.commandBytes / c.blockSize));
        EXPECT_EQ(command.Blocks(), command.length / c.blockSize);
        EXPECT_EQ(command.address % c.alignment, 0u) << std::hex << command.address;
        if (i < 2) buffers.push_back(command.address);
        else EXPECT_EQ(command.address, buffers[i % 2]);   // two buffers, in turn
    }
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_NE(buffers[0], buffers[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, DiskTestLimits,
    ::testing::Values(
        LimitsCase{"AnyAdapter", 512, {}, kCommand, kCommands, kCommand, 4096},
        LimitsCase{"MoreThanAChunk", 512, {1u << 20, 3}, kCommand, kCommands, kCommand, 4096},
        LimitsCase{"HalfAChunkAt16KiB", 512, {32768, 0x3FFF}, 32768, 32, 32768, 16384},
        // 48 KiB: twelve 4 KiB blocks a command, 21 of them and one of 16 KiB.
        LimitsCase{"FortyEightKiBOf4KiBBlocks", 4096, {49152, 7}, 49152, 22, 16384, 4096},
        LimitsCase{"NotAWholeBlock", 4096, {6000, 0}, 4096, 256, 4096, 4096},
        LimitsCase{"PageAlignmentOf64KiB", 512, {65536, 0xFFFF}, kCommand, kCommands, kCommand, 65536}),
    disk_test::CaseName<LimitsCase>);

// The emulated port's completion modes themselves: a WRITE and then a READ of the same blocks,
// both issued before either is waited for. In order, the read finds the new bytes; the later one
// first, it finds the old.
TEST_F(DiskTestFixture, EmulatedCompletionModes) {
    const struct {
        Completion completion;
        std::uint32_t issued;    // what IssuePassThrough answers
        std::uint8_t readBack;   // what the READ finds
    } cases[] = {
        {Completion::AtOnce, 0, 0xB7},
        {Completion::Worker, os::kErrorIoPending, 0xB7},
        {Completion::LaterFirst, os::kErrorIoPending, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.completion));
        emu::testing::TempRoot root;
        root.CreateEnclosure("unit", {.capacity = kDiskBytes, .completion = c.completion});
        os::ScsiPort& port = os::PhysicalDrivePort();
        const os::DeviceHandle drive = port.OpenDrive(0);
        ASSERT_TRUE(os::IsOpenDeviceHandle(drive));

        std::vector<std::uint8_t> out(4096, 0xB7), in(4096, 0xEE);
        const CommandBlock write = TransferCdb(TransferKind::kWrite, 100, 8);
        const CommandBlock read = TransferCdb(TransferKind::kRead, 100, 8);
        os::PendingRequest writing, reading;
        ASSERT_TRUE(port.CreateRequestEvent(writing));
        ASSERT_TRUE(port.CreateRequestEvent(reading));
        os::PassThroughBlock writeBlock = os::BuildPassThroughBlock(
            {os::kScsiDataOut, 4096, os::AddressOf(out.data()), write.bytes, write.length});
        os::PassThroughBlock readBlock = os::BuildPassThroughBlock(
            {os::kScsiDataIn, 4096, os::AddressOf(in.data()), read.bytes, read.length});
        EXPECT_EQ(port.IssuePassThrough(drive, writeBlock, writing), c.issued);
        EXPECT_EQ(port.IssuePassThrough(drive, readBlock, reading), c.issued);
        if (c.issued == os::kErrorIoPending) {
            EXPECT_EQ(port.AwaitRequest(drive, writing), 0u);
            EXPECT_EQ(port.AwaitRequest(drive, reading), 0u);
        }
        port.ReleaseRequestEvent(writing);
        port.ReleaseRequestEvent(reading);
        EXPECT_EQ(readBlock.sptd.scsiStatus, os::kScsiStatusGood);
        EXPECT_EQ(readBlock.sptd.dataTransferLength, 4096u);
        EXPECT_EQ(in, std::vector<std::uint8_t>(4096, c.readBack));
        port.CloseDrive(drive);
        EXPECT_EQ(disk_test::ReadImage(root.Load("unit"), 100 * 512, 4096), out);
    }
}

}  // namespace
