#pragma once
// The address probe: finds a unit whose writes land somewhere else than their LBA says, which the
// disk test (one area, written and read back through the same misdirection) cannot see. It writes
// a few tagged regions spread over the disk, reads them back, and restores what they held.
//
// Every block the probe writes holds its own LBA (bytes 0-7, low byte first), the run's seed
// (bytes 8-15) and data from the test pattern seeded by both; so a block that reads back another
// block's tag names the block whose write landed on it.
//
// Where it writes (PlanProbeRegions). C is the blocks of one 64 KiB command (128 of 512 bytes, 16
// of 4096), c = log2 C, m the bit length of the last LBA. The regions are:
//   - the anchor S: the first C-aligned run of C blocks inside the disk test's area;
//   - for each address bit k from c to m-1 a partner differing from an anchor in bit k alone:
//     S - 2^k when S has bit k, else S + 2^k when that fits on the disk, else (bits k < m-1)
//     S2 - 2^k with the second anchor S2 = 2^(m-1) - C (all of bits c..m-2 set), and for the top
//     bit the highest C-aligned run T and T - 2^(m-1) (when T < 2^(m-1): the last block and the
//     last block - 2^(m-1), one block each);
//   - the last block of the disk.
// At most m - c + 4 regions: 48 on a disk of 2^48 blocks of 4096 bytes.
//
// Why each fault makes some block read back wrong. Two probe blocks that the fault sends to one
// place collide: the one written later overwrites the other, which then reads back the later one's
// tag (the blocks are written in rising order and read after all writes).
//   - LBA truncated to k bits (2^k < block count, so k <= m-1): for k < c the anchor's C blocks
//     hold every value of the low c bits, so blocks X and X + 2^k inside it collide; for k >= c
//     the pair of bit k differs in bit k alone, and both keep the same low k bits.
//   - Address bit k stuck at 0 or 1 (every bit of the last LBA, k < m): the pair of bit k (for k < c
//     two blocks of the anchor) differs only in that bit, so both go to the same block. A block
//     the stuck bit sends past the disk's end fails its read, which is reported too.
//   - Writes past R wrapping modulo R for a power of two R = 2^k < block count: the pair of bit k
//     has one member at or past R whose low k bits equal the other's; modulo R both land on the
//     same block (the member below R stays where it is, the one above goes to its low k bits).
//   - Writes past R discarded (read back as zeros, old data or a medium error), any R up to the
//     block count minus one: the last block lies past R; its read gives zeros, what it held before
//     (never the tag: the tag carries this run's seed) or a failed read.
// For a discarding disk the probe then halves the gap between the highest block that held its tag
// and the lowest that did not, with the commands left, to name the highest LBA that holds data.
// For a colliding one it gives 2^j, j the lowest bit in which a block and the block whose tag it
// held differ: where the addresses wrap (or the bit that is lost).
//
// Order: every region is saved before any is written; then all are written, read back and
// compared, written back with what they held, and checked. Blocks outside the disk test's area are
// thereby left as they were found, faults included: a fault misdirects the saving read and the
// restoring write alike.
//
// What a READ delivered is only taken when it cannot be an empty or a stale buffer: each READ goes
// into a buffer filled with a pattern of its own (seeded by the run's seed and the READ's number,
// so no two READs of a run share it), must move every byte it was asked for (no residual), and
// must leave no block holding that pattern. A region is saved by two such READs, one in a first
// pass over the regions and one in a second, so that another region's READ lies between them (a
// lone region gets a READ of the block beside it between its two); the copy is confirmed when
// both give the same bytes. A READ that delivers nothing keeps its own pattern, and one that
// delivers the previous command's data gives another region's bytes, so neither can agree with
// the other READ. A region whose copy is not confirmed stops the probe before anything more is
// written (ProbeVerdict::kCopyNotConfirmed); a region whose saving read fails with an answer from
// the device (a medium error) is a finding and is not written either. The check after the
// restoring writes reads each region twice in the same way: both READs must give the saved copy.
//
// Commands: kCommandsPerRegion (2 saving READs, WRITE, READ back, restoring WRITE, 2 checking
// READs) for each region, kCommandsPerStep for each halving step (one block, with a READ of its
// neighbour between each pair), at most kMaxProbeCommands in all (48 regions: 336). A command the
// device did not answer (unplugged, timed out) ends the probe: the regions written and not
// restored are named in the result.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/drive_set.h"
#include "disktest/disk_check.h"
#include "disktest/test_area.h"
#include "platform/os/steady_clock.h"

inline constexpr std::uint32_t kCommandsPerRegion = 7;
inline constexpr std::uint32_t kCommandsPerStep = 9;
inline constexpr std::uint32_t kMaxProbeCommands = 512;

// blocks blocks from lba on, in one READ or WRITE.
struct ProbeRegion {
    std::uint64_t lba = 0;
    std::uint32_t blocks = 0;

    std::uint64_t LastLba() const { return lba + blocks - 1; }
    bool operator==(const ProbeRegion& other) const { return lba == other.lba && blocks == other.blocks; }
};

// The regions of a probe on a disk whose last block is lastLba, in rising order (see above); empty
// when the block length is not 512 or 4096 or the area does not lie on the disk.
std::vector<ProbeRegion> PlanProbeRegions(std::uint64_t lastLba, std::uint32_t blockLength, const DiskTestArea& area);

// The data of probe block lba of the run with that seed (blockLength bytes).
void FillProbeBlock(std::uint8_t* block, std::uint32_t blockLength, std::uint64_t lba, std::uint64_t seed);

enum class ProbeBlockState {
    kTagged,      // held its own tag: right
    kOtherTag,    // held the tag of another block of this run: a write landed on the wrong block
    kZeros,       // held zeros
    kOldData,     // held what it held before the probe wrote it
    kOtherData,   // held something else
    kReadFailed,  // its read failed with an answer from the device
};

// A block that read back wrong.
struct ProbeFinding {
    std::uint64_t lba = 0;
    ProbeBlockState state = ProbeBlockState::kTagged;
    std::uint64_t tagOf = 0;       // kOtherTag: the LBA whose tag it held
    std::uint32_t result = 0;      // kReadFailed: the drive set's result code
};

enum class ProbeVerdict {
    kPassed,           // every block held its own tag and got its old data back
    kAddressFault,     // a block read back wrong (see firstFinding)
    kNotRestored,      // every block held its tag, but one did not read back its old data
    kCopyNotConfirmed, // a region's saving READs did not confirm its copy; stopped, nothing written there
    kWriteFailed,      // a WRITE the device answered with an error
    kUnplugged,        // a command got no answer; the probe stopped there
    kSizeOutOfRange,   // refused before any command, as the disk test refuses them
    kDiskTooSmall,
    kBadCapacity,
};

struct ProbeResult {
    ProbeVerdict verdict = ProbeVerdict::kBadCapacity;
    DiskTestArea area;
    std::vector<ProbeRegion> regions;        // the planned regions (halving steps not included)
    std::uint32_t commands = 0;              // READ and WRITE commands sent
    std::uint64_t microseconds = 0;          // time in those commands, on the steady clock
    std::uint32_t badBlocks = 0;             // blocks that read back wrong
    std::optional<ProbeFinding> firstFinding;   // the lowest such block
    // Discarding disk: the highest LBA that held its tag, and whether the block after it was
    // seen to lose its data (exact) or the command budget ran out before (a lower bound).
    std::optional<std::uint64_t> realLastLba;
    bool realLastLbaExact = false;
    // Colliding blocks: the writes wrap at this many blocks (or bit log2 of it is lost).
    std::optional<std::uint64_t> wrapBlocks;
    // kWriteFailed / kUnplugged: the command that failed.
    std::optional<DiskTestFailedCommand> failedCommand;
    bool failedCommandWrote = false;         // it was a WRITE (else a READ)
    // Regions written and not seen back with what they held (unplugged, or a failed check).
    std::vector<ProbeRegion> notRestored;
    // kCopyNotConfirmed: the region whose copy could not be confirmed (and was not written).
    std::optional<ProbeRegion> unconfirmed;

    bool Passed() const { return verdict == ProbeVerdict::kPassed; }
};

class CAddressProbe {
public:
    explicit CAddressProbe(CBridgeDriveSet& driveSet, int index = 0);

    void SetClock(os::SteadyClock& clock) { m_clock = &clock; }

    // Probes the disk of that capacity around the area of a disk test of sizeMb megabytes, with
    // blocks tagged by seed. Refuses what the disk test refuses, with nothing sent.
    ProbeResult Run(const DriveCapacity& capacity, int sizeMb, std::uint64_t seed);

private:
    struct Slot;
    // What one READ brought: every byte asked for and none of its buffer's own pattern left
    // (kWhole), too little or a block of the pattern (kUnreliable), a failure the device answered
    // with (kFailed), or no answer at all (kNoAnswer: the result says so).
    enum class Delivery { kWhole, kUnreliable, kFailed, kNoAnswer };

    bool Send(bool write, const ProbeRegion& region, std::uint8_t* data, ProbeResult& result,
              std::uint32_t* code = nullptr);
    // One READ of the region into data, filled first with a pattern no other READ of the run uses.
    Delivery Read(const ProbeRegion& region, std::uint8_t* data, ProbeResult& result, std::uint32_t& code);
    // Saves, writes, reads back, restores and checks the regions; false when the probe stops: a
    // command got no answer (the result then names what is not restored) or a copy was not
    // confirmed.
    bool ProbeRegions(std::vector<Slot>& slots, std::uint64_t seed, ProbeResult& result);
    // Both READs of each region for its saved copy; false when the probe stops.
    bool SaveRegions(std::vector<Slot>& slots, ProbeResult& result);
    // Both READs of each region written back; a region that does not give its copy twice is not
    // restored. False when a READ got no answer.
    bool CheckRestored(std::vector<Slot>& slots, ProbeResult& result);
    // Between the two passes of READs: a READ of a block beside the region when fewer than two
    // regions take part, so that each region's two READs have another one between them. False
    // when it got no answer.
    bool SeparatePasses(std::vector<Slot*>& taking, ProbeResult& result);
    void Refine(std::uint64_t seed, std::uint64_t good, std::uint64_t bad, ProbeResult& result);

    CBridgeDriveSet* m_driveSet;
    int m_index;
    os::SteadyClock* m_clock;
    std::uint32_t m_blockLength = 0;
    std::uint64_t m_seed = 0;
    std::uint64_t m_reads = 0;             // READs sent in this run: each one's buffer pattern
    std::vector<std::uint8_t> m_pattern;   // the pattern of the last READ's buffer
};

// One line for a log or a tool: what the probe found, naming the LBA that read back wrong and
// what it held, the real size where known, and the blocks not restored.
std::string DescribeProbeResult(const ProbeResult& result);
