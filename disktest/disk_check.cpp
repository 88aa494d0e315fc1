#include "disktest/disk_check.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

double MBps(std::uint64_t bytes, std::uint64_t microseconds) {
    if (microseconds == 0) return 0;
    return static_cast<double>(bytes) / 1048576.0 / (static_cast<double>(microseconds) / 1e6);
}

}  // namespace

double DiskTestResult::WriteMBps() const {
    return MBps(std::uint64_t{blocksWritten} * area.blockLength, writeMicroseconds);
}

double DiskTestResult::ReadMBps() const {
    return MBps(bytesRead, readMicroseconds);
}

// One of the two commands: its buffer, what it carries, and the drive set's record of it in flight.
struct CDiskTest::Command {
    std::uint8_t* data = nullptr;
    std::uint64_t offset = 0;   // in the area, bytes
    std::uint32_t bytes = 0;
    CChunkCommand chunk;
};

CDiskTest::CDiskTest(CBridgeDriveSet& driveSet, int index)
    : m_driveSet(&driveSet), m_index(index), m_clock(&os::SystemSteadyClock()) {}

DiskTestResult CDiskTest::Run(const DriveCapacity& capacity, int sizeMb, CTestPattern& pattern) {
    DiskTestResult result;
    // The commands go in the blocks the drive set uses on the slot, which its last READ
    // CAPACITY set: a capacity from elsewhere in other blocks would misplace every command.
    if (!capacity.Usable() || capacity.blockLength != m_driveSet->BlockLengthAt(m_index)) {
        result.verdict = DiskTestVerdict::kBadCapacity;
        return result;
    }
    switch (PlanDiskTestArea(capacity.lastLba, capacity.blockLength, sizeMb, result.area)) {
    case DiskAreaCheck::kOk:
        break;
    case DiskAreaCheck::kBadBlockLength:
        result.verdict = DiskTestVerdict::kBadCapacity;
        return result;
    case DiskAreaCheck::kSizeOutOfRange:
        result.verdict = DiskTestVerdict::kSizeOutOfRange;
        return result;
    case DiskAreaCheck::kDiskTooSmall:
        result.verdict = DiskTestVerdict::kDiskTooSmall;
        return result;
    }

    // The commands' size and the buffers' alignment as the drive's adapter asks: whole blocks of
    // at most what one request carries (a chunk unless less), and at least page-aligned.
    const os::TransferLimits limits = m_driveSet->LimitsAt(m_index);
    const std::uint32_t blockLength = result.area.blockLength;
    m_commandBytes = kCommandBytes;
    if (limits.maximumTransfer < kCommandBytes && limits.maximumTransfer >= blockLength)
        m_commandBytes = limits.maximumTransfer / blockLength * blockLength;
    const std::size_t alignment = std::max<std::size_t>(kMinimumAlignment, std::size_t{limits.alignmentMask} + 1);

    const std::size_t stride = (m_commandBytes + alignment - 1) / alignment * alignment;
    const std::unique_ptr<std::uint8_t[]> storage(new (std::nothrow) std::uint8_t[2 * stride + alignment]);
    if (!storage) {
        result.verdict = DiskTestVerdict::kNoMemory;
        return result;
    }
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(storage.get());
    std::uint8_t* const data = storage.get() + (alignment - address % alignment) % alignment;
    Command commands[2];
    commands[0].data = data;
    commands[1].data = data + stride;

    CTestPattern readBack = pattern;
    RunPhase(DiskTestPhase::kWrite, commands, pattern, result);
    const std::uint64_t covered =
        GivesUpAfter(result.writeFailure) ? 0 : RunPhase(DiskTestPhase::kRead, commands, readBack, result);
    // Past the whole area, even when writing or reading stopped early.
    readBack.Skip(result.area.Bytes() - covered);
    pattern = readBack;
    result.blocksTested = static_cast<std::uint32_t>(covered / blockLength);

    if (result.writeFailure)
        result.verdict = DiskTestVerdict::kWriteFailed;
    else if (result.firstReadFailure)
        result.verdict = DiskTestVerdict::kReadFailed;
    else if (result.firstMismatch)
        result.verdict = DiskTestVerdict::kMismatch;
    else
        result.verdict = DiskTestVerdict::kPassed;
    return result;
}

// The next command is sent while the oldest is outstanding, unless the port already answered it
// (then it is taken first, so that a port with no asynchronous form goes one command after the
// other and a failure stops the phase before anything else is sent). Answers are taken oldest
// first. Once the phase stops, the command still outstanding is waited for and left out.
std::uint64_t CDiskTest::RunPhase(DiskTestPhase phase, Command* commands, CTestPattern& pattern,
                                  DiskTestResult& result) {
    const std::uint64_t total = result.area.Bytes();
    const std::uint32_t blockLength = result.area.blockLength;
    const TransferKind kind = phase == DiskTestPhase::kWrite ? TransferKind::kWrite : TransferKind::kRead;
    std::uint64_t& microseconds = phase == DiskTestPhase::kWrite ? result.writeMicroseconds : result.readMicroseconds;

    std::uint64_t sent = 0;       // bytes of the area sent
    std::uint64_t covered = total;
    bool stopped = false;
    int oldest = 0, outstanding = 0;
    std::uint64_t busySince = 0;  // when the commands outstanding now began to be
    for (;;) {
        const bool send = !stopped && sent < total && outstanding < m_commandsInFlight &&
                          (outstanding == 0 || !commands[oldest].chunk.Answered());
        if (send) {
            Command& command = commands[(oldest + outstanding) % 2];
            command.offset = sent;
            command.bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_commandBytes, total - sent));
            if (phase == DiskTestPhase::kWrite)
                pattern.Fill(command.data, command.bytes);
            else
                std::memset(command.data, 0, command.bytes);   // a read that delivers nothing compares as zeros
            if (outstanding == 0) busySince = m_clock->NowUs();
            m_driveSet->StartChunk(m_index, kind, result.area.startLba + sent / blockLength, command.data,
                                   command.bytes, command.chunk);
            sent += command.bytes;
            ++outstanding;
            continue;
        }
        if (outstanding == 0) break;

        Command& command = commands[oldest];
        os::RequestOutcome outcome;
        const std::uint32_t code = m_driveSet->FinishChunk(command.chunk, &outcome);
        oldest = (oldest + 1) % 2;
        --outstanding;
        if (outstanding == 0) microseconds += m_clock->NowUs() - busySince;
        if (stopped) continue;
        if (TakeAnswer(phase, command, code, outcome, pattern, result)) {
            stopped = true;
            covered = command.offset + command.bytes;
        }
    }
    return covered;
}

bool CDiskTest::TakeAnswer(DiskTestPhase phase, Command& command, std::uint32_t code,
                           const os::RequestOutcome& outcome, CTestPattern& pattern, DiskTestResult& result) {
    const std::uint32_t blockLength = result.area.blockLength;
    const std::uint64_t lba = result.area.startLba + command.offset / blockLength;
    const std::uint32_t blocks = command.bytes / blockLength;
    std::optional<DiskTestFailedCommand> failure;
    if (code != kScsiCarriedOut) failure = DiskTestFailedCommand{lba, code, outcome, blocks};

    if (phase == DiskTestPhase::kWrite) {
        if (failure)
            result.writeFailure = failure;
        else
            result.blocksWritten += blocks;
        Report(phase, command.offset + command.bytes, result.area.Bytes());
        return failure.has_value();
    }

    if (failure) {
        if (!result.firstReadFailure) result.firstReadFailure = failure;
        ++result.readFailures;
    } else {
        result.bytesRead += command.bytes;
    }
    // Compared as the pattern is made again; after the first wrong byte it is only moved on.
    if (result.firstMismatch) {
        pattern.Skip(command.bytes);
    } else if (const std::optional<PatternDifference> wrong = pattern.Compare(command.data, command.bytes)) {
        const auto offset = static_cast<std::uint32_t>(wrong->offset);
        result.firstMismatch =
            DiskTestMismatch{lba + offset / blockLength, offset % blockLength, wrong->expected, command.data[offset]};
    }
    Report(phase, command.offset + command.bytes, result.area.Bytes());
    return GivesUpAfter(failure);
}

bool CDiskTest::GivesUpAfter(const std::optional<DiskTestFailedCommand>& failure) const {
    return m_stopWhenUnanswered && failure && !failure->outcome.Delivered();
}

void CDiskTest::Report(DiskTestPhase phase, std::uint64_t done, std::uint64_t total) const {
    if (m_progress) m_progress(phase, done, total);
}
