// The disk test's run on an emulated enclosure: the commands it sends, the blocks it changes on
// the disk image, and what it finds when a command fails or data comes back wrong.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <ostream>
#include <tuple>
#include <vector>

#include "disk_check_fixture.h"
#include "disktest/disk_check.h"

namespace {

using disk_test::DiskTestFixture;
using disk_test::kRead10;
using disk_test::kWrite10;
using disk_test::PortFault;

constexpr std::uint64_t kSeed = 20240611;
constexpr std::uint64_t kDiskBytes = 4ull << 20;  // 8192 blocks
constexpr std::uint32_t kLastLba = 8191;
constexpr std::uint32_t kStart = kLastLba - 2148;  // a 1 MB test
constexpr std::uint32_t kAreaBytes = 1u << 20;
constexpr std::uint32_t kCommand = 65536;
constexpr int kCommands = 16;
constexpr std::uint8_t kMarker = 0xC3;  // the disk's bytes before the test

// What the test must have written: the pattern from the seed, generated independently of the run.
std::vector<std::uint8_t> Pattern(std::uint64_t seed, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    CTestPattern pattern(seed);
    pattern.Fill(bytes.data(), bytes.size());
    return bytes;
}

CTestPattern::State StateAfter(std::uint64_t seed, std::uint64_t bytes) {
    CTestPattern pattern(seed);
    pattern.Skip(bytes);
    return pattern.GetState();
}

class DiskTestRun : public DiskTestFixture {
protected:
    void AttachMarkedDisk() {
        Attach({.capacity = kDiskBytes});
        disk_test::FillImage(Enclosure(), kMarker);
    }
    // The marked disk, a fault of the recording port and one of the enclosure.
    void AttachFaultyDisk(const std::optional<PortFault>& portFault, std::optional<emu::Fault> enclosureFault) {
        AttachMarkedDisk();
        port_.fault = portFault;
        if (!enclosureFault) return;
        enclosure_->settings().Set(*enclosureFault, true);
        ASSERT_TRUE(enclosure_->Save());
    }

    // The disk as its READ CAPACITY told, with the last block the case chooses.
    DiskTestResult Run(std::uint64_t lastLba, int sizeMb, bool stopWhenUnanswered = false) {
        DriveCapacity capacity = set_.CapacityAt(0);
        capacity.lastLba = lastLba;
        CDiskTest test(set_, 0);
        test.SetClock(clock_);
        test.SetStopWhenUnanswered(stopWhenUnanswered);
        test.SetProgress([this](DiskTestPhase phase, std::uint64_t done, std::uint64_t total) {
            progress_.emplace_back(phase, done, total);
        });
        return test.Run(capacity, sizeMb, pattern_);
    }

    // The commands sent: n WRITE(10) then 16 READ(10), each 128 blocks, in rising order.
    void ExpectCommands(int writes) {
        ASSERT_EQ(port_.sent.size(), static_cast<std::size_t>(writes + kCommands));
        for (std::size_t i = 0; i < port_.sent.size(); ++i) {
            SCOPED_TRACE(i);
            const disk_test::SentCommand& c = port_.sent[i];
            const bool write = i < static_cast<std::size_t>(writes);
            const std::size_t n = write ? i : i - static_cast<std::size_t>(writes);
            EXPECT_EQ(c.Opcode(), write ? kWrite10 : kRead10);
            EXPECT_EQ(c.Lba(), kStart + 128 * n);
            EXPECT_EQ(c.Blocks(), 128u);
            EXPECT_EQ(c.length, kCommand);
            EXPECT_EQ(c.dataIn, !write);
        }
    }

    disk_test::FakeSteadyClock clock_;
    CTestPattern pattern_{kSeed};
    std::vector<std::tuple<DiskTestPhase, std::uint64_t, std::uint64_t>> progress_;
};

TEST_F(DiskTestRun, OneMegabyteWritesItsAreaAndNothingElse) {
    AttachMarkedDisk();
    const DiskTestResult result = Run(kLastLba, 1);

    EXPECT_EQ(result.verdict, DiskTestVerdict::kPassed);
    EXPECT_EQ(result.area.startLba, kStart);
    EXPECT_EQ(result.area.blockCount, 2048u);
    EXPECT_EQ(result.blocksTested, 2048u);
    EXPECT_EQ(result.blocksWritten, 2048u);
    EXPECT_EQ(result.bytesRead, kAreaBytes);
    EXPECT_FALSE(result.writeFailure || result.firstReadFailure || result.firstMismatch);

    ExpectCommands(kCommands);
    using Cdb = std::vector<std::uint8_t>;
    EXPECT_EQ(port_.sent.front().cdb,
              (Cdb{0x2A, 0, 0x00, 0x00, 0x17, 0x9B, 0, 0x00, 0x80, 0}));  // 6043
    EXPECT_EQ(port_.sent[kCommands - 1].cdb,
              (Cdb{0x2A, 0, 0x00, 0x00, 0x1F, 0x1B, 0, 0x00, 0x80, 0}));
    EXPECT_EQ(port_.sent[kCommands].cdb, (Cdb{0x28, 0, 0x00, 0x00, 0x17, 0x9B, 0, 0x00, 0x80, 0}));
    EXPECT_EQ(port_.sent.back().cdb,
              (Cdb{0x28, 0, 0x00, 0x00, 0x1F, 0x1B, 0, 0x00, 0x80, 0}));  // 7963

    // Blocks capacity − 2148 to capacity − 101 hold the pattern; every other block is as it was.
    const std::vector<std::uint8_t> image = disk_test::ReadImage(Enclosure(), 0, kDiskBytes);
    const std::size_t areaStart = std::size_t{kStart} * 512, areaEnd = areaStart + kAreaBytes;
    EXPECT_EQ(areaEnd, std::size_t{kLastLba - 100} * 512);
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + areaStart, image.begin() + areaEnd),
              Pattern(kSeed, kAreaBytes));
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.begin() + areaStart),
              std::vector<std::uint8_t>(areaStart, kMarker));
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + areaEnd, image.end()),
              std::vector<std::uint8_t>(kDiskBytes - areaEnd, kMarker));

    // The next test goes on with the sequence.
    EXPECT_EQ(pattern_.GetState(), StateAfter(kSeed, kAreaBytes));
}

TEST_F(DiskTestRun, ProgressAfterEachCommandAndSpeedsOfTheCommands) {
    AttachMarkedDisk();
    port_.clock = &clock_;
    port_.writeMicroseconds = 2000;  // 16 commands: 32 ms for 1 MB
    port_.readMicroseconds = 500;    // 8 ms
    const DiskTestResult result = Run(kLastLba, 1);

    ASSERT_EQ(result.verdict, DiskTestVerdict::kPassed);
    EXPECT_EQ(result.writeMicroseconds, 32000u);
    EXPECT_EQ(result.readMicroseconds, 8000u);
    EXPECT_DOUBLE_EQ(result.WriteMBps(), 31.25);
    EXPECT_DOUBLE_EQ(result.ReadMBps(), 125.0);

    std::vector<std::tuple<DiskTestPhase, std::uint64_t, std::uint64_t>> expected;
    for (const DiskTestPhase phase : {DiskTestPhase::kWrite, DiskTestPhase::kRead})
        for (std::uint64_t n = 1; n <= kCommands; ++n)
            expected.emplace_back(phase, n * kCommand, kAreaBytes);
    EXPECT_EQ(progress_, expected);
}

// A disk of more than 2^31 blocks: the LBAs in the CDBs are unsigned 32-bit.
TEST_F(DiskTestRun, LastLbaAbove2To31) {
    Attach({.capacity = 0x90000000ull * 512});
    const DriveCapacity capacity = set_.CapacityAt(0);
    ASSERT_EQ(capacity.form, 10);
    ASSERT_EQ(capacity.lastLba, 0x8FFFFFFFu);

    const DiskTestResult result = Run(capacity.lastLba, 1);
    EXPECT_EQ(result.verdict, DiskTestVerdict::kPassed);
    ASSERT_EQ(port_.sent.size(), 2u * kCommands);
    EXPECT_EQ(port_.sent.front().cdb,
              (std::vector<std::uint8_t>{0x2A, 0, 0x8F, 0xFF, 0xF7, 0x9B, 0, 0x00, 0x80, 0}));
    EXPECT_EQ(disk_test::ReadImage(Enclosure(), 0x8FFFF79Bull * 512, kAreaBytes),
              Pattern(kSeed, kAreaBytes));
}

// With two enclosures, the test works on the slot it is given and leaves the other disk alone.
TEST_F(DiskTestRun, WorksOnTheSlotItIsGiven) {
    const emu::Enclosure first = root_.CreateEnclosure("a", {.capacity = kDiskBytes});
    const emu::Enclosure second = root_.CreateEnclosure("b", {.capacity = kDiskBytes});
    set_.SetIdentify("b719");
    ASSERT_EQ(set_.Search(), 2);

    CDiskTest test(set_, 1);
    EXPECT_EQ(test.Run(test.ReadCapacity(), 1, pattern_).verdict, DiskTestVerdict::kPassed);
    EXPECT_EQ(disk_test::ReadImage(second, std::uint64_t{kStart} * 512, kAreaBytes),
              Pattern(kSeed, kAreaBytes));
    EXPECT_EQ(disk_test::ReadImage(first, 0, kDiskBytes), std::vector<std::uint8_t>(kDiskBytes, 0));
}

// Refused before any command, and the pattern is left where it was.
TEST_F(DiskTestRun, RefusedSizesAndDisksSendNothing) {
    AttachMarkedDisk();
    const struct {
        std::uint64_t lastLba;
        int sizeMb;
        DiskTestVerdict verdict;
    } cases[] = {
        {kLastLba, 0, DiskTestVerdict::kSizeOutOfRange},
        {kLastLba, 2048, DiskTestVerdict::kSizeOutOfRange},
        {kLastLba, -1, DiskTestVerdict::kSizeOutOfRange},
        {kLastLba, INT_MIN, DiskTestVerdict::kSizeOutOfRange},
        {kLastLba, INT_MAX, DiskTestVerdict::kSizeOutOfRange},
        {kLastLba, 4, DiskTestVerdict::kDiskTooSmall},
        {2147, 1, DiskTestVerdict::kDiskTooSmall},
        {0, 1, DiskTestVerdict::kDiskTooSmall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lastLba << " " << c.sizeMb);
        const DiskTestResult result = Run(c.lastLba, c.sizeMb);
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_FALSE(result.Passed());
        EXPECT_EQ(result.blocksTested, 0u);
        EXPECT_TRUE(port_.sent.empty());
        EXPECT_TRUE(progress_.empty());
        EXPECT_EQ(pattern_.GetState(), CTestPattern(kSeed).GetState());
    }
}

// How the first wrong byte shows: at `offset` in the area as the written byte XOR `value`, or, for
// kFill, at the first byte from `offset` on whose written value differs from `value`, as `value`.
struct ExpectedMismatch {
    enum Kind { kXor, kFill } kind;
    std::uint32_t offset;
    std::uint8_t value;
};

struct FaultCase {
    const char* name;
    std::optional<PortFault> portFault;
    bool diskCorrupt;  // the emulated enclosure flips bit 0 of byte 32768 of each READ(10)
    DiskTestVerdict verdict;
    int writesSent;
    std::optional<int> failedWrite;  // index of the command that failed
    std::optional<int> failedRead;
    ExpectedMismatch mismatch;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class DiskTestFault : public DiskTestRun, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DiskTestFault, FindsItAndReadsTheWholeAreaBack) {
    const FaultCase& c = GetParam();
    AttachFaultyDisk(c.portFault, c.diskCorrupt ? std::optional(emu::Fault::DiskCorrupt) : std::nullopt);
    const DiskTestResult result = Run(kLastLba, 1);

    EXPECT_EQ(result.verdict, c.verdict);
    EXPECT_FALSE(result.Passed());
    EXPECT_EQ(result.blocksTested, 2048u);
    ExpectCommands(c.writesSent);
    const std::uint32_t failedCode = 0xFF00 + disk_test::kRefusedError;
    if (c.failedWrite) {
        ASSERT_TRUE(result.writeFailure);
        EXPECT_EQ(result.writeFailure->lba, kStart + 128u * *c.failedWrite);
        EXPECT_EQ(result.writeFailure->result, failedCode);
        EXPECT_EQ(result.writeFailure->outcome.systemError, disk_test::kRefusedError);
        EXPECT_EQ(result.blocksWritten, 128u * *c.failedWrite);
    } else {
        EXPECT_FALSE(result.writeFailure);
        EXPECT_EQ(result.blocksWritten, 2048u);
    }
    if (c.failedRead) {
        ASSERT_TRUE(result.firstReadFailure);
        EXPECT_EQ(result.firstReadFailure->lba, kStart + 128u * *c.failedRead);
        EXPECT_EQ(result.firstReadFailure->result, failedCode);
        EXPECT_EQ(result.firstReadFailure->outcome.systemError, disk_test::kRefusedError);
        EXPECT_EQ(result.readFailures, 1u);
    } else {
        EXPECT_FALSE(result.firstReadFailure);
    }

    const std::vector<std::uint8_t> written = Pattern(kSeed, kAreaBytes);
    std::uint32_t at = c.mismatch.offset;
    std::uint8_t actual = static_cast<std::uint8_t>(written[at] ^ c.mismatch.value);
    if (c.mismatch.kind == ExpectedMismatch::kFill) {
        while (written[at] == c.mismatch.value) ++at;
        actual = c.mismatch.value;
    }
    ASSERT_TRUE(result.firstMismatch);
    EXPECT_EQ(result.firstMismatch->lba, kStart + at / 512);
    EXPECT_EQ(result.firstMismatch->byteInBlock, at % 512);
    EXPECT_EQ(result.firstMismatch->expected, written[at]);
    EXPECT_EQ(result.firstMismatch->actual, actual);

    EXPECT_EQ(pattern_.GetState(), StateAfter(kSeed, kAreaBytes));
}

PortFault Fault(std::uint8_t opcode, int nth, PortFault::Kind kind, std::uint32_t offset = 0,
                std::uint8_t mask = 0) {
    return PortFault{opcode, nth, kind, offset, mask};
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DiskTestFault,
    ::testing::Values(
        FaultCase{"EnclosureCorruptsReads", std::nullopt, true, DiskTestVerdict::kMismatch, kCommands,
                  {}, {}, {ExpectedMismatch::kXor, 32768, 0x01}},
        // A wrong bit 31 of a word: the bit a 15-bit pattern leaves 0 throughout.
        FaultCase{"TopBitOfAWordFlipped", Fault(kRead10, 3, PortFault::kFlipBits, 1235, 0x80), false,
                  DiskTestVerdict::kMismatch, kCommands, {}, {},
                  {ExpectedMismatch::kXor, 3 * kCommand + 1235, 0x80}},
        FaultCase{"ReadReportsDoneButDeliversNothing", Fault(kRead10, 5, PortFault::kNoData), false,
                  DiskTestVerdict::kMismatch, kCommands, {}, {},
                  {ExpectedMismatch::kFill, 5 * kCommand, 0x00}},
        FaultCase{"WriteReportsDoneButWritesNothing", Fault(kWrite10, 9, PortFault::kNoData), false,
                  DiskTestVerdict::kMismatch, kCommands, {}, {},
                  {ExpectedMismatch::kFill, 9 * kCommand, kMarker}},
        // Writing stops at the failed command; the rest of the area still holds the old bytes.
        FaultCase{"WriteFails", Fault(kWrite10, 5, PortFault::kRefuse), false,
                  DiskTestVerdict::kWriteFailed, 6, 5, {},
                  {ExpectedMismatch::kFill, 5 * kCommand, kMarker}},
        FaultCase{"FirstWriteFails", Fault(kWrite10, 0, PortFault::kRefuse), false,
                  DiskTestVerdict::kWriteFailed, 1, 0, {}, {ExpectedMismatch::kFill, 0, kMarker}},
        // A failed read compares as zeros.
        FaultCase{"ReadFails", Fault(kRead10, 7, PortFault::kRefuse), false,
                  DiskTestVerdict::kReadFailed, kCommands, {}, 7,
                  {ExpectedMismatch::kFill, 7 * kCommand, 0x00}}),
    disk_test::CaseName<FaultCase>);

// A device that stopped answering would have every further command wait out its time-out: asked
// to, the test stops at the first command that got no answer, and only there.
struct UnansweredCase {
    const char* name;
    std::optional<PortFault> portFault;
    bool writeProtected;  // the device answers every WRITE(10) with CHECK CONDITION
    int writes;
    int reads;
    DiskTestVerdict verdict;
    std::uint32_t blocksTested;
};
void PrintTo(const UnansweredCase& c, std::ostream* os) {
    *os << c.name;
}

class DiskTestUnanswered : public DiskTestRun, public ::testing::WithParamInterface<UnansweredCase> {};

TEST_P(DiskTestUnanswered, StopsAtTheFirstCommandWithoutAnAnswerWhenAsked) {
    const UnansweredCase& c = GetParam();
    AttachFaultyDisk(c.portFault, c.writeProtected ? std::optional(emu::Fault::WriteProtect) : std::nullopt);
    const DiskTestResult result = Run(kLastLba, 1, /*stopWhenUnanswered=*/true);

    EXPECT_EQ(result.verdict, c.verdict);
    EXPECT_EQ(port_.Count(kWrite10), c.writes);
    EXPECT_EQ(port_.Count(kRead10), c.reads);
    EXPECT_EQ(result.blocksTested, c.blocksTested);
    EXPECT_EQ(pattern_.GetState(), StateAfter(kSeed, kAreaBytes));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskTestUnanswered,
    ::testing::Values(
        UnansweredCase{"WriteRefusedBySystem", Fault(kWrite10, 5, PortFault::kRefuse), false, 6, 0,
                       DiskTestVerdict::kWriteFailed, 0},
        UnansweredCase{"ReadRefusedBySystem", Fault(kRead10, 3, PortFault::kRefuse), false, kCommands, 4,
                       DiskTestVerdict::kReadFailed, 4 * 128},
        UnansweredCase{"DeviceAnswersWithAnErrorStatus", std::nullopt, true, 1, kCommands,
                       DiskTestVerdict::kWriteFailed, 2048}),
    disk_test::CaseName<UnansweredCase>);

}  // namespace

namespace {

// The test in the drive's own blocks: where each command goes, in which form, and the exact blocks
// of the disk image that hold the pattern afterwards.
struct BlocksCase {
    const char* name;
    std::uint64_t capacityBytes;
    std::uint32_t blockSize;
    std::uint64_t start;        // the area's first block
    std::uint32_t blocksPerCommand;
    std::vector<std::uint8_t> firstWrite;   // the first WRITE's CDB, byte for byte
    std::vector<std::uint8_t> lastRead;     // the last READ's
};
void PrintTo(const BlocksCase& c, std::ostream* os) {
    *os << c.name;
}

class DiskTestBlocks : public DiskTestFixture, public ::testing::WithParamInterface<BlocksCase> {};

TEST_P(DiskTestBlocks, WritesExactlyTheAreaInTheDrivesBlocks) {
    const BlocksCase& c = GetParam();
    Attach({.capacity = c.capacityBytes, .blockSize = c.blockSize});
    const DriveCapacity capacity = set_.CapacityAt(0);
    const std::uint64_t lastLba = c.capacityBytes / c.blockSize - 1;
    ASSERT_EQ(capacity.lastLba, lastLba);
    const std::uint64_t before = c.start * c.blockSize - 65536, after = (lastLba - 100) * c.blockSize;
    const std::vector<std::uint8_t> zeros(65536, 0);
    CTestPattern pattern(kSeed);

    const DiskTestResult result = CDiskTest(set_, 0).Run(capacity, 1, pattern);
    EXPECT_EQ(result.verdict, DiskTestVerdict::kPassed);
    EXPECT_EQ(result.area.startLba, c.start);
    EXPECT_EQ(result.area.LastLba(), lastLba - 101);
    EXPECT_EQ(result.blocksTested, kAreaBytes / c.blockSize);
    EXPECT_EQ(result.blocksWritten, kAreaBytes / c.blockSize);

    ASSERT_EQ(port_.sent.size(), 2u * kCommands);
    for (std::size_t i = 0; i < port_.sent.size(); ++i) {
        SCOPED_TRACE(i);
        const disk_test::SentCommand& command = port_.sent[i];
        const std::uint64_t lba = c.start + c.blocksPerCommand * (i % kCommands);
        const bool sixteen = lba + c.blocksPerCommand - 1 >= (1ull << 32);
        const bool write = i < kCommands;
        EXPECT_EQ(command.Opcode(), write ? (sixteen ? 0x8A : 0x2A) : (sixteen ? 0x88 : 0x28));
        EXPECT_EQ(command.cdb.size(), sixteen ? 16u : 10u);
        EXPECT_EQ(command.Lba(), lba);
        EXPECT_EQ(command.Blocks(), c.blocksPerCommand);
        EXPECT_EQ(command.length, kCommand);
    }
    EXPECT_EQ(port_.sent.front().cdb, c.firstWrite);
    EXPECT_EQ(port_.sent.back().cdb, c.lastRead);

    // From outside: the pattern in the area, zeros in the 64 KiB before it and in the 100 blocks
    // and the last block after it.
    EXPECT_EQ(disk_test::ReadImage(Enclosure(), c.start * c.blockSize, kAreaBytes), Pattern(kSeed, kAreaBytes));
    EXPECT_EQ(disk_test::ReadImage(Enclosure(), before, 65536), zeros);
    EXPECT_EQ(disk_test::ReadImage(Enclosure(), after, 101 * c.blockSize),
              std::vector<std::uint8_t>(101 * c.blockSize, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Disks, DiskTestBlocks,
    ::testing::Values(
        BlocksCase{"FourKiBBlocks", 4ull << 20, 4096, 1023 - 356, 16,
                   {0x2A, 0, 0, 0, 0x02, 0x9B, 0, 0, 0x10, 0}, {0x28, 0, 0, 0, 0x03, 0x8B, 0, 0, 0x10, 0}},
        // 3 TiB, last LBA 6442450943: every command of the area is a 16-byte one.
        BlocksCase{"ThreeTebibytes", 3ull << 40, 512, 6442450943 - 2148, 128,
                   {0x8A, 0, 0, 0, 0, 0x01, 0x7F, 0xFF, 0xF7, 0x9B, 0, 0, 0, 0x80, 0, 0},
                   {0x88, 0, 0, 0, 0, 0x01, 0x7F, 0xFF, 0xFF, 0x1B, 0, 0, 0, 0x80, 0, 0}},
        // The area begins below block 2^32 and ends above it: (10) up to the command that reaches
        // 2^32, which goes whole as (16).
        BlocksCase{"AcrossBlock2To32", ((1ull << 32) + 1000) * 512 + 512, 512, (1ull << 32) - 1148, 128,
                   {0x2A, 0, 0xFF, 0xFF, 0xFB, 0x84, 0, 0, 0x80, 0},
                   {0x88, 0, 0, 0, 0, 0x01, 0, 0, 0x03, 0x04, 0, 0, 0, 0x80, 0, 0}},
        // 16 TiB of 4 KiB blocks, last LBA 0xFFFFFFFF: the area is still below 2^32.
        BlocksCase{"SixteenTebibytesIn4KiBBlocks", 16ull << 40, 4096, 0xFFFFFFFFull - 356, 16,
                   {0x2A, 0, 0xFF, 0xFF, 0xFE, 0x9B, 0, 0, 0x10, 0}, {0x28, 0, 0xFF, 0xFF, 0xFF, 0x8B, 0, 0, 0x10, 0}}),
    disk_test::CaseName<BlocksCase>);

// A wrong byte on a 4 KiB disk is reported in its 4 KiB block.
TEST_F(DiskTestRun, TheFirstWrongByteIsInTheDrivesBlocks) {
    Attach({.capacity = 4ull << 20, .blockSize = 4096});
    port_.fault = PortFault{kRead10, 2, PortFault::kFlipBits, 5000, 0x10};
    const DiskTestResult result = Run(1023, 1);
    ASSERT_EQ(result.verdict, DiskTestVerdict::kMismatch);
    ASSERT_TRUE(result.firstMismatch);
    EXPECT_EQ(result.firstMismatch->lba, 1023u - 356 + 2 * 16 + 1);
    EXPECT_EQ(result.firstMismatch->byteInBlock, 5000u - 4096);
}

// A capacity the drive set could not use, or one in other blocks than the drive set's, is no
// ground for a single command.
TEST_F(DiskTestRun, ACapacityThatCannotBeUsedSendsNothing) {
    AttachMarkedDisk();
    DriveCapacity unusable = set_.CapacityAt(0);
    unusable.check = CapacityCheck::kBadBlockLength;
    DriveCapacity otherBlocks = set_.CapacityAt(0);
    otherBlocks.blockLength = 4096;
    for (const DriveCapacity& capacity : {unusable, otherBlocks}) {
        CDiskTest test(set_, 0);
        const DiskTestResult result = test.Run(capacity, 1, pattern_);
        EXPECT_EQ(result.verdict, DiskTestVerdict::kBadCapacity);
        EXPECT_TRUE(port_.sent.empty());
        EXPECT_EQ(pattern_.GetState(), CTestPattern(kSeed).GetState());
    }
}

}  // namespace
