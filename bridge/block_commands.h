#pragma once
// The CDBs of the block commands the drive set sends, each built by a small free function so that
// its bytes can be checked one by one. Multi-byte fields are big-endian, bytes not named are 0.
//
// READ and WRITE come in two forms, chosen per command: the 10-byte form (32-bit LBA, 16-bit block
// count) for a command that lies wholly below block 2^32, the 16-byte form (64-bit LBA, 32-bit
// block count) for one whose last block is 2^32 or beyond. A command is never split at 2^32.

#include <cstdint>

struct CommandBlock {
    std::uint8_t bytes[16] = {};
    std::uint8_t length = 0;   // 10, 12 or 16
};

enum class TransferKind { kRead, kWrite };

inline constexpr std::uint8_t kOpRead10 = 0x28;
inline constexpr std::uint8_t kOpWrite10 = 0x2A;
inline constexpr std::uint8_t kOpRead16 = 0x88;
inline constexpr std::uint8_t kOpWrite16 = 0x8A;
inline constexpr std::uint8_t kOpReadCapacity10 = 0x25;
inline constexpr std::uint8_t kOpServiceActionIn16 = 0x9E;

// 10 or 16: the form of a READ/WRITE of `blocks` blocks from `lba` on.
int TransferCommandForm(std::uint64_t lba, std::uint32_t blocks);
// READ(10)/WRITE(10): LBA in bytes 2-5, block count in 7-8. READ(16)/WRITE(16): LBA in bytes 2-9,
// block count in 10-13. The caller keeps lba + blocks within 2^64.
CommandBlock TransferCdb(TransferKind kind, std::uint64_t lba, std::uint32_t blocks);
// 25 and nine zeros.
CommandBlock ReadCapacity10Cdb();
// SERVICE ACTION IN(16) with READ CAPACITY(16) (9E 10), the allocation length in bytes 10-13.
CommandBlock ReadCapacity16Cdb(std::uint32_t allocation);
