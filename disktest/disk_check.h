#pragma once
// The disk test: the test pattern written to an area near the end of the disk, then read back and
// compared, in commands of 64 KiB (128 blocks of 512 bytes, 16 of 4096) in rising block order on
// one slot of the drive set. Every address is in the drive's own blocks. A drive whose adapter
// carries less in one request (the drive set's LimitsAt) gets commands of as many whole blocks as
// it carries; the data buffers are aligned as its adapter asks, and at least to 4096 bytes.
//
// One command stays in flight while the next one's data is made (writing) or the last one's data
// is checked (reading): at most two commands are outstanding, each with its own buffer and its own
// outcome, so memory stays at two commands' buffers whatever the test size. Each command's data is
// generated just before it is sent, and generated again from the saved pattern state and compared
// as it is made when it is read back. Commands are sent in rising block order, and their answers
// are taken in that order, whichever the device completes first, so every result below is the one
// of the first failure in block order. A port that carries out each command within the call (one
// with no asynchronous form) gets one command after the other.
//
// Writing stops at the first command that fails; a command already sent behind it is waited for
// and not counted, so the results are those of the failed command. The whole area is still read back and compared,
// each read into a zeroed buffer, so a read that delivers nothing compares as zeros. The pattern
// ends up advanced past the whole area whatever happened, so that the next test continues the
// sequence. With SetStopWhenUnanswered, a command that got no answer at all ends the test.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "bridge/drive_set.h"
#include "platform/os/steady_clock.h"
#include "disktest/test_area.h"
#include "disktest/pattern.h"

enum class DiskTestPhase { kWrite, kRead };

enum class DiskTestVerdict {
    kPassed,          // every command carried out, the data read back equal
    kMismatch,        // every command carried out, but data read back differs
    kWriteFailed,     // a WRITE failed; writing stopped there
    kReadFailed,      // every WRITE carried out, a READ failed
    kSizeOutOfRange,  // refused before any command (see DiskAreaCheck)
    kDiskTooSmall,    // refused before any command (see DiskAreaCheck)
    kNoMemory,        // refused before any command: no room for the commands' buffers
    kBadCapacity,     // refused before any command: the capacity answer cannot be used
};

// A command that did not carry out: its first block, the drive set's result code and what the
// system and the device said (the drive set's LastOutcome right after the command).
struct DiskTestFailedCommand {
    std::uint64_t lba = 0;
    std::uint32_t result = 0;
    os::RequestOutcome outcome{};
    std::uint32_t blocks = 0;   // the blocks the command carried (0 where no READ or WRITE failed)
};

// The first byte read back that differs from what was written.
struct DiskTestMismatch {
    std::uint64_t lba = 0;
    std::uint32_t byteInBlock = 0;  // offset within that block
    std::uint8_t expected = 0;
    std::uint8_t actual = 0;
};

struct DiskTestResult {
    DiskTestVerdict verdict = DiskTestVerdict::kSizeOutOfRange;
    DiskTestArea area;                // set unless the area was refused
    std::uint32_t blocksTested = 0;   // blocks read back and compared: the area, 0 when refused, or
                                      // as far as the read-back went when it stopped unanswered
    std::uint32_t blocksWritten = 0;  // blocks of WRITE commands that were carried out
    std::uint64_t bytesRead = 0;      // bytes of READ commands that were carried out
    // Time spent in the commands of each phase, measured on the steady clock.
    // With two commands in flight, the time in which at least one of the phase was outstanding.
    std::uint64_t writeMicroseconds = 0;
    std::uint64_t readMicroseconds = 0;
    std::optional<DiskTestFailedCommand> writeFailure;  // the command where writing stopped
    std::optional<DiskTestFailedCommand> firstReadFailure;
    std::uint32_t readFailures = 0;
    std::optional<DiskTestMismatch> firstMismatch;

    bool Passed() const { return verdict == DiskTestVerdict::kPassed; }
    // Megabytes (1,048,576 bytes, the unit of the test size) per second; 0 when nothing was timed.
    double WriteMBps() const;
    double ReadMBps() const;
};

// After each command: the phase and how many bytes of the area that phase has covered so far.
using DiskTestProgress =
    std::function<void(DiskTestPhase phase, std::uint64_t done, std::uint64_t total)>;

class CDiskTest {
public:
    static constexpr std::uint32_t kCommandBytes = CBridgeDriveSet::kChunkBytes;
    static constexpr std::size_t kMinimumAlignment = 4096;

    // The test works on slot `index` of the set (the programs use 0) and times on the system's
    // steady clock unless told otherwise.
    explicit CDiskTest(CBridgeDriveSet& driveSet, int index = 0);

    void SetProgress(DiskTestProgress progress) { m_progress = std::move(progress); }
    void SetClock(os::SteadyClock& clock) { m_clock = &clock; }
    // Stops sending commands once one got no answer from the device (the system refused it or the
    // transport failed, a time-out among them), as opposed to an error status the device sent.
    // Each further command would wait out its own time-out (with a USB reset after each, seconds
    // apiece), so a device that stopped answering would hold the test for as long as the area has
    // commands. Off by default: the whole area is read back whatever happened.
    void SetStopWhenUnanswered(bool stop) { m_stopWhenUnanswered = stop; }
    // How many commands may be outstanding at once: 2 (the default) or 1, which waits for each
    // command's answer before it makes the next one's data.
    void SetCommandsInFlight(int commands) { m_commandsInFlight = commands < 2 ? 1 : 2; }

    DriveCapacity ReadCapacity() { return m_driveSet->ReadDriveCapacity(m_index); }
    // Tests sizeMb megabytes on the disk of that capacity (see PlanDiskTestArea) with the
    // pattern's next words. Sends nothing when the capacity cannot be used or the area is refused.
    DiskTestResult Run(const DriveCapacity& capacity, int sizeMb, CTestPattern& pattern);

private:
    struct Command;
    // Writes the area, or reads it back; returns the bytes of the area it covered.
    std::uint64_t RunPhase(DiskTestPhase phase, Command* commands, CTestPattern& pattern, DiskTestResult& result);
    // The answer of one command in its phase; true when the phase stops there.
    bool TakeAnswer(DiskTestPhase phase, Command& command, std::uint32_t code, const os::RequestOutcome& outcome,
                    CTestPattern& pattern, DiskTestResult& result);
    bool GivesUpAfter(const std::optional<DiskTestFailedCommand>& failure) const;
    void Report(DiskTestPhase phase, std::uint64_t done, std::uint64_t total) const;

    CBridgeDriveSet* m_driveSet;
    int m_index;
    os::SteadyClock* m_clock;
    DiskTestProgress m_progress;
    bool m_stopWhenUnanswered = false;
    int m_commandsInFlight = 2;
    std::uint32_t m_commandBytes = kCommandBytes;   // of the run under way
};
