/*
 * Turns the raw answer to READ CAPACITY into a DriveCapacity with a verdict on whether it can be
 * used, and puts a bad verdict into words. The numbers stay in the result even when they are
 * rejected, because the description quotes them.
 */
#include "bridge/capacity_answer.h"

namespace {

std::uint64_t Be(const std::uint8_t* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

std::string CommandName(int form) { return "READ CAPACITY(" + std::to_string(form) + ")"; }

}  // namespace

DriveCapacity JudgeCapacityAnswer(int form, const std::uint8_t* answer, std::uint32_t received) {
    DriveCapacity c;
    c.form = form;
    c.answerBytes = received;
    const std::uint32_t needed = form == 16 ? kReadCapacity16Bytes : kReadCapacity10Bytes;
    // Returns before any byte is parsed, so a partial answer never yields a capacity.
    if (received < needed) {
        c.check = CapacityCheck::kShortAnswer;
        return c;
    }
    // Both forms begin with the last LBA, 8 or 4 bytes wide, followed directly by a 4-byte block
    // length.
    const int lbaBytes = form == 16 ? 8 : 4;
    c.lastLba = Be(answer, lbaBytes);
    c.blockLength = static_cast<std::uint32_t>(Be(answer + lbaBytes, 4));
    // The block length is checked first because the next test divides by it. That test keeps
    // (lastLba + 1) * blockLength within 64 bits: with 512-byte blocks the largest LBA accepted is
    // 2^55 - 2.
    if (!IsSupportedBlockLength(c.blockLength))
        c.check = CapacityCheck::kBadBlockLength;
    else if ((form == 16 && c.lastLba < 0xFFFFFFFFu) || c.lastLba > UINT64_MAX / c.blockLength - 1)
        c.check = CapacityCheck::kBadLastLba;
    else
        c.check = CapacityCheck::kUsable;
    return c;
}

DriveCapacity FailedCapacityCommand(int form) {
    DriveCapacity c;
    c.check = CapacityCheck::kCommandFailed;
    c.form = form;
    return c;
}

std::string DescribeCapacityProblem(const DriveCapacity& c) {
    switch (c.check) {
    case CapacityCheck::kUsable:
        return {};
    case CapacityCheck::kNotRead:
        return "the capacity was not read";
    case CapacityCheck::kCommandFailed:
        return CommandName(c.form) + " failed";
    case CapacityCheck::kShortAnswer:
        return CommandName(c.form) + " answered " + std::to_string(c.answerBytes) + " of " +
               std::to_string(c.form == 16 ? kReadCapacity16Bytes : kReadCapacity10Bytes) + " bytes";
    case CapacityCheck::kBadBlockLength:
        return "block length " + std::to_string(c.blockLength) + " bytes, not 512 or 4096";
    case CapacityCheck::kBadLastLba:
        // Repeats the test from JudgeCapacityAnswer, since kBadLastLba stands for two different
        // problems.
        if (c.form == 16 && c.lastLba < 0xFFFFFFFFu)
            return "last LBA " + std::to_string(c.lastLba) + " from READ CAPACITY(16), below the 4294967295 of (10)";
        return "last LBA " + std::to_string(c.lastLba) + " of " + std::to_string(c.blockLength) +
               "-byte blocks is beyond any disk";
    }
    return {};
}
