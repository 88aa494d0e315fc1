#include "disktest/disk_check.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// The device moves data straight to and from the caller's buffer; page alignment meets the
// alignment any adapter asks of such a buffer.
constexpr std::size_t kBufferAlignment = 4096;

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

    const std::unique_ptr<std::uint8_t[]> storage(
        new (std::nothrow) std::uint8_t[kCommandBytes + kBufferAlignment]);
    if (!storage) {
        result.verdict = DiskTestVerdict::kNoMemory;
        return result;
    }
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(storage.get());
    std::uint8_t* data =
        storage.get() + (kBufferAlignment - address % kBufferAlignment) % kBufferAlignment;

    CTestPattern readBack = pattern;
    WriteArea(data, pattern, result);
    const std::uint64_t covered = GivesUpAfter(result.writeFailure) ? 0 : ReadBackArea(data, readBack, result);
    // Past the whole area, even when writing or reading stopped early.
    readBack.Skip(result.area.Bytes() - covered);
    pattern = readBack;
    result.blocksTested = static_cast<std::uint32_t>(covered / result.area.blockLength);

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

void CDiskTest::WriteArea(std::uint8_t* data, CTestPattern& pattern, DiskTestResult& result) {
    const std::uint64_t total = result.area.Bytes();
    const std::uint32_t commandBlocks = kCommandBytes / result.area.blockLength;
    std::uint64_t lba = result.area.startLba;
    for (std::uint64_t done = 0; done < total; lba += commandBlocks) {
        pattern.Fill(data, kCommandBytes);
        const std::uint64_t start = m_clock->NowUs();
        const std::uint32_t code = m_driveSet->WriteChunk(m_index, lba, data, kCommandBytes);
        result.writeMicroseconds += m_clock->NowUs() - start;
        done += kCommandBytes;
        if (code == kScsiCarriedOut)
            result.blocksWritten += commandBlocks;
        else
            result.writeFailure = DiskTestFailedCommand{lba, code, m_driveSet->LastOutcome()};
        Report(DiskTestPhase::kWrite, done, total);
        if (result.writeFailure) return;
    }
}

bool CDiskTest::GivesUpAfter(const std::optional<DiskTestFailedCommand>& failure) const {
    return m_stopWhenUnanswered && failure && !failure->outcome.Delivered();
}

std::uint64_t CDiskTest::ReadBackArea(std::uint8_t* data, CTestPattern& pattern, DiskTestResult& result) {
    const std::uint64_t total = result.area.Bytes();
    const std::uint32_t blockLength = result.area.blockLength;
    std::uint64_t lba = result.area.startLba;
    for (std::uint64_t done = 0; done < total; lba += kCommandBytes / blockLength) {
        std::memset(data, 0, kCommandBytes);
        const std::uint64_t start = m_clock->NowUs();
        const std::uint32_t code = m_driveSet->ReadChunk(m_index, lba, data, kCommandBytes);
        result.readMicroseconds += m_clock->NowUs() - start;
        std::optional<DiskTestFailedCommand> failure;
        if (code == kScsiCarriedOut) {
            result.bytesRead += kCommandBytes;
        } else {
            failure = DiskTestFailedCommand{lba, code, m_driveSet->LastOutcome()};
            if (!result.firstReadFailure) result.firstReadFailure = failure;
            ++result.readFailures;
        }

        // Compared as the pattern is made again; after the first wrong byte it is only moved on.
        if (result.firstMismatch) {
            pattern.Skip(kCommandBytes);
        } else if (const std::optional<PatternDifference> wrong = pattern.Compare(data, kCommandBytes)) {
            const auto offset = static_cast<std::uint32_t>(wrong->offset);
            result.firstMismatch =
                DiskTestMismatch{lba + offset / blockLength, offset % blockLength, wrong->expected, data[offset]};
        }
        done += kCommandBytes;
        Report(DiskTestPhase::kRead, done, total);
        if (GivesUpAfter(failure)) return done;
    }
    return total;
}

void CDiskTest::Report(DiskTestPhase phase, std::uint64_t done, std::uint64_t total) const {
    if (m_progress) m_progress(phase, done, total);
}
