/*
 * Writes blocks that carry their own LBA to regions whose addresses differ in single bits, and
 * judges the disk by what comes back. Run plans the regions and hands them as Slots to
 * ProbeRegions, which saves, writes, compares, restores and checks them through Read and Send. Run
 * then sums up the findings; for a disk that loses data without mixing up addresses, Refine
 * repeats the same cycle on single blocks. The block length, the seed and the READ counter are
 * shared by these steps, so Run sets them before the first command.
 */
#include "disktest/address_probe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disktest/pattern.h"

namespace {

// Bits needed to write the value: 0 gives 0, 128 gives 8, 1300 gives 11.
int BitLength(std::uint64_t value) {
    int bits = 0;
    while (value != 0) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

int TrailingZeros(std::uint64_t value) {
    int zeros = 0;
    while (value != 0 && (value & 1) == 0) {
        ++zeros;
        value >>= 1;
    }
    return zeros;
}

// Starts at the highest byte so that p[0] ends up lowest: 80 04 followed by six zero bytes gives
// 0x480, which is 1152.
std::uint64_t ReadLe64(const std::uint8_t* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

void PutLe64(std::uint8_t* p, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool AllZero(const std::uint8_t* p, std::size_t length) {
    return std::all_of(p, p + length, [](std::uint8_t b) { return b == 0; });
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// A single block prints as one number, a longer region as first and last: {128, 128} and {1050, 1}
// give "128-255, 1050".
std::string Regions(const std::vector<ProbeRegion>& regions) {
    std::string text;
    for (const ProbeRegion& r : regions) {
        if (!text.empty()) text += ", ";
        text += std::to_string(r.lba);
        if (r.blocks > 1) {
            text += '-';
            text += std::to_string(r.LastLba());
        }
    }
    return text;
}

}  // namespace

// Collects candidate regions bit by bit, then sorts them and drops what is already covered. With
// 512-byte blocks chunk is 128 and c is 7; a last LBA of 1300 gives m = 11, so the loop takes bits
// 7 to 10.
std::vector<ProbeRegion> PlanProbeRegions(std::uint64_t lastLba, std::uint32_t blockLength, const DiskTestArea& area) {
    if (blockLength != 512 && blockLength != 4096) return {};
    const std::uint32_t chunk = CBridgeDriveSet::kChunkBytes / blockLength;
    // Rounds the area's start up to a multiple of chunk: 100 becomes 128. The check that follows
    // puts the whole chunk inside the area and on the disk, so lastLba - (chunk - 1) in the loop
    // cannot wrap below zero.
    const std::uint64_t anchor = (area.startLba + chunk - 1) / chunk * chunk;
    if (area.blockCount == 0 || area.LastLba() > lastLba || anchor + chunk - 1 > area.LastLba()) return {};

    std::vector<ProbeRegion> regions{{anchor, chunk}};
    auto add = [&](std::uint64_t lba, std::uint32_t blocks) { regions.push_back({lba, blocks}); };
    const int c = BitLength(chunk) - 1;
    const int m = BitLength(lastLba);
    for (int k = c; k < m; ++k) {
        const std::uint64_t bit = std::uint64_t{1} << k;
        if (anchor & bit) {
            add(anchor - bit, chunk);
        } else if (anchor + bit <= lastLba - (chunk - 1)) {
            add(anchor + bit, chunk);
        } else if (k < m - 1) {
            // lastLba has bit m-1 set, so a chunk ending just below 2^(m-1) is on the disk. With
            // lastLba 1300, chunk 128 and anchor 1024, bit 9 comes here because 1536 is too high:
            // second is 896 and its partner 384. Bits c to m-2 are all set in second, so the
            // subtraction cannot wrap.
            const std::uint64_t second = (std::uint64_t{1} << (m - 1)) - chunk;
            add(second, chunk);
            add(second - bit, chunk);
        } else {
            // The highest aligned chunk that fits whole. For lastLba 1300 it is 1152, whose
            // partner is 128. For lastLba 1050 it is only 896, below the bit's 1024, so the single
            // blocks 1050 and 26 make the pair.
            const std::uint64_t top = (lastLba + 1 - chunk) / chunk * chunk;
            if (top >= bit) {
                add(top, chunk);
                add(top - bit, chunk);
            } else {
                add(lastLba, 1);
                add(lastLba - bit, 1);
            }
        }
    }
    add(lastLba, 1);

    // Chunks are aligned, so two of them are equal or apart; a single block may lie in a chunk.
    std::sort(regions.begin(), regions.end(), [](const ProbeRegion& a, const ProbeRegion& b) {
        // At equal LBAs the longer region comes first, so the pass below keeps the chunk and drops
        // the single block that starts with it.
        return a.lba != b.lba ? a.lba < b.lba : a.blocks > b.blocks;
    });
    std::vector<ProbeRegion> kept;
    for (const ProbeRegion& r : regions)
        if (kept.empty() || r.lba > kept.back().LastLba()) kept.push_back(r);
    return kept;
}

// The LBA times an odd constant, modulo 2^64, differs for each LBA, so no two blocks of a run seed
// the pattern alike. The tag takes 16 bytes, and blockLength must not be smaller.
void FillProbeBlock(std::uint8_t* block, std::uint32_t blockLength, std::uint64_t lba, std::uint64_t seed) {
    PutLe64(block, lba);
    PutLe64(block + 8, seed);
    CTestPattern pattern(seed ^ (lba * 0x9E3779B97F4A7C15ull));
    pattern.Fill(block + 16, blockLength - 16);
}

// One region's state through a cycle. The restoring WRITE sends saved, so nothing may touch it
// after the first READ; the later READs and the tagged WRITE go through data.
struct CAddressProbe::Slot {
    ProbeRegion region;
    std::vector<std::uint8_t> saved;      // what it held, once confirmed
    std::vector<std::uint8_t> data;       // the other commands' buffer
    bool written = false;
    std::vector<ProbeFinding> findings;   // one per block: kTagged when right

    bool ReadFailed() const { return findings.front().state == ProbeBlockState::kReadFailed; }
    void SetReadFailed(std::uint32_t code) {
        // One READ covers the whole region, so its failure counts for each block: a failed chunk
        // of 128 adds 128 wrong blocks.
        for (ProbeFinding& f : findings) f = ProbeFinding{f.lba, ProbeBlockState::kReadFailed, 0, code};
    }
};

// Keeps a pointer to the drive set, which must therefore outlive the probe.
CAddressProbe::CAddressProbe(CBridgeDriveSet& driveSet, int index)
    : m_driveSet(&driveSet), m_index(index), m_clock(&os::SystemSteadyClock()) {}

// Returns whether the device answered, not whether the command worked: a WRITE refused with an
// error returns true, and the failure shows in the verdict and in code.
bool CAddressProbe::Send(bool write, const ProbeRegion& region, std::uint8_t* data, ProbeResult& result,
                         std::uint32_t* code) {
    const std::uint32_t length = region.blocks * m_blockLength;
    const std::uint64_t start = m_clock->NowUs();
    const std::uint32_t answer = write ? m_driveSet->WriteChunk(m_index, region.lba, data, length)
                                       : m_driveSet->ReadChunk(m_index, region.lba, data, length);
    result.microseconds += m_clock->NowUs() - start;
    ++result.commands;
    if (code != nullptr) *code = answer;
    if (answer == kScsiCarriedOut) return true;
    const os::RequestOutcome outcome = m_driveSet->LastOutcome();
    // The first failed WRITE is kept against later ones, but a command without an answer replaces
    // it, since that one ends the probe. A READ that the device answers with an error is not
    // recorded here.
    if (!outcome.Delivered() || (write && !result.failedCommand)) {
        result.failedCommand = DiskTestFailedCommand{region.lba, answer, outcome};
        result.failedCommandWrote = write;
    }
    if (!outcome.Delivered()) result.verdict = ProbeVerdict::kUnplugged;
    else if (write) result.verdict = ProbeVerdict::kWriteFailed;
    return outcome.Delivered();
}

// Tells bytes the device sent from bytes that were in the buffer before. The caller gets the raw
// code as well, because ProbeRegions takes a block of leftover pattern as wrong data, where the
// saving and checking passes do not accept it.
CAddressProbe::Delivery CAddressProbe::Read(const ProbeRegion& region, std::uint8_t* data, ProbeResult& result,
                                            std::uint32_t& code) {
    const std::size_t length = std::size_t{region.blocks} * m_blockLength;
    m_pattern.resize(length);
    CTestPattern pattern(m_seed ^ (++m_reads * 0xD1B54A32D192ED03ull) ^ 0x5A5A5A5A5A5A5A5Aull);
    pattern.Fill(m_pattern.data(), length);
    std::memcpy(data, m_pattern.data(), length);
    if (!Send(false, region, data, result, &code)) return Delivery::kNoAnswer;
    // GOOD with fewer bytes than asked: the drive set's code for a residual.
    if (code == kScsiStatusBase + os::kScsiStatusGood) return Delivery::kUnreliable;
    if (code != kScsiCarriedOut) return Delivery::kFailed;
    // Compared block by block, because a transfer can fill some blocks and leave others untouched.
    for (std::size_t at = 0; at < length; at += m_blockLength)
        if (std::memcmp(data + at, m_pattern.data() + at, m_blockLength) == 0) return Delivery::kUnreliable;
    return Delivery::kWhole;
}

bool CAddressProbe::SeparatePasses(std::vector<Slot*>& taking, ProbeResult& result) {
    if (taking.size() != 1) return true;
    const ProbeRegion& region = taking.front()->region;
    // Takes the block below, or at LBA 0 the one after the region. Its bytes go to the slot's
    // scratch buffer, which the next READ fills anew; only a missing answer matters here.
    const ProbeRegion beside{region.lba > 0 ? region.lba - 1 : region.LastLba() + 1, 1};
    std::uint32_t code = 0;
    return Read(beside, taking.front()->data.data(), result, code) != Delivery::kNoAnswer;
}

bool CAddressProbe::SaveRegions(std::vector<Slot>& slots, ProbeResult& result) {
    std::uint32_t code = 0;
    auto unconfirmed = [&](const Slot& slot) {
        result.verdict = ProbeVerdict::kCopyNotConfirmed;
        result.unconfirmed = slot.region;
        return false;
    };
    std::vector<Slot*> taking;
    for (Slot& slot : slots) {
        slot.saved.assign(std::size_t{slot.region.blocks} * m_blockLength, 0);
        slot.data.assign(slot.saved.size(), 0);
        slot.findings.clear();
        // Each finding starts in the default state kTagged, and later steps change only the blocks
        // that turn out wrong.
        for (std::uint32_t b = 0; b < slot.region.blocks; ++b) slot.findings.push_back({slot.region.lba + b});
        switch (Read(slot.region, slot.saved.data(), result, code)) {
        case Delivery::kNoAnswer:
            return false;
        case Delivery::kUnreliable:
            return unconfirmed(slot);
        case Delivery::kFailed:
            // A block the device cannot read is a finding; the region is not written.
            slot.SetReadFailed(code);
            break;
        case Delivery::kWhole:
            taking.push_back(&slot);
            break;
        }
    }
    if (!SeparatePasses(taking, result)) return false;
    for (Slot* slot : taking) {
        const Delivery delivery = Read(slot->region, slot->data.data(), result, code);
        if (delivery == Delivery::kNoAnswer) return false;
        // An error from the device stops the probe here, unlike in the first pass: a region that
        // read well once and then fails has no confirmed copy.
        if (delivery != Delivery::kWhole || slot->data != slot->saved) return unconfirmed(*slot);
    }
    return true;
}

bool CAddressProbe::CheckRestored(std::vector<Slot>& slots, ProbeResult& result) {
    std::vector<Slot*> taking;
    // Regions whose restoring WRITE failed are listed already and would otherwise be named twice.
    for (Slot& slot : slots)
        if (slot.written &&
            std::find(result.notRestored.begin(), result.notRestored.end(), slot.region) == result.notRestored.end())
            taking.push_back(&slot);
    std::uint32_t code = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && !SeparatePasses(taking, result)) return false;
        std::vector<Slot*> next;
        for (Slot* slot : taking) {
            const Delivery delivery = Read(slot->region, slot->data.data(), result, code);
            if (delivery == Delivery::kNoAnswer) return false;
            if (delivery == Delivery::kWhole && slot->data == slot->saved)
                next.push_back(slot);
            else
                result.notRestored.push_back(slot->region);
        }
        // Only regions that gave their copy in the first pass are read again, so the two passes
        // list a region once at the most.
        taking = std::move(next);
    }
    return true;
}

bool CAddressProbe::ProbeRegions(std::vector<Slot>& slots, std::uint64_t seed, ProbeResult& result) {
    const std::uint32_t bl = m_blockLength;
    std::uint32_t code = 0;
    // Lists the written regions from that slot on as not restored: all of them before the
    // restoring loop starts, and those from slot i on when its restoring WRITE gets no answer.
    auto unplugged = [&](std::size_t from) {
        for (std::size_t i = from; i < slots.size(); ++i)
            if (slots[i].written) result.notRestored.push_back(slots[i].region);
        return false;
    };

    if (!SaveRegions(slots, result)) return false;
    for (Slot& slot : slots) {
        if (slot.ReadFailed()) continue;
        for (std::uint32_t b = 0; b < slot.region.blocks; ++b)
            FillProbeBlock(slot.data.data() + std::size_t{b} * bl, bl, slot.region.lba + b, seed);
        // Set before the WRITE goes out, so that one without an answer still counts as having
        // changed the disk. A WRITE refused with an error does not end the loop; its region is
        // read back and restored like the others.
        slot.written = true;
        if (!Send(true, slot.region, slot.data.data(), result)) return unplugged(0);
    }
    std::vector<std::uint8_t> expected(bl);
    for (Slot& slot : slots) {
        if (!slot.written) continue;
        // A block that still holds its READ's own pattern compares as other data.
        if (Read(slot.region, slot.data.data(), result, code) == Delivery::kNoAnswer) return unplugged(0);
        // Goes by the code, so a transfer that came up short counts as a failed read too.
        if (code != kScsiCarriedOut) {
            slot.SetReadFailed(code);
            continue;
        }
        for (std::uint32_t b = 0; b < slot.region.blocks; ++b) {
            const std::uint8_t* got = slot.data.data() + std::size_t{b} * bl;
            const std::uint8_t* old = slot.saved.data() + std::size_t{b} * bl;
            ProbeFinding& f = slot.findings[b];
            FillProbeBlock(expected.data(), bl, f.lba, seed);
            if (std::memcmp(got, expected.data(), bl) == 0) continue;
            const std::uint64_t other = ReadLe64(got);
            // A matching LBA and seed are not enough: the block that the tag names is rebuilt
            // whole and compared. If block 1152 starts with 128 and this run's seed, all its bytes
            // must equal FillProbeBlock for 128; otherwise it falls to the states below.
            if (other != f.lba && ReadLe64(got + 8) == seed) {
                FillProbeBlock(expected.data(), bl, other, seed);
                if (std::memcmp(got, expected.data(), bl) == 0) {
                    f.state = ProbeBlockState::kOtherTag;
                    f.tagOf = other;
                    continue;
                }
            }
            // Zeros are tested first, so a block that held zeros before and does so again is
            // reported as kZeros, not as kOldData.
            f.state = AllZero(got, bl)                   ? ProbeBlockState::kZeros
                      : std::memcmp(got, old, bl) == 0   ? ProbeBlockState::kOldData
                                                         : ProbeBlockState::kOtherData;
        }
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].written) continue;
        if (!Send(true, slots[i].region, slots[i].saved.data(), result, &code)) return unplugged(i);
        if (code != kScsiCarriedOut) result.notRestored.push_back(slots[i].region);
    }
    return CheckRestored(slots, result);
}

ProbeResult CAddressProbe::Run(const DriveCapacity& capacity, int sizeMb, std::uint64_t seed) {
    ProbeResult result;
    if (!capacity.Usable() || capacity.blockLength != m_driveSet->BlockLengthAt(m_index)) return result;
    switch (PlanDiskTestArea(capacity.lastLba, capacity.blockLength, sizeMb, result.area)) {
    case DiskAreaCheck::kOk:
        break;
    case DiskAreaCheck::kBadBlockLength:
        return result;
    case DiskAreaCheck::kSizeOutOfRange:
        result.verdict = ProbeVerdict::kSizeOutOfRange;
        return result;
    case DiskAreaCheck::kDiskTooSmall:
        result.verdict = ProbeVerdict::kDiskTooSmall;
        return result;
    }
    m_blockLength = capacity.blockLength;
    m_seed = seed;
    m_reads = 0;
    result.regions = PlanProbeRegions(capacity.lastLba, capacity.blockLength, result.area);
    if (result.regions.empty()) {
        result.verdict = ProbeVerdict::kDiskTooSmall;
        return result;
    }
    // Later steps replace kPassed by what they find. A kWriteFailed set by Send stands against the
    // findings below, and an address fault goes before blocks not restored.
    result.verdict = ProbeVerdict::kPassed;

    std::vector<Slot> slots(result.regions.size());
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i].region = result.regions[i];
    if (!ProbeRegions(slots, seed, result)) return result;

    // The highest block that held its tag below the lowest that did not, for the halving.
    std::optional<std::uint64_t> lowestBad;
    bool collided = false;
    for (const Slot& slot : slots) {
        for (const ProbeFinding& f : slot.findings) {
            if (f.state == ProbeBlockState::kTagged) continue;
            ++result.badBlocks;
            if (!result.firstFinding || f.lba < result.firstFinding->lba) result.firstFinding = f;
            if (!lowestBad || f.lba < *lowestBad) lowestBad = f.lba;
            if (f.state == ProbeBlockState::kOtherTag) {
                collided = true;
                // The LBAs differ, so the argument is not zero. Block 1152 with the tag of 128
                // gives 1024, hence j = 10 and wrap = 1024. The smallest value is kept because a
                // disk that wraps at 1024 also makes blocks 4096 apart collide.
                const int j = TrailingZeros(f.lba > f.tagOf ? f.lba - f.tagOf : f.tagOf - f.lba);
                const std::uint64_t wrap = std::uint64_t{1} << j;
                if (!result.wrapBlocks || wrap < *result.wrapBlocks) result.wrapBlocks = wrap;
            }
        }
    }
    if (result.verdict == ProbeVerdict::kPassed && lowestBad) result.verdict = ProbeVerdict::kAddressFault;
    if (result.verdict == ProbeVerdict::kPassed && !result.notRestored.empty())
        result.verdict = ProbeVerdict::kNotRestored;
    if (result.verdict != ProbeVerdict::kAddressFault || collided) return result;

    std::optional<std::uint64_t> highestGood;
    // Good blocks above the lowest bad one are passed over, since they would put the start of the
    // halving beyond its end.
    for (const Slot& slot : slots)
        for (const ProbeFinding& f : slot.findings)
            if (f.state == ProbeBlockState::kTagged && f.lba < *lowestBad && (!highestGood || f.lba > *highestGood))
                highestGood = f.lba;
    Refine(seed, highestGood ? *highestGood + 1 : 0, *lowestBad, result);
    return result;
}

// Halves [good, bad): good is the lowest block not yet known to lose data (0 when none held its
// tag), bad the lowest block known to lose it.
void CAddressProbe::Refine(std::uint64_t seed, std::uint64_t good, std::uint64_t bad, ProbeResult& result) {
    std::uint64_t low = good;   // every block below `low` holds data
    // A step starts only when its full budget is left. After 48 regions 336 commands are spent and
    // 176 remain, enough for 19 steps.
    while (low < bad && result.commands + kCommandsPerStep <= kMaxProbeCommands) {
        // Suppose low is 100, bad is 108 and data holds up to 104. Block 104 is good, so low
        // becomes 105; 106 and then 105 are bad, so low and bad meet at 105 and realLastLba is
        // 104.
        const std::uint64_t mid = low + (bad - low) / 2;
        std::vector<Slot> step(1);
        step[0].region = {mid, 1};
        // A separate result keeps the step from overwriting the fault already found. Its counts
        // and unrestored regions are carried over; its verdict only when the step ends the
        // halving, and then the real size stays unset.
        ProbeResult scratch;
        const bool answered = ProbeRegions(step, seed, scratch);
        result.commands += scratch.commands;
        result.microseconds += scratch.microseconds;
        result.notRestored.insert(result.notRestored.end(), scratch.notRestored.begin(), scratch.notRestored.end());
        if (!answered || scratch.verdict == ProbeVerdict::kWriteFailed) {
            result.verdict = scratch.verdict;
            result.failedCommand = scratch.failedCommand;
            result.failedCommandWrote = scratch.failedCommandWrote;
            result.unconfirmed = scratch.unconfirmed;
            return;
        }
        // Every state but kTagged counts as lost data, a failed READ included.
        if (step[0].findings.front().state == ProbeBlockState::kTagged)
            low = mid + 1;
        else
            bad = mid;
    }
    // With low still 0 no block is known to hold data, so realLastLba stays empty.
    if (low > 0) result.realLastLba = low - 1;
    result.realLastLbaExact = low == bad;
}

// Passed and refused results return at once; the others run on to the end, where the regions not
// restored are added.
std::string DescribeProbeResult(const ProbeResult& result) {
    std::string text;
    switch (result.verdict) {
    case ProbeVerdict::kPassed:
        return "Address probe passed: " + std::to_string(result.regions.size()) + " regions, " +
               std::to_string(result.commands) + " commands";
    case ProbeVerdict::kSizeOutOfRange:
        return "Address probe refused: the test size is not 1 to 2047 MB";
    case ProbeVerdict::kDiskTooSmall:
        return "Address probe refused: the disk is too small for the test area";
    case ProbeVerdict::kBadCapacity:
        return "Address probe refused: the disk's capacity cannot be used";
    case ProbeVerdict::kUnplugged:
        text = "Address probe stopped: no answer at LBA " +
               std::to_string(result.failedCommand ? result.failedCommand->lba : 0);
        break;
    case ProbeVerdict::kWriteFailed:
        text = "Address probe failed: WRITE at LBA " +
               std::to_string(result.failedCommand ? result.failedCommand->lba : 0) + " failed (" +
               Hex(result.failedCommand ? result.failedCommand->result : 0) + ")";
        break;
    case ProbeVerdict::kNotRestored:
        text = "Address probe failed: blocks did not read back what they held before";
        break;
    case ProbeVerdict::kCopyNotConfirmed:
        text = "Address probe stopped: LBA " + Regions({result.unconfirmed.value_or(ProbeRegion{})}) +
               " could not be read back reliably; nothing written there";
        break;
    case ProbeVerdict::kAddressFault: {
        // Needs firstFinding to be set; Run fills it from the same blocks that lead it to this
        // verdict.
        const ProbeFinding& f = *result.firstFinding;
        text = "Address probe failed: LBA " + std::to_string(f.lba) + " ";
        switch (f.state) {
        case ProbeBlockState::kOtherTag: text += "held the data written to LBA " + std::to_string(f.tagOf); break;
        case ProbeBlockState::kZeros: text += "held zeros"; break;
        case ProbeBlockState::kOldData: text += "held its old data"; break;
        case ProbeBlockState::kOtherData: text += "held other data"; break;
        case ProbeBlockState::kReadFailed: text += "could not be read (" + Hex(f.result) + ")"; break;
        case ProbeBlockState::kTagged: break;
        }
        text += " (" + std::to_string(result.badBlocks) + " blocks wrong)";
        if (result.wrapBlocks) text += "; addresses wrap at " + std::to_string(*result.wrapBlocks) + " blocks";
        if (result.realLastLba)
            text += std::string("; data held ") + (result.realLastLbaExact ? "up to" : "at least up to") + " LBA " +
                    std::to_string(*result.realLastLba);
        break;
    }
    }
    if (!result.notRestored.empty()) text += "; not restored: LBA " + Regions(result.notRestored);
    return text;
}
