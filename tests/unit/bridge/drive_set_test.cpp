// The drive set against a stand-in for the system: the bytes it sends, how it searches, how it
// splits transfers and how it turns the system's answers into result codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/drive_set.h"
#include "drive_set_fake_port.h"

namespace {

using drive_set_test::FakeDrive;
using drive_set_test::FakeScsiPort;
using drive_set_test::Outcome;
using Bytes = std::vector<std::uint8_t>;

// A set that has found one matching drive (number 0) in slot 0.
struct OneDrive {
    // Declared before the set so that it is destroyed after it: the set's destructor still closes
    // its handles through this port.
    FakeScsiPort port;
    CBridgeDriveSet set{port};

    // The drive is taken by value, so a test can adjust its lastLba first. Whatever is passed must
    // still carry the text b719 and be a fixed drive, or the search here does not find it. The
    // check is an EXPECT because gtest's ASSERT macros return from the function and cannot be used
    // in a constructor.
    explicit OneDrive(FakeDrive drive = FakeDrive::WithIdentify("b719")) {
        port.drives[0] = drive;
        set.SetIdentify("b719");
        EXPECT_EQ(set.Search(), 1);
        // The search has sent its own INQUIRY. Dropping it from the record makes sent[0] the first
        // command of the test itself, which the size checks and indexes below count on.
        port.sent.clear();
    }
};

// One row of the command table. The run member is a plain function pointer, so the lambdas cannot
// capture anything: slot, block address and length stand as constants in each lambda and have to
// agree with cdb and dataLength in the same row.
struct CommandCase {
    const char* name;
    std::uint32_t (*run)(CBridgeDriveSet&, std::uint8_t*);
    Bytes cdb;                 // exactly the bytes sent
    std::uint8_t direction;
    std::uint32_t dataLength;
};

TEST(DriveSetCommands, EachCommandSendsItsCdbDirectionAndLength) {
    // One more than the last LBA used further down, which is 0x1FFFFFFFF and so does not fit the
    // 32-bit field of READ CAPACITY(10).
    const std::uint64_t big = 0x2'0000'0000ull;   // a last LBA beyond 32 bits
    // The block count in bytes 7 and 8 of READ(10) and WRITE(10) is the length divided by 512,
    // high byte first: 65536 / 512 = 128 gives 00 80, and 1536 / 512 = 3 gives 00 03. The block
    // address in bytes 2 to 5 is big-endian too, which the uneven digits of 0x12345678 make
    // visible.
    const CommandCase cases[] = {
        {"READ CAPACITY(10)", [](CBridgeDriveSet& s, std::uint8_t* b) { return s.ReadCapacity(0, b, 8); },
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 8},
        {"READ(10)", [](CBridgeDriveSet& s, std::uint8_t* b) { return s.ReadChunk(0, 0x12345678, b, 65536); },
         {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x00, 0x80, 0}, 1, 65536},
        {"WRITE(10)", [](CBridgeDriveSet& s, std::uint8_t* b) { return s.WriteChunk(0, 0x01020304, b, 1536); },
         {0x2A, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x00, 0x03, 0}, 0, 1536},
        {"FF 7B", [](CBridgeDriveSet& s, std::uint8_t* b) { return std::uint32_t(s.ReadTag(0, b, 64)); },
         {0xFF, 0x7B, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 64},
        {"FF 04 7F", [](CBridgeDriveSet& s, std::uint8_t* b) { return std::uint32_t(s.ReadVendor047F(0, b, 16)); },
         {0xFF, 0x04, 0x7F, 0, 0, 0, 0, 0, 0, 0}, 1, 16},
        {"INQUIRY", [](CBridgeDriveSet& s, std::uint8_t* b) { return s.Inquiry(0, b, 96); },
         {0x12, 0, 0, 0, 96, 0, 0, 0, 0, 0}, 1, 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneDrive d;
        // As large as the longest transfer in the table, so every row's length fits in it.
        std::vector<std::uint8_t> buffer(65536);
        // The result is ignored on purpose: this loop looks at what was sent, and the result codes
        // have their own tests below.
        c.run(d.set, buffer.data());
        // An ASSERT, since sent[0] on the next line would be out of bounds if nothing had been
        // sent.
        ASSERT_EQ(d.port.sent.size(), 1u);
        const auto& sent = d.port.sent[0];
        EXPECT_EQ(sent.cdb, c.cdb);
        EXPECT_EQ(sent.block.sptd.dataIn, c.direction);
        EXPECT_EQ(sent.block.sptd.dataTransferLength, c.dataLength);
        // The request carries the caller's own pointer, so the data moves straight into or out of
        // that buffer without a copy in between.
        EXPECT_EQ(os::DataBufferOf(sent.block), buffer.data());
        // CDB bytes beyond the length are not sent.
        for (std::size_t i = c.cdb.size(); i < 16; ++i) EXPECT_EQ(sent.block.sptd.cdb[i], 0) << i;
    }

    // READ CAPACITY(16) follows only when the (10) answer's last LBA is FFFFFFFF.
    FakeDrive huge = FakeDrive::WithIdentify("b719");
    huge.lastLba = big - 1;
    OneDrive d(huge);
    // Twelve bytes hold the 8-byte last LBA and the 4-byte block size that begin a READ
    // CAPACITY(16) answer; the (10) form needs 8.
    std::uint8_t answer[12];
    // The return value is the opcode of the last command sent, not a success code: 0x9E says that
    // the 16-byte form was used.
    EXPECT_EQ(d.set.ReadCapacity(0, answer, sizeof answer), 0x9Eu);
    ASSERT_EQ(d.port.sent.size(), 2u);
    // This CDB is 16 bytes long. The 12 in byte 13 is the low byte of the allocation length and
    // must equal the transfer length checked next.
    EXPECT_EQ(d.port.sent[1].cdb, (Bytes{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0}));
    EXPECT_EQ(d.port.sent[1].block.sptd.dataTransferLength, 12u);
    EXPECT_EQ(d.port.sent[1].block.sptd.dataIn, 1);
}

// The CDB counts whole blocks in 16 bits while the transfer length is the whole length: a part
// block or more than 65536 bytes would send a count that disagrees with the data.
TEST(DriveSetCommands, ChunksOfPartBlocksOrOver65536BytesAreRefusedUnsent) {
    // The first three are not multiples of 512: 700 bytes, for example, are one block and 188
    // bytes over. The last two are whole blocks, 129 and 256, so it is the size limit alone that
    // refuses them.
    for (const std::uint32_t length : {100u, 700u, 1000u, 65536u + 512u, 131072u}) {
        for (bool write : {false, true}) {
            SCOPED_TRACE(std::string(write ? "write " : "read ") + std::to_string(length));
            OneDrive d;
            std::vector<std::uint8_t> buffer(length);
            const std::uint32_t result = write ? d.set.WriteChunk(0, 0, buffer.data(), length)
                                               : d.set.ReadChunk(0, 0, buffer.data(), length);
            // A refusal by the set itself is coded like a system error, 0xFF00 plus the error
            // number, which makes 0xFF57 here.
            EXPECT_EQ(result, 0xFF00u + 87);   // ERROR_INVALID_PARAMETER
            EXPECT_TRUE(d.port.sent.empty());
        }
    }
}

TEST(DriveSetCommands, SearchSendsInquiryForFortyBytesInTheStandardBlock) {
    FakeScsiPort port;
    port.drives[3] = FakeDrive::WithIdentify("b719");
    CBridgeDriveSet set(port);
    set.SetIdentify("b719");
    ASSERT_EQ(set.Search(), 1);
    ASSERT_EQ(port.sent.size(), 1u);
    const auto& r = port.sent[0].block.sptd;
    // 0x28 in byte 4 is the 40 bytes asked for and has to agree with dataTransferLength below.
    // INQUIRY itself takes six bytes; the set sends ten, with zeros at the end.
    EXPECT_EQ(port.sent[0].cdb, (Bytes{0x12, 0, 0, 0, 0x28, 0, 0, 0, 0, 0}));
    // The length field covers the request structure alone, without the sense area that follows it
    // in the block.
    EXPECT_EQ(r.length, sizeof r);
    // OR-ing the four fields gives 0 exactly when each of them is 0.
    EXPECT_EQ(r.pathId | r.targetId | r.lun | r.scsiStatus, 0);
    EXPECT_EQ(r.cdbLength, 10);
    EXPECT_EQ(r.senseInfoLength, 24);
    EXPECT_EQ(r.dataIn, 1);
    EXPECT_EQ(r.dataTransferLength, 40u);
    EXPECT_EQ(r.timeOutValue, 2u);
    // The sense area lies in the same block as the request and is found by its offset, so a change
    // to the layout of PassThroughBlock has to reach this field as well.
    EXPECT_EQ(r.senseInfoOffset, offsetof(os::PassThroughBlock, sense));
}

TEST(DriveSetSearch, KeepsFixedDrivesWithTheIdentifyTextInDriveNumberOrder) {
    FakeScsiPort port;
    port.drives[1] = FakeDrive::WithIdentify("b719");
    port.drives[2] = FakeDrive::WithIdentify("b719", /*removable=*/true);
    port.drives[4] = FakeDrive::WithIdentify("b715");
    // Matches although it is longer: the comparison covers as many bytes as the identify text has,
    // here 4.
    port.drives[7] = FakeDrive::WithIdentify("b719 and more");
    // The bare subscript is enough to create a default drive in the map. It can be opened, but its
    // answer does not hold the text.
    port.drives[9];   // answers with zeros
    port.drives[31] = FakeDrive::WithIdentify("b719");
    CBridgeDriveSet set(port);
    EXPECT_EQ(set.SetIdentify("b719"), 4);
    EXPECT_EQ(set.Search(), 3);
    EXPECT_EQ(set.GetCount(), 3);

    // Numbers without a drive do not show up here. Drives 2, 4 and 9 do, because a drive has to be
    // opened before it can be judged.
    EXPECT_EQ(port.opened, (std::vector<unsigned>{1, 2, 4, 7, 9, 31}));
    // A multiset, so that a drive opened twice and closed once would still show.
    EXPECT_EQ(port.open, (std::multiset<unsigned>{1, 7, 31}));   // the others were closed
    // Slot order is drive-number order; a command on slot 1 goes to drive 7.
    std::uint8_t tag[8];
    port.sent.clear();
    set.ReadTag(1, tag, sizeof tag);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.sent[0].drive, 7u);
    for (int i = 3; i < CBridgeDriveSet::kMaxDrives; ++i) EXPECT_EQ(set.handles[i], nullptr) << i;

    // The identify text stays; the same drives come back after CloseAll.
    set.CloseAll();
    EXPECT_EQ(set.GetCount(), 0);
    EXPECT_TRUE(port.open.empty());
    for (auto* handle : set.handles) EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(set.Search(), 3);
    EXPECT_EQ(port.open, (std::multiset<unsigned>{1, 7, 31}));
    EXPECT_EQ(port.misuse, 0);
}

// Each row makes a drive fail at a different check: the removable flag, the sending of the
// INQUIRY, its completion, the device's status, and the text. The last row differs only in a
// capital B, so the comparison is case-sensitive.
TEST(DriveSetSearch, DrivesThatAreNotKeptAreClosed) {
    struct Case {
        const char* name;
        FakeDrive drive;
        // An empty Outcome is a command carried out without error, which leaves the drive's own
        // data to decide.
        Outcome inquiry;
    } cases[] = {
        {"removable", FakeDrive::WithIdentify("b719", true), {}},
        {"inquiry refused", FakeDrive::WithIdentify("b719"), {Outcome::kRefused, 50}},
        {"inquiry completes with an error", FakeDrive::WithIdentify("b719"), {Outcome::kPendingError, 31}},
        {"inquiry answered with CHECK CONDITION", FakeDrive::WithIdentify("b719"), {Outcome::kDone, 0, 0x02}},
        {"other text", FakeDrive::WithIdentify("B719"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScsiPort port;
        port.drives[0] = c.drive;
        const Outcome inquiry = c.inquiry;
        port.outcome = [inquiry](std::size_t) { return inquiry; };
        CBridgeDriveSet set(port);
        set.SetIdentify("b719");
        EXPECT_EQ(set.Search(), 0);
        // The drive was opened, so the rejection came afterwards and the handle had to be given
        // back.
        EXPECT_EQ(port.opened.size(), 1u);
        EXPECT_TRUE(port.open.empty());
        EXPECT_EQ(set.handles[0], nullptr);
        EXPECT_EQ(port.misuse, 0);
    }
}

TEST(DriveSetSearch, IdentifyTextsThatCanNeverMatch) {
    // Only 4 bytes of the 40-byte answer lie beyond byte 36: a text of 5 bytes or more matches no
    // drive, even one whose INQUIRY data carries it; an empty text matches nothing.
    for (const char* text : {"", "b719x", "b719xyzw"}) {
        SCOPED_TRACE(text);
        FakeScsiPort port;
        // The drive's text equals the longest text tried, so that row shows that even full
        // equality does not help: no more than b719 arrives in the answer.
        port.drives[0] = FakeDrive::WithIdentify("b719xyzw");
        CBridgeDriveSet set(port);
        set.SetIdentify(text);
        EXPECT_EQ(set.Search(), 0);
        EXPECT_TRUE(port.open.empty());
    }
}

// A search appends to the slots already taken instead of starting afresh. It goes through the
// drive numbers from 0 again and does not skip drives the set already holds.
TEST(DriveSetSearch, WithoutCloseAllASearchAddsUpToThirtyTwoDrives) {
    FakeScsiPort port;
    for (unsigned n = 0; n < 32; ++n) port.drives[n] = FakeDrive::WithIdentify("b719");
    CBridgeDriveSet set(port);
    set.SetIdentify("b719");
    ASSERT_EQ(set.Search(), 32);
    // All slots hold kept drives: the next search opens nothing.
    port.opened.clear();
    EXPECT_EQ(set.Search(), 32);
    EXPECT_TRUE(port.opened.empty());

    // With 20 held, a second search fills the 12 free slots and stops there.
    set.CloseAll();
    // Removed after CloseAll, when no handle to these drives is open any more.
    for (unsigned n = 20; n < 32; ++n) port.drives.erase(n);
    ASSERT_EQ(set.Search(), 20);
    for (unsigned n = 20; n < 32; ++n) port.drives[n] = FakeDrive::WithIdentify("b719");
    port.opened.clear();
    // The scan restarts at drive 0 and takes drives 0 to 11 a second time, each with a handle of
    // its own. That fills 20 + 12 = 32 slots, so drives 20 to 31 are not reached although they are
    // back.
    EXPECT_EQ(set.Search(), 32);
    ASSERT_EQ(port.opened.size(), 12u);
    EXPECT_EQ(port.opened.back(), 11u);
    EXPECT_EQ(port.misuse, 0);
}

TEST(DriveSetSearch, TheDestructorClosesEveryHandle) {
    FakeScsiPort port;
    port.drives[0] = FakeDrive::WithIdentify("b719");
    port.drives[5] = FakeDrive::WithIdentify("b719");
    {
        // The inner scope ends the set while the port lives on, so the port can be inspected after
        // the destructor has run.
        CBridgeDriveSet set(port);
        set.SetIdentify("b719");
        ASSERT_EQ(set.Search(), 2);
        EXPECT_EQ(port.open.size(), 2u);
    }
    EXPECT_TRUE(port.open.empty());
    EXPECT_EQ(port.misuse, 0);
}

// OpenDrive skips both tests a search makes: drive 2 is removable and carries another text, yet it
// is kept.
TEST(DriveSetOpenDrive, KeepsTheDriveAsItIsWithoutSendingAnything) {
    FakeScsiPort port;
    port.drives[2] = FakeDrive::WithIdentify("none", /*removable=*/true);
    port.drives[5] = FakeDrive::WithIdentify("b719");
    CBridgeDriveSet set(port);
    // The result is the slot, given out in the order of the calls, and not the drive number: drive
    // 5 gets slot 0 and drive 2 gets slot 1.
    EXPECT_EQ(set.OpenDrive(5), 0);
    EXPECT_EQ(set.OpenDrive(2), 1);
    EXPECT_EQ(set.GetCount(), 2);
    EXPECT_TRUE(port.sent.empty());
    EXPECT_EQ(set.DriveNumberAt(0), 5);
    EXPECT_EQ(set.DriveNumberAt(1), 2);
    // An empty slot and an index out of range both give -1, so a caller need not check the index
    // first.
    EXPECT_EQ(set.DriveNumberAt(2), -1);
    EXPECT_EQ(set.DriveNumberAt(-1), -1);
    // The argument is a drive number: drive 2 sits in slot 1, and slot 2 is still empty here.
    EXPECT_EQ(set.DriveName(2), "fake2");

    // Commands on its slot go to that drive; a search afterwards adds from the next slot on.
    std::uint8_t tag[5];
    set.ReadTag(1, tag, sizeof tag);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.sent[0].drive, 2u);
    set.SetIdentify("b719");
    // Drive 5 is already in slot 0 but is found again and added as slot 2. Drive 2 does not pass
    // the search, yet its slot from OpenDrive is left alone.
    EXPECT_EQ(set.Search(), 3);
    EXPECT_EQ(set.DriveNumberAt(2), 5);
    set.CloseAll();
    EXPECT_TRUE(port.open.empty());
    EXPECT_EQ(set.DriveNumberAt(0), -1);
    EXPECT_EQ(port.misuse, 0);
}

TEST(DriveSetOpenDrive, TellsWhyADriveDidNotOpen) {
    FakeScsiPort port;
    port.refusedDrives = {3};
    CBridgeDriveSet set(port);
    // Drive 3 exists but refuses access, while drive 4 below is not there at all. Both calls
    // return -1, so LastOpenError is what tells the two apart.
    EXPECT_EQ(set.OpenDrive(3), -1);
    EXPECT_EQ(set.LastOpenError(), os::kErrorAccessDenied);
    EXPECT_EQ(set.OpenDrive(4), -1);
    EXPECT_EQ(set.LastOpenError(), os::kErrorFileNotFound);
    EXPECT_EQ(set.GetCount(), 0);
    EXPECT_EQ(set.handles[0], nullptr);

    // A full set opens nothing more.
    for (unsigned n = 0; n < 32; ++n) port.drives[n];
    // Slot and drive number agree because the two failed calls above took no slot and the drives
    // are opened in ascending order.
    for (unsigned n = 0; n < 32; ++n) ASSERT_EQ(set.OpenDrive(n), static_cast<int>(n));
    // Drive 40 is made to exist, so that the -1 comes from the full set and not from a missing
    // drive.
    port.drives[40];
    EXPECT_EQ(set.OpenDrive(40), -1);
    EXPECT_EQ(port.open.count(40), 0u);
}

TEST(DriveSetIdentify, KeepsAtMostEightBytesAndClearsTheRest) {
    FakeScsiPort port;
    CBridgeDriveSet set(port);
    EXPECT_EQ(set.identifyLength, 0);
    EXPECT_EQ(set.SetIdentify("0123456789"), 8);
    EXPECT_EQ(std::memcmp(set.identify, "01234567", 8), 0);
    // A shorter text after a longer one: the bytes 234567 of the first must be gone, which is why
    // all 8 bytes are compared below and not just the two in use.
    EXPECT_EQ(set.SetIdentify("ab"), 2);
    EXPECT_EQ(set.identifyLength, 2);
    const std::uint8_t expected[8] = {'a', 'b', 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(set.identify, expected, 8), 0);
    // A null pointer counts as an empty text.
    EXPECT_EQ(set.SetIdentify(nullptr), 0);

    set.SetIdentify("b719");
    const std::uint8_t bytes[] = {'b', '7', '1', '9', 'x'};
    EXPECT_TRUE(set.MatchIdentify(bytes, 5));
    EXPECT_TRUE(set.MatchIdentify(bytes, 4));
    // The three bytes agree with the text as far as they go, but an answer shorter than the text
    // is no match.
    EXPECT_FALSE(set.MatchIdentify(bytes, 3));
}

// Success is 1, and a system error is 0xFF00 plus its number. That is a sum and not a bitwise OR:
// 0xFF00 + 1167 is 0x1038F, where an OR would give 0xFF8F. Codes can therefore need more than 16
// bits.
TEST(DriveSetSendCommand, ResultCodes) {
    struct Case {
        const char* name;
        bool eventFails;
        Outcome outcome;
        std::uint32_t expected;
        int awaited;
    } cases[] = {
        {"carried out at once", false, {Outcome::kDone, 0}, 1, 0},
        {"pending, then completed", false, {Outcome::kPendingOk, 0}, 1, 1},
        {"pending, then completed with an error", false, {Outcome::kPendingError, 1167}, 0xFF00 + 1167, 1},
        {"refused", false, {Outcome::kRefused, 5}, 0xFF05, 0},
        {"refused as not supported", false, {Outcome::kRefused, 50}, 0xFF32, 0},
        {"no event", true, {Outcome::kDone, 0}, 0xFFFF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneDrive d;
        // Set after the constructor has run, so that its own search is not disturbed.
        d.port.eventFails = c.eventFails;
        const Outcome outcome = c.outcome;
        d.port.outcome = [outcome](std::size_t) { return outcome; };
        std::uint8_t buffer[512];
        EXPECT_EQ(d.set.ReadChunk(0, 0, buffer, sizeof buffer), c.expected);
        // Without an event the command must not go out at all, since nothing could then signal its
        // completion.
        EXPECT_EQ(d.port.sent.size(), c.eventFails ? 0u : 1u);
        // A command that finishes or is refused at once must not be waited for; a pending one is
        // waited for once.
        EXPECT_EQ(d.port.awaited, c.awaited);
        EXPECT_EQ(d.port.eventsAlive, 0);   // every event is released
    }
}

// What the device answered decides: only GOOD counts, and READ(10)/WRITE(10) must have moved their
// whole length; the other commands may answer shorter than asked (their buffers are cleared first).
TEST(DriveSetSendCommand, TheDevicesStatusAndTheBytesMovedDecide) {
    using Command = std::uint32_t (*)(CBridgeDriveSet&, std::uint8_t*);
    const Command read = [](CBridgeDriveSet& s, std::uint8_t* b) { return s.ReadChunk(0, 8, b, 4096); };
    const Command write = [](CBridgeDriveSet& s, std::uint8_t* b) { return s.WriteChunk(0, 8, b, 4096); };
    const Command tag = [](CBridgeDriveSet& s, std::uint8_t* b) { return std::uint32_t(s.ReadTag(0, b, 64)); };
    const Command vendor = [](CBridgeDriveSet& s, std::uint8_t* b) { return std::uint32_t(s.ReadVendor047F(0, b, 64)); };
    // Calls SendCommand directly with a hand-made request, to see the plain result code for a
    // command other than READ(10) or WRITE(10). The length stands twice, in dataLength and in CDB
    // byte 4, and the two must agree.
    const Command inquiry = [](CBridgeDriveSet& s, std::uint8_t* b) {
        ScsiRequest r{};
        r.direction = 1;
        r.dataLength = 40;
        r.dataBuffer = b;
        r.cdbLength = 10;
        r.cdb[0] = 0x12;
        r.cdb[4] = 40;
        return s.SendCommand(s.handles[0], r);
    };
    struct Case {
        const char* name;
        Command run;
        Outcome::Kind kind;
        std::uint8_t scsiStatus;
        // The bytes that were not moved: a read of 4096 with a residual of 512 has moved 3584.
        std::uint32_t residual;
        // A device status other than GOOD gives 0xFE00 plus that status, so BUSY (08) becomes
        // 0xFE08. GOOD with too few bytes gives plain 0xFE00. ReadTag and ReadVendor047F reduce
        // the code to 1 or 0, so their CHECK CONDITION rows expect 0.
        std::uint32_t expected;
    } cases[] = {
        {"read, GOOD", read, Outcome::kDone, 0x00, 0, 1},
        {"read, CHECK CONDITION", read, Outcome::kDone, 0x02, 4096, 0xFE02},
        {"read, CHECK CONDITION on completion", read, Outcome::kPendingOk, 0x02, 4096, 0xFE02},
        {"read, one block short", read, Outcome::kDone, 0x00, 512, 0xFE00},
        {"read, one byte short", read, Outcome::kPendingOk, 0x00, 1, 0xFE00},
        {"write, CHECK CONDITION (write protected)", write, Outcome::kDone, 0x02, 4096, 0xFE02},
        {"write, BUSY", write, Outcome::kDone, 0x08, 4096, 0xFE08},
        {"write, RESERVATION CONFLICT", write, Outcome::kDone, 0x18, 4096, 0xFE18},
        {"write, nothing moved", write, Outcome::kDone, 0x00, 4096, 0xFE00},
        {"INQUIRY, 36 bytes of 40", inquiry, Outcome::kDone, 0x00, 4, 1},
        {"INQUIRY, CHECK CONDITION", inquiry, Outcome::kDone, 0x02, 40, 0xFE02},
        {"FF 7B, 8 bytes of 64", tag, Outcome::kDone, 0x00, 56, 1},
        {"FF 7B, CHECK CONDITION", tag, Outcome::kDone, 0x02, 64, 0},
        {"FF 04 7F, short", vendor, Outcome::kDone, 0x00, 60, 1},
        {"FF 04 7F, CHECK CONDITION", vendor, Outcome::kPendingOk, 0x02, 64, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneDrive d;
        const Outcome outcome{c.kind, 0, c.scsiStatus, c.residual};
        d.port.outcome = [outcome](std::size_t) { return outcome; };
        std::vector<std::uint8_t> buffer(4096);
        EXPECT_EQ(c.run(d.set, buffer.data()), c.expected);
        // One command even after BUSY or a short transfer: the set does not repeat it, and a retry
        // is up to the caller.
        EXPECT_EQ(d.port.sent.size(), 1u);
    }
}

// The last outcome keeps what a result code folds together: which layer failed, the device's
// status, the bytes moved and the sense bytes.
TEST(DriveSetSendCommand, TheLastOutcomeKeepsEachLayerApart) {
    const std::vector<std::uint8_t> writeProtected = {0x70, 0, 0x07, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x27, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        Outcome outcome;
        std::uint32_t code;
        // What LastOutcome should report, in the order system error, transport status, SCSI
        // status, bytes moved, sense length, sense bytes.
        os::RequestOutcome last;
    } cases[] = {
        {"write protected", {Outcome::kDone, 0, 0x02, 4096, writeProtected}, 0xFE02, {0, 0, 0x02, 0, 18, {}}},
        {"short", {Outcome::kPendingOk, 0, 0x00, 512}, 0xFE00, {0, 0, 0x00, 3584, 0, {}}},
        {"transport failed", {Outcome::kDone, 0, 0, 0, {}, 0x00070000}, 0xFF00 + 1117, {0, 0x00070000, 0, 0, 0, {}}},
        {"refused by the system", {Outcome::kRefused, 5}, 0xFF05, {5, 0, 0, 0, 0, {}}},
    };
    // The sense member is an array and cannot be initialised from the vector, so the first row
    // gets its 18 bytes here, matching the length 18 given in the row.
    std::copy(writeProtected.begin(), writeProtected.end(), cases[0].last.sense);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneDrive d;
        const Outcome outcome = c.outcome;
        d.port.outcome = [outcome](std::size_t) { return outcome; };
        std::vector<std::uint8_t> buffer(4096);
        // A transport failure comes back in the same range as a system error, 0xFF00 + 1117,
        // although systemError stays 0. The code alone cannot tell the two layers apart;
        // transportStatus can.
        EXPECT_EQ(d.set.WriteChunk(0, 8, buffer.data(), 4096), c.code);
        const os::RequestOutcome last = d.set.LastOutcome();
        EXPECT_EQ(last.systemError, c.last.systemError);
        EXPECT_EQ(last.transportStatus, c.last.transportStatus);
        EXPECT_EQ(last.scsiStatus, c.last.scsiStatus);
        EXPECT_EQ(last.transferred, c.last.transferred);
        // Compares as many bytes as senseLength says, so a wrong length fails as well as wrong
        // contents.
        EXPECT_EQ(Bytes(last.sense, last.sense + last.senseLength),
                  Bytes(c.last.sense, c.last.sense + c.last.senseLength));
    }
}

TEST(DriveSetSendCommand, EmptyOrForeignSlotsFailInTheSystemCall) {
    OneDrive d;
    std::uint8_t buffer[512];
    EXPECT_EQ(d.set.ReadChunk(1, 0, buffer, sizeof buffer), 0xFF00u + os::kErrorInvalidHandle);
    // 32 is the first index past the last slot, and -1 the one before the first. Such an index has
    // to end in the error for an invalid handle, as an empty slot does, and must not read outside
    // the handle array.
    for (int index : {-1, 32, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(d.set.WriteChunk(index, 0, buffer, sizeof buffer), 0xFF00u + os::kErrorInvalidHandle);
        EXPECT_EQ(d.set.ReadTag(index, buffer, 8), 0);
    }
}

TEST(DriveSetReadCapacity, ClearsTheBufferAndReturnsTheLastOpcodeSent) {
    {   // below 8 bytes: cleared, nothing sent
        OneDrive d;
        std::uint8_t b[7];
        std::memset(b, 0xAA, sizeof b);
        // The result 0 means that no opcode was sent.
        EXPECT_EQ(d.set.ReadCapacity(0, b, sizeof b), 0u);
        EXPECT_EQ(Bytes(b, b + 7), Bytes(7, 0));
        EXPECT_TRUE(d.port.sent.empty());
    }
    {   // a failed READ CAPACITY(10) leaves zeros and still answers 0x25
        OneDrive d;
        d.port.outcome = [](std::size_t) { return Outcome{Outcome::kRefused, 31}; };
        std::uint8_t b[12];
        // Filled with a pattern first, so that the zeros checked below must come from the call.
        std::memset(b, 0xAA, sizeof b);
        // The result is the same as after a successful READ CAPACITY(10), so a caller has to look
        // at the buffer: all zeros means that no capacity was read.
        EXPECT_EQ(d.set.ReadCapacity(0, b, sizeof b), 0x25u);
        EXPECT_EQ(Bytes(b, b + 12), Bytes(12, 0));
    }
    {   // an answer that came with CHECK CONDITION is not taken for the capacity
        OneDrive d;
        d.port.outcome = [](std::size_t) { return Outcome{Outcome::kDone, 0, 0x02}; };
        std::uint8_t b[12];
        EXPECT_EQ(d.set.ReadCapacity(0, b, sizeof b), 0x25u);
        EXPECT_EQ(Bytes(b, b + 12), Bytes(12, 0));
    }
    {   // FFFFFFFF with only 8 bytes of room: no READ CAPACITY(16)
        FakeDrive huge = FakeDrive::WithIdentify("b719");
        // 2^32 is the smallest value that does not fit 32 bits, so the drive answers FFFFFFFF to
        // the 10-byte form.
        huge.lastLba = 0x1'0000'0000ull;
        OneDrive d(huge);
        std::uint8_t b[8];
        EXPECT_EQ(d.set.ReadCapacity(0, b, sizeof b), 0x25u);
        EXPECT_EQ(d.port.sent.size(), 1u);
        // The FFFFFFFF stays in the buffer as the sign that the real capacity is larger than this
        // answer can say.
        EXPECT_EQ(Bytes(b, b + 4), Bytes(4, 0xFF));
    }
    {   // READ CAPACITY(16) fails: its opcode is still the result
        FakeDrive huge = FakeDrive::WithIdentify("b719");
        huge.lastLba = 0x1'0000'0000ull;
        OneDrive d(huge);
        // The index counts from 0, so the READ CAPACITY(10) succeeds and the command after it is
        // refused.
        d.port.outcome = [](std::size_t i) { return i == 1 ? Outcome{Outcome::kRefused, 31} : Outcome{}; };
        std::uint8_t b[12];
        EXPECT_EQ(d.set.ReadCapacity(0, b, sizeof b), 0x9Eu);
    }
}

TEST(DriveSetReadTag, NeedsFiveBytesAndClearsTheBuffer) {
    OneDrive d;
    std::uint8_t b[8];
    std::memset(b, 0xAA, sizeof b);
    // Four bytes are one too few: nothing is sent, yet the buffer is cleared all the same, so no
    // old contents can pass for a tag.
    EXPECT_EQ(d.set.ReadTag(0, b, 4), 0);
    EXPECT_TRUE(d.port.sent.empty());
    EXPECT_EQ(Bytes(b, b + 4), Bytes(4, 0));

    std::memset(b, 0xAA, sizeof b);
    EXPECT_EQ(d.set.ReadTag(0, b, 5), 1);
    EXPECT_EQ(Bytes(b, b + 5), Bytes(5, 0));   // the fake answers nothing to FF 7B
    d.port.outcome = [](std::size_t) { return Outcome{Outcome::kPendingError, 121}; };
    EXPECT_EQ(d.set.ReadTag(0, b, 5), 0);
    EXPECT_EQ(d.set.ReadVendor047F(0, b, 8), 0);
}

// One expected command of a split transfer. The address and the offset move on together: 128
// blocks further on the drive are 65536 bytes further in the buffer.
struct Step {
    std::uint64_t lba;
    std::uint64_t blocks;
    std::uint32_t length;
    std::size_t offset;   // into the caller's buffer
};

TEST(DriveSetSectors, TransfersGoInStepsOf65536Bytes) {
    const std::uint32_t n = 1000;
    // A transfer of 131072 bytes from here is 256 blocks and ends exactly at block FFFFFFFF, the
    // last one a 32-bit address can name.
    const std::uint32_t top = 0xFFFFFF00;   // 256 blocks below 2^32
    struct Case {
        const char* name;
        std::uint32_t lba;
        std::uint32_t length;
        std::vector<Step> steps;
    } cases[] = {
        {"nothing", n, 0, {}},
        {"one block", n, 512, {{n, 1, 512, 0}}},
        {"one step", n, 65536, {{n, 128, 65536, 0}}},
        {"two steps", n, 131072, {{n, 128, 65536, 0}, {n + 128, 128, 65536, 65536}}},
        {"a shorter last step", n, 65536 + 1536, {{n, 128, 65536, 0}, {n + 128, 3, 1536, 65536}}},
        {"up to the last 32-bit block", top, 131072, {{top, 128, 65536, 0}, {top + 128, 128, 65536, 65536}}},
    };
    for (bool write : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(write ? "write " : "read ") + c.name);
            OneDrive d;
            // The spare byte keeps the vector from being empty in the row with length 0, where
            // data() might otherwise be null.
            std::vector<std::uint8_t> buffer(c.length + 1);
            const int result = write ? d.set.WriteSectors(0, c.lba, buffer.data(), c.length)
                                     : d.set.ReadSectors(0, c.lba, buffer.data(), c.length);
            // Length 0 succeeds as well, without a command being sent.
            EXPECT_EQ(result, 1);
            ASSERT_EQ(d.port.sent.size(), c.steps.size());
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                const auto& sent = d.port.sent[i];
                EXPECT_EQ(sent.cdb[0], write ? 0x2A : 0x28);
                EXPECT_EQ(sent.Lba(), c.steps[i].lba);
                EXPECT_EQ(sent.Blocks(), c.steps[i].blocks);
                EXPECT_EQ(sent.block.sptd.dataTransferLength, c.steps[i].length);
                EXPECT_EQ(os::DataBufferOf(sent.block), buffer.data() + c.steps[i].offset);
                EXPECT_EQ(sent.block.sptd.dataIn, write ? 0 : 1);
            }
        }
    }
}

// A range that passes the last 64-bit LBA, or that ends in a part block, is refused as a whole: no
// step is sent, so nothing lands at a wrapped-around LBA.
TEST(DriveSetSectors, RangesThatCannotBeSentAreRefusedBeforeTheFirstStep) {
    struct Case {
        const char* name;
        std::uint64_t lba;
        std::uint32_t length;
    } cases[] = {
        {"passes block 2^64 - 1", UINT64_MAX - 200, 4 * 65536},
        {"one block past 2^64 - 1", UINT64_MAX, 1024},
        {"part block", 1000, 700},
        {"part block at the end", 1000, 65536 + 700},
    };
    for (bool write : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(write ? "write " : "read ") + c.name);
            OneDrive d;
            std::vector<std::uint8_t> buffer(c.length);
            const int result = write ? d.set.WriteSectors(0, c.lba, buffer.data(), c.length)
                                     : d.set.ReadSectors(0, c.lba, buffer.data(), c.length);
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(d.port.sent.empty());
        }
    }
}

TEST(DriveSetSectors, TheFirstFailingStepEndsTheTransfer) {
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        OneDrive d;
        // Index 1 is the second step; the first one succeeds.
        d.port.outcome = [](std::size_t i) { return i == 1 ? Outcome{Outcome::kPendingError, 1167} : Outcome{}; };
        std::vector<std::uint8_t> buffer(4 * 65536);
        const int result = write ? d.set.WriteSectors(0, 0, buffer.data(), 4 * 65536)
                                 : d.set.ReadSectors(0, 0, buffer.data(), 4 * 65536);
        EXPECT_EQ(result, 0);
        // Four steps were due. The third and fourth are not sent once the second has failed, and
        // the result 0 does not say how far the transfer got.
        EXPECT_EQ(d.port.sent.size(), 2u);
        if (!write) {
            // The vector starts out as zeros, so 0x5A here was put there by the first read.
            EXPECT_EQ(buffer[0], 0x5A);   // data of the first step stays transferred
        }
    }
}

}  // namespace
