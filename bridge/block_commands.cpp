/*
 * Builds READ, WRITE and READ CAPACITY CDBs. TransferCdb asks TransferCommandForm for the form, so
 * the choice and the field widths always agree.
 */
#include "bridge/block_commands.h"

namespace {

// Fills from the last byte backwards and drops bits that do not fit: 1234h in 4 bytes gives 00 00
// 12 34.
void PutBe(std::uint8_t* p, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) p[i] = static_cast<std::uint8_t>(value);
}

constexpr std::uint64_t kFirstLba16 = std::uint64_t{1} << 32;

}  // namespace

int TransferCommandForm(std::uint64_t lba, std::uint32_t blocks) {
    // The last block decides, not the end: one block at FFFFFFFFh still fits the 10-byte form, two
    // need the 16-byte one. Zero blocks are handled apart because blocks - 1 would wrap.
    const std::uint64_t last = blocks == 0 ? lba : lba + (blocks - 1);
    return last >= kFirstLba16 || blocks > 0xFFFF ? 16 : 10;
}

CommandBlock TransferCdb(TransferKind kind, std::uint64_t lba, std::uint32_t blocks) {
    CommandBlock cdb;
    const bool read = kind == TransferKind::kRead;
    if (TransferCommandForm(lba, blocks) == 10) {
        cdb.length = 10;
        cdb.bytes[0] = read ? kOpRead10 : kOpWrite10;
        PutBe(cdb.bytes + 2, lba, 4);
        PutBe(cdb.bytes + 7, blocks, 2);
    } else {
        cdb.length = 16;
        cdb.bytes[0] = read ? kOpRead16 : kOpWrite16;
        PutBe(cdb.bytes + 2, lba, 8);
        PutBe(cdb.bytes + 10, blocks, 4);
    }
    return cdb;
}

CommandBlock ReadCapacity10Cdb() {
    CommandBlock cdb;
    cdb.length = 10;
    cdb.bytes[0] = kOpReadCapacity10;
    return cdb;
}

CommandBlock ReadCapacity16Cdb(std::uint32_t allocation) {
    CommandBlock cdb;
    cdb.length = 16;
    cdb.bytes[0] = kOpServiceActionIn16;
    cdb.bytes[1] = 0x10;
    PutBe(cdb.bytes + 10, allocation, 4);
    return cdb;
}
