#pragma once
// What READ CAPACITY told about a drive, judged before anything is written to it: the drive set
// addresses a drive in its own logical blocks, so a block length it cannot use, an answer that
// came short, or a last LBA no disk can have stops every READ and WRITE on that drive.

#include <cstdint>
#include <string>

enum class CapacityCheck {
    kNotRead,         // no READ CAPACITY yet on this drive
    kUsable,          // block length 512 or 4096, and a last LBA that fits
    kCommandFailed,   // READ CAPACITY was not carried out: no answer, or an error status
    kShortAnswer,     // carried out, but fewer bytes came than the answer has
    kBadBlockLength,  // a block length other than 512 and 4096
    kBadLastLba,      // a last LBA no disk can have (see JudgeCapacityAnswer)
};

struct DriveCapacity {
    CapacityCheck check = CapacityCheck::kNotRead;
    int form = 0;                   // 10 or 16: the READ CAPACITY whose answer this is
    std::uint64_t lastLba = 0;      // the address of the disk's last logical block
    std::uint32_t blockLength = 0;  // bytes per logical block as the disk reports it
    std::uint32_t answerBytes = 0;  // the bytes of the answer that came

    bool Usable() const { return check == CapacityCheck::kUsable; }
    std::uint64_t Blocks() const { return lastLba + 1; }
    std::uint64_t Bytes() const { return Blocks() * blockLength; }
};

inline constexpr std::uint32_t kReadCapacity10Bytes = 8;
inline constexpr std::uint32_t kReadCapacity16Bytes = 12;   // the part of the answer used

inline bool IsSupportedBlockLength(std::uint32_t length) { return length == 512 || length == 4096; }

// The answer of READ CAPACITY(10) (form 10: last LBA in bytes 0-3, block length in 4-7) or (16)
// (form 16: bytes 0-7 and 8-11) of which `received` bytes came, for a command that was carried
// out. A (16) answer's last LBA is below 0xFFFFFFFF only when the device contradicts its own (10)
// answer, which sent the (16) form; and the disk's bytes must fit 64 bits.
DriveCapacity JudgeCapacityAnswer(int form, const std::uint8_t* answer, std::uint32_t received);
// A READ CAPACITY of that form that was not carried out.
DriveCapacity FailedCapacityCommand(int form);

// Why the capacity cannot be used, in a few words that name the value ("block length 520 bytes,
// not 512 or 4096"); empty for a usable one.
std::string DescribeCapacityProblem(const DriveCapacity& capacity);
