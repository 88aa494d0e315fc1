/*
 * Runs SCSI command blocks against an emulated enclosure and checks status, sense data, byte
 * counts and what the disk then holds. A test creates an enclosure under a TempRoot, builds a Cdb
 * with the small helpers and runs it either through Send, which names the enclosure's directory
 * for one command, or through a ScsiDisk kept open over several. Faults and delays live in the
 * enclosure's settings file: tests set them there with Save, and an open disk picks them up at its
 * next command. A refused command is still a completed one, with CHECK CONDITION and sense data;
 * systemError is for calls that fail below SCSI.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "emulator/scsi.h"
#include "emulator/testing/temp_root.h"

namespace {

using emu::Fault;
using emu::ScsiResult;
using emu::Settings;
using emu::testing::TempRoot;
using Bytes = std::vector<std::uint8_t>;

// A command block and its length in bytes. Bytes left out of an initializer are zero, so {{0x25},
// 10} is a whole READ CAPACITY(10). The array has room for the 16-byte commands.
struct Cdb {
    std::uint8_t bytes[16] = {};
    std::size_t length = 10;
};

// Byte 4 is the allocation length, 0x28 or 40 bytes: the 36 bytes of standard data and the 4
// identify bytes after them. Callers pass a buffer of at least that size.
Cdb Inquiry() { return {{0x12, 0, 0, 0, 0x28}, 10}; }
Cdb ReadCapacity10() { return {{0x25}, 10}; }
// Opcode 0x9E needs service action 0x10 in byte 1 to mean READ CAPACITY(16). The allocation length
// is in bytes 10 to 13, here 12.
Cdb ReadCapacity16() { return {{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12}, 16}; }
// Puts the block address in bytes 2 to 5 and the block count in bytes 7 and 8, high byte first.
// Rw10(0x28, 2047, 2) gives 28 00 00 00 07 FF 00 00 02 00.
Cdb Rw10(std::uint8_t op, std::uint32_t lba, std::uint16_t blocks) {
    return {{op, 0, std::uint8_t(lba >> 24), std::uint8_t(lba >> 16), std::uint8_t(lba >> 8), std::uint8_t(lba), 0,
             std::uint8_t(blocks >> 8), std::uint8_t(blocks)},
            10};
}

// The transfer length is the size of data, so the caller chooses it by sizing the vector. For a
// READ(10) or WRITE(10) it must be the block count times 512, or the command is refused.
ScsiResult Send(const emu::Enclosure& e, const Cdb& cdb, bool in, Bytes& data) {
    return emu::ExecuteScsi(e.Dir(), cdb.bytes, cdb.length, in, data.data(), static_cast<std::uint32_t>(data.size()));
}

// Default settings with one fault on. The caller may change more fields before passing them to
// CreateEnclosure.
Settings WithFault(Fault fault) {
    Settings s;
    s.Set(fault, true);
    return s;
}

// The names are created out of order, so a list in creation order would fail. The detached one
// sorts between the other two.
TEST(EmulatorScsi, AttachedNamesAreSortedAndSkipDetached) {
    TempRoot root;
    root.CreateEnclosure("zeta");
    root.CreateEnclosure("alpha");
    root.CreateEnclosure("mid", {.attached = false});
    EXPECT_EQ(emu::AttachedEnclosureNames(), (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(emu::EnclosureDirectory("alpha"), root.Path() / "alpha");
}

// The buffer starts as 0xEE, so a byte that INQUIRY left unwritten could not pass for a zero in
// the answer.
TEST(EmulatorScsi, InquiryCarriesRemovableBitAndIdentifyAt36) {
    TempRoot root;
    for (const bool removable : {false, true}) {
        const auto e = root.CreateEnclosure(removable ? "r" : "f", {.identify = "b719", .removable = removable});
        Bytes data(40, 0xEE);
        const ScsiResult r = Send(e, Inquiry(), true, data);
        ASSERT_FALSE(r.systemError);
        EXPECT_EQ(r.scsiStatus, emu::kScsiGood);
        EXPECT_EQ(r.transferred, 40u);
        EXPECT_EQ(data[0], 0x00);
        // Bit 7 of byte 1 is the removable medium bit; the other bits stay zero.
        EXPECT_EQ(data[1], removable ? 0x80 : 0x00);
        // The additional length counts the bytes after byte 4, so 91 announces 96 bytes in all. It
        // is not lowered to match the 40 bytes that were asked for.
        EXPECT_EQ(data[4], 91);
        EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 16), "EMULATED");
        EXPECT_EQ(std::string(data.begin() + 36, data.begin() + 40), "b719");
    }
}

// READ CAPACITY(10) has 32 bits for the last block address. When the address does not fit, it
// answers 0xFFFFFFFF, which tells the host to ask with READ CAPACITY(16).
TEST(EmulatorScsi, ReadCapacityAtThe32BitBoundary) {
    struct Case {
        std::uint64_t capacity;
        std::uint32_t lastLba10;
        std::uint64_t lastLba16;
    };
    // The last address is capacity / 512 - 1: 64 MiB is 131072 blocks, so 131071. For 3 TiB it is
    // 3 * 2^31 - 1, which the short form can't hold.
    const Case cases[] = {
        {64ull << 20, 131071, 131071},
        {0xFFFFFFFFull * 512, 0xFFFFFFFE, 0xFFFFFFFE},    // last LBA still fits
        {0x100000000ull * 512, 0xFFFFFFFF, 0xFFFFFFFF},   // 2 TiB: last LBA 0xFFFFFFFF does not
        {3ull << 40, 0xFFFFFFFF, (3ull << 31) - 1},
    };
    TempRoot root;
    // Gives each capacity an enclosure name of its own, since a name already taken can't be
    // created again.
    int n = 0;
    for (const auto& c : cases) {
        const auto e = root.CreateEnclosure("d" + std::to_string(n++), {.capacity = c.capacity});
        Bytes cap10(8);
        ASSERT_FALSE(Send(e, ReadCapacity10(), true, cap10).systemError);
        // The last address, then the block length 00 00 02 00, that is 512, both high byte first.
        const Bytes want10{std::uint8_t(c.lastLba10 >> 24), std::uint8_t(c.lastLba10 >> 16), std::uint8_t(c.lastLba10 >> 8),
                           std::uint8_t(c.lastLba10), 0, 0, 2, 0};
        EXPECT_EQ(cap10, want10) << c.capacity;

        Bytes cap16(12);
        const ScsiResult r = Send(e, ReadCapacity16(), true, cap16);
        EXPECT_EQ(r.transferred, 12u);
        Bytes want16(12, 0);
        // Byte 0 takes the top eight bits (shift 56) and byte 7 the lowest (shift 0).
        for (int i = 0; i < 8; ++i) want16[i] = std::uint8_t(c.lastLba16 >> (56 - 8 * i));
        // Bytes 8 to 11 are the block length, 00 00 02 00, so 512 needs just this one byte set.
        want16[10] = 2;
        EXPECT_EQ(cap16, want16) << c.capacity;
    }
}

// The highest start, block 0xFFFFFF00, lies at byte offset 0x1FFFFFE0000, far past what 32 bits
// can hold. An offset cut to 32 bits on the way to the image would go wrong there.
TEST(EmulatorScsi, WriteThenReadRoundTripsIncludingBeyondTwoTebibytes) {
    TempRoot root;
    const auto e = root.CreateEnclosure("big", {.capacity = 3ull << 40});
    for (const std::uint32_t lba : {0u, 1000u, 0xFFFFFF00u}) {
        Bytes out(65536);
        // Each byte differs from its neighbours, so shifted data would not compare equal. Adding
        // lba moves the start of the pattern: block 1000 begins with 0xE8.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::uint8_t(i * 7 + lba);
        ScsiResult w = Send(e, Rw10(0x2A, lba, 128), false, out);
        ASSERT_FALSE(w.systemError);
        EXPECT_EQ(w.scsiStatus, emu::kScsiGood);
        EXPECT_EQ(w.transferred, 65536u);
        // Cleared before the read, so that the comparison rests on what the READ delivered and not
        // on the written buffer.
        Bytes in(65536, 0);
        ScsiResult r = Send(e, Rw10(0x28, lba, 128), true, in);
        EXPECT_EQ(r.transferred, 65536u);
        EXPECT_EQ(in, out) << lba;
    }
}

TEST(EmulatorScsi, VendorCommandsAnswerTagAndChipInfo) {
    TempRoot root;
    const auto e = root.CreateEnclosure("u", {.tag = {0xE2, 0x00, 0x34, 0x12, 0xAB}});
    Bytes tag(8, 0xEE);
    const ScsiResult r = Send(e, {{0xFF, 0x7B}, 10}, true, tag);
    EXPECT_EQ(r.scsiStatus, emu::kScsiGood);
    // The tag is 5 bytes and the transfer 8. The last three must come back as zeros, not as the
    // 0xEE the buffer held.
    EXPECT_EQ(tag, (Bytes{0xE2, 0x00, 0x34, 0x12, 0xAB, 0, 0, 0}));

    Bytes info(16, 0xEE);
    EXPECT_EQ(Send(e, {{0xFF, 0x04, 0x7F}, 10}, true, info).scsiStatus, emu::kScsiGood);
    EXPECT_EQ(std::string(info.begin(), info.begin() + 5), "BR719");
}

// What a device refuses, this one refuses too, with ILLEGAL REQUEST sense and nothing moved: a
// READ(10)/WRITE(10) whose transfer length is not its block count's bytes, or whose range passes
// the last block, never touches the disk.
TEST(EmulatorScsi, IllegalRequestsGetCheckConditionAndMoveNothing) {
    TempRoot root;
    const auto e = root.CreateEnclosure("u", {.capacity = 1 << 20});   // blocks 0 to 2047
    struct Case {
        const char* name;
        Cdb cdb;
        bool in;
        // Additional sense code expected in byte 12: 0x20 is an invalid operation code, 0x21 a
        // block address out of range, 0x24 an invalid field in the command block.
        std::uint8_t asc;
    };
    // Every command goes out with 1024 bytes, that is two blocks, so counts of 0, 1 and 3
    // contradict the length. Block 2047 exists, but two blocks from there do not. From 0xFFFFFFFF,
    // adding 2 in 32 bits wraps round to 1, which a range check done in that width would let
    // through.
    const Case cases[] = {
        {"TEST UNIT READY is not emulated", {{0x00}, 6}, true, 0x20},
        {"another vendor command", {{0xFF, 0x7C}, 10}, true, 0x24},
        {"vital product data page", {{0x12, 0x01, 0x80, 0, 0x28}, 6}, true, 0x24},
        {"read past the last block", Rw10(0x28, 2047, 2), true, 0x21},
        {"write past the last block", Rw10(0x2A, 2047, 2), false, 0x21},
        {"read from beyond the disk", Rw10(0x28, 0xFFFFFFFF, 2), true, 0x21},
        {"read of fewer blocks than the length", Rw10(0x28, 0, 1), true, 0x24},
        {"read of more blocks than the length", Rw10(0x28, 0, 3), true, 0x24},
        {"write of fewer blocks than the length", Rw10(0x2A, 0, 1), false, 0x24},
        {"write of no block with data", Rw10(0x2A, 0, 0), false, 0x24},
    };
    // Blocks 0 and 1 get a known pattern before the refused commands. The refused writes carry
    // 0x11, so if one went through there, the read after the loop would show it.
    const Bytes before(1024, 0x5C);
    Bytes disk = before;
    ASSERT_EQ(Send(e, Rw10(0x2A, 0, 2), false, disk).scsiStatus, emu::kScsiGood);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data(1024, c.in ? 0xAA : 0x11);
        const ScsiResult r = Send(e, c.cdb, c.in, data);
        ASSERT_FALSE(r.systemError);
        EXPECT_EQ(r.scsiStatus, emu::kScsiCheckCondition);
        EXPECT_EQ(r.transferred, 0u);
        const Bytes sense(r.sense, r.sense + 14);
        // Fixed format sense: 0x70 for a current error, key 5 (ILLEGAL REQUEST) in byte 2, and 10
        // more bytes after byte 7, which makes 18 in all. The first 14 are compared.
        EXPECT_EQ(sense, (Bytes{0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, c.asc, 0}));
        // A refused command that reads clears the caller's buffer: the 0xAA put there before must
        // be gone, although transferred is 0.
        if (c.in) {
            EXPECT_EQ(data, Bytes(1024, 0));
        }
    }
    Bytes back(1024);
    ASSERT_EQ(Send(e, Rw10(0x28, 0, 2), true, back).scsiStatus, emu::kScsiGood);
    EXPECT_EQ(back, before);
    // The write at 2047 had one valid block and one past the end. Block 2047 must still be zero,
    // so the range is checked before any part is stored.
    Bytes last(1024);
    ASSERT_EQ(Send(e, Rw10(0x28, 2046, 2), true, last).scsiStatus, emu::kScsiGood);
    EXPECT_EQ(last, Bytes(1024, 0));
}

// Three calls that never get a SCSI status: one with the ScsiFail fault, one to a detached
// enclosure and one to a directory that does not exist. The first two also fix the system error
// code.
TEST(EmulatorScsi, ScsiFailAndDetachedFailAtTheSystemCall) {
    TempRoot root;
    const auto failing = root.CreateEnclosure("f", WithFault(Fault::ScsiFail));
    const auto detached = root.CreateEnclosure("d", {.attached = false});
    Bytes data(40);
    ScsiResult r = Send(failing, Inquiry(), true, data);
    EXPECT_TRUE(r.systemError);
    EXPECT_EQ(r.systemErrorCode, emu::kErrorGenFailure);
    r = Send(detached, Inquiry(), true, data);
    EXPECT_TRUE(r.systemError);
    EXPECT_EQ(r.systemErrorCode, emu::kErrorDeviceNotConnected);
    r = emu::ExecuteScsi(root.Path() / "nobody", Inquiry().bytes, 10, true, data.data(), 40);
    EXPECT_TRUE(r.systemError);
}

// The disk is filled with zeros, so each nonzero byte read back is a changed one. Two rounds show
// that this fault stays on, unlike those that clear themselves after one READ.
TEST(EmulatorScsi, DiskCorruptChangesOneByteOfEachRead) {
    TempRoot root;
    const auto e = root.CreateEnclosure("u", WithFault(Fault::DiskCorrupt));
    Bytes zeros(4096, 0), in(4096);
    ASSERT_EQ(Send(e, Rw10(0x2A, 8, 8), false, zeros).scsiStatus, emu::kScsiGood);
    for (int round = 0; round < 2; ++round) {
        Send(e, Rw10(0x28, 8, 8), true, in);
        int differences = 0;
        for (const auto b : in) differences += b != 0;
        EXPECT_EQ(differences, 1);
    }
}

// Sense key 7 is DATA PROTECT and code 0x27 means write protected. Reading still works, and the
// zeros it returns show that none of the 0x5A bytes were stored.
TEST(EmulatorScsi, WriteProtectRefusesWritesWithDataProtectSense) {
    TempRoot root;
    const auto e = root.CreateEnclosure("u", WithFault(Fault::WriteProtect));
    Bytes out(4096, 0x5A), in(4096, 0xEE);
    const ScsiResult w = Send(e, Rw10(0x2A, 8, 8), false, out);
    EXPECT_EQ(w.scsiStatus, emu::kScsiCheckCondition);
    EXPECT_EQ(w.transferred, 0u);
    const std::uint8_t sense[18] = {0x70, 0, 0x07, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x27, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(w.sense, w.sense + 18), Bytes(sense, sense + 18));
    ASSERT_EQ(Send(e, Rw10(0x28, 8, 8), true, in).scsiStatus, emu::kScsiGood);
    EXPECT_EQ(in, Bytes(4096, 0));
}

// A disk spinning up answers NOT READY, becoming ready, to the number of commands set, whatever
// they are, and does nothing; a reset's UNIT ATTENTION comes once, before that. Both count down in
// the settings file, so that a program holding the disk open sees a change made by the tool.
TEST(EmulatorScsi, BecomingReadyAndUnitAttentionAnswerTheNextCommandsAndCountDown) {
    TempRoot root;
    Settings settings = WithFault(Fault::UnitAttention);
    // Set together with the unit attention, so the steps below also check which of the two is
    // answered first.
    settings.becomingReadyCommands = 2;
    const auto e = root.CreateEnclosure("u", settings);
    emu::ScsiDisk disk(e.Dir());
    // Key 6 is UNIT ATTENTION, with 0x29 0x00 for a power on or reset.
    const std::uint8_t attention[18] = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0x00, 0, 0, 0, 0};
    // Key 2 is NOT READY, with 0x04 0x01 for a unit in the process of becoming ready.
    const std::uint8_t becoming[18] = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x04, 0x01, 0, 0, 0, 0};
    // The last two fields are what the settings file must hold after the command. The unit
    // attention takes the first command and leaves the count at 2, the next two commands bring it
    // to 1 and 0, and the fourth is carried out.
    struct Step {
        Cdb cdb;
        bool in;
        const std::uint8_t* sense;   // null: GOOD
        bool attentionLeft;
        unsigned becomingLeft;
    } steps[] = {
        {Rw10(0x2A, 8, 8), false, attention, false, 2},
        {Inquiry(), true, becoming, false, 1},
        {Rw10(0x2A, 8, 8), false, becoming, false, 0},
        {Rw10(0x2A, 8, 8), false, nullptr, false, 0},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        Bytes data(4096, 0x5A);
        // The length must fit the command: 40 bytes for INQUIRY, 4096 for the 8 blocks of a
        // WRITE(10). Otherwise the last step would be refused as an illegal request.
        const ScsiResult r = disk.Execute(step.cdb.bytes, step.cdb.length, step.in, data.data(),
                                          step.in ? 40 : 4096);
        EXPECT_FALSE(r.systemError);
        if (step.sense != nullptr) {
            EXPECT_EQ(r.scsiStatus, emu::kScsiCheckCondition);
            EXPECT_EQ(r.transferred, 0u);
            EXPECT_EQ(Bytes(r.sense, r.sense + 18), Bytes(step.sense, step.sense + 18));
        } else {
            EXPECT_EQ(r.scsiStatus, emu::kScsiGood);
        }
        // Loaded from the file again, because that is where the open disk keeps its countdown.
        const Settings now = root.Load("u").settings();
        EXPECT_EQ(now.Has(Fault::UnitAttention), step.attentionLeft);
        EXPECT_EQ(now.becomingReadyCommands, step.becomingLeft);
    }
    // Only the write that was carried out reached the disk; the refused ones wrote nothing there
    // before it (the disk was all zeros).
    Bytes in(4096);
    ASSERT_EQ(Send(e, Rw10(0x28, 0, 8), true, in).scsiStatus, emu::kScsiGood);
    EXPECT_EQ(in, Bytes(4096, 0));

    // Set again from outside while the disk is held open: the next command sees it.
    auto changed = root.Load("u");
    // Starts from a fresh load, so that the save keeps what the disk has counted down and changes
    // this one value. With a count of 1 the first INQUIRY is refused and the second succeeds.
    changed.settings().becomingReadyCommands = 1;
    ASSERT_TRUE(changed.Save());
    Bytes data(40);
    EXPECT_EQ(disk.Execute(Inquiry().bytes, 10, true, data.data(), 40).scsiStatus, emu::kScsiCheckCondition);
    EXPECT_EQ(disk.Execute(Inquiry().bytes, 10, true, data.data(), 40).scsiStatus, emu::kScsiGood);
}

// Of the 16 blocks, 8192 bytes, the first 4096 reach the disk before the call fails. The fault
// then clears itself and leaves the enclosure detached in its settings file.
TEST(EmulatorScsi, UnplugMidIoMovesHalfThenDetaches) {
    TempRoot root;
    const auto e = root.CreateEnclosure("u", WithFault(Fault::UnplugMidIo));
    emu::ScsiDisk disk(e.Dir());
    Bytes out(8192, 0x5A);
    const auto cdb = Rw10(0x2A, 0, 16);
    ScsiResult r = disk.Execute(cdb.bytes, 10, false, out.data(), 8192);
    EXPECT_TRUE(r.systemError);
    EXPECT_EQ(r.systemErrorCode, emu::kErrorDeviceNotConnected);
    EXPECT_EQ(r.transferred, 4096u);
    const auto after = root.Load("u").settings();
    EXPECT_FALSE(after.attached);
    EXPECT_FALSE(after.Has(Fault::UnplugMidIo));
    // The disk object opened before the unplug must fail too. It is the same object that works
    // again below, once the file says attached, without being reopened.
    EXPECT_TRUE(disk.Execute(Inquiry().bytes, 10, true, out.data(), 40).systemError);

    // Plugged in again, the disk holds the half that was written.
    auto plugged = root.Load("u");
    plugged.settings().attached = true;
    ASSERT_TRUE(plugged.Save());
    Bytes in(8192);
    const auto read = Rw10(0x28, 0, 16);
    ASSERT_EQ(disk.Execute(read.bytes, 10, true, in.data(), 8192).scsiStatus, emu::kScsiGood);
    EXPECT_EQ(Bytes(in.begin(), in.begin() + 4096), Bytes(4096, 0x5A));
    EXPECT_EQ(Bytes(in.begin() + 4096, in.end()), Bytes(4096, 0));
}

// A bridge that answers one READ as done without its blocks: each fault takes the next READ only
// (not a WRITE before it), reports GOOD, and clears itself; the READ after it is right again.
// Blocks 0-7 hold 0x11; the command before the faulted READ of blocks 0-7 is a WRITE of 0x22 to
// blocks 8-15.
TEST(EmulatorScsi, ReadFaultsAnswerTheNextReadWithoutItsBlocks) {
    struct Case {
        Fault fault;
        // What the command claims to have moved, which need not be what it delivered: ReadNoData
        // reports 4096 bytes and leaves the buffer alone.
        std::uint32_t transferred;
        Bytes delivered;   // the 4096 bytes of the faulted READ, into a buffer of 0xEE
    };
    // The first `head` bytes of `value`, the rest of `fill`.
    const auto split = [](std::size_t head, std::uint8_t value, std::uint8_t fill) {
        Bytes bytes(4096, fill);
        std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head), value);
        return bytes;
    };
    const Case cases[] = {
        {Fault::ReadNoData, 4096, Bytes(4096, 0xEE)},
        {Fault::ReadStale, 4096, Bytes(4096, 0x22)},
        {Fault::ReadShort, 2048, split(2048, 0x11, 0xEE)},
    };
    TempRoot root;
    auto e = root.CreateEnclosure("u");
    emu::ScsiDisk disk(e.Dir());
    Bytes low(4096, 0x11);
    ASSERT_EQ(disk.Execute(Rw10(0x2A, 0, 8).bytes, 10, false, low.data(), 4096).scsiStatus, emu::kScsiGood);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(emu::FaultName(c.fault)));
        // The disk clears a fault in the file, not in e. Without this, e would still have the
        // previous round's fault set, and saving it would turn that fault on again beside the new
        // one.
        ASSERT_TRUE(e.Reload());
        e.settings().Set(c.fault, true);
        ASSERT_TRUE(e.Save());
        // The WRITE runs with the fault already set. It must not use the fault up, and its 0x22
        // bytes are what a stale READ then hands back.
        Bytes high(4096, 0x22);
        ASSERT_EQ(disk.Execute(Rw10(0x2A, 8, 8).bytes, 10, false, high.data(), 4096).scsiStatus, emu::kScsiGood);
        Bytes in(4096, 0xEE);
        const ScsiResult r = disk.Execute(Rw10(0x28, 0, 8).bytes, 10, true, in.data(), 4096);
        EXPECT_FALSE(r.systemError);
        EXPECT_EQ(r.scsiStatus, emu::kScsiGood);
        EXPECT_EQ(r.transferred, c.transferred);
        EXPECT_EQ(in, c.delivered);
        EXPECT_FALSE(root.Load("u").settings().Has(c.fault));
        // Both block ranges are read once the fault is spent: blocks 0 to 7 still hold 0x11, and
        // the WRITE made under the fault was stored.
        Bytes again(4096, 0xEE), written(4096, 0xEE);
        ASSERT_EQ(disk.Execute(Rw10(0x28, 0, 8).bytes, 10, true, again.data(), 4096).transferred, 4096u);
        EXPECT_EQ(again, low);
        ASSERT_EQ(disk.Execute(Rw10(0x28, 8, 8).bytes, 10, true, written.data(), 4096).transferred, 4096u);
        EXPECT_EQ(written, high) << "the WRITE before the faulted READ";
    }
    // The buffer takes what any command moved, over the start of what the longer one before left:
    // a stale READ after INQUIRY starts with its answer, then the last READ's 0x22.
    ASSERT_TRUE(e.Reload());
    // INQUIRY is not a READ, so the fault set here is still waiting when the READ(10) below runs.
    e.settings().Set(Fault::ReadStale, true);
    ASSERT_TRUE(e.Save());
    Bytes inquiry(40);
    ASSERT_EQ(disk.Execute(Inquiry().bytes, 10, true, inquiry.data(), 40).transferred, 40u);
    Bytes in(4096, 0xEE);
    ASSERT_EQ(disk.Execute(Rw10(0x28, 0, 8).bytes, 10, true, in.data(), 4096).transferred, 4096u);
    EXPECT_EQ(Bytes(in.begin(), in.begin() + 40), inquiry);
    EXPECT_EQ(Bytes(in.begin() + 40, in.end()), Bytes(4096 - 40, 0x22));
}

// Set while the disk is open, as the control tool does while a program runs: each READ and WRITE
// then takes at least that long, in either CDB form; off again, the next one does not wait.
TEST(EmulatorScsi, SlowDiskDelaysEachReadAndWrite) {
    TempRoot root;
    auto e = root.CreateEnclosure("u");
    emu::ScsiDisk disk(e.Dir());
    constexpr unsigned kSlowMs = 150;
    e.settings().slowDiskMs = kSlowMs;
    ASSERT_TRUE(e.Save());
    // The 16-byte form has the address in bytes 2 to 9 and the block count in bytes 10 to 13: here
    // block 8, one block. READ(16) differs just in its opcode, 0x88.
    const Cdb rw16 = {{0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 1}, 16};
    Cdb read16 = rw16;
    read16.bytes[0] = 0x88;
    struct Case {
        const char* name;
        Cdb cdb;
        bool in;
    };
    // The order matters: each read fetches the block that the write before it filled with 0x3C,
    // block 4 for the 10-byte forms and block 8 for the others.
    const Case cases[] = {
        {"WRITE(10)", Rw10(0x2A, 4, 1), false},
        {"READ(10)", Rw10(0x28, 4, 1), true},
        {"WRITE(16)", rw16, false},
        {"READ(16)", read16, true},
    };
    for (const auto& c : cases) {
        Bytes data(512, c.in ? 0xEE : 0x3C);
        // A steady clock can't jump when the system time is set. Just the lower bound is checked,
        // since a busy machine may take longer.
        const auto start = std::chrono::steady_clock::now();
        const ScsiResult r = disk.Execute(c.cdb.bytes, c.cdb.length, c.in, data.data(), 512);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.scsiStatus, emu::kScsiGood) << c.name;
        EXPECT_EQ(r.transferred, 512u) << c.name;
        EXPECT_GE(took, std::chrono::milliseconds(kSlowMs)) << c.name;
        if (c.in) {
            EXPECT_EQ(data, Bytes(512, 0x3C)) << c.name;
        }
    }
    // The delay stays set after use, where the one-time READ faults clear themselves.
    EXPECT_EQ(root.Load("u").settings().slowDiskMs, kSlowMs);
}

// Files of equal size, saved within one timestamp step, look the same by size and time. A disk
// that judged by those whether to reload its settings would answer with an old tag here.
TEST(EmulatorScsi, OpenDiskSeesSettingChangesAtOnce) {
    TempRoot root;
    auto e = root.CreateEnclosure("u", {.tag = {1, 2, 3, 4, 5}});
    emu::ScsiDisk disk(e.Dir());
    const std::uint8_t cdb[10] = {0xFF, 0x7B};
    for (const int first : {1, 9, 8, 7}) {   // same-sized files written in quick succession
        e.settings().tag = {std::uint8_t(first), 2, 3, 4, 5};
        ASSERT_TRUE(e.Save());
        std::uint8_t tag[5] = {};
        disk.Execute(cdb, 10, true, tag, 5);
        EXPECT_EQ(tag[0], first);
    }
}

}  // namespace
