// The drive set against a stand-in for the system: the bytes it sends, how it searches, how it
// splits transfers and how it turns the system's answers into result codes.

#include <gtest/gtest.h>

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
    FakeScsiPort port;
    CBridgeDriveSet set{port};

    explicit OneDrive(FakeDrive drive = FakeDrive::WithIdentify("b719")) {
        port.drives[0] = drive;
        set.SetIdentify("b719");
        EXPECT_EQ(set.Search(), 1);
        port.sent.clear();
    }
};

struct CommandCase {
    const char* name;
    std::uint32_t (*run)(CBridgeDriveSet&, std::uint8_t*);
    Bytes cdb;                 // exactly the bytes sent
    std::uint8_t direction;
    std::uint32_t dataLength;
};

TEST(DriveSetCommands, EachCommandSendsItsCdbDirectionAndLength) {
    const std::uint64_t big = 0x2'0000'0000ull;   // a last LBA beyond 32 bits
    const CommandCase cases[] = {
        {"READ CAPACITY(10)", [](CBridgeDriveSet& s, std::uint8_t* b) { return s.ReadCapacity(0, b, 8); },
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 8},
        {"READ(10)", [](CBridgeDriveSet& s, std::uint8_t* b) { return s.ReadChunk(0, 0x12345678, b, 65536); },
         {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x00, 0x80, 0}, 1, 65536},
        {"WRITE(10)", [](CBridgeDriveSet& s, std::uint8_t* b) { return s.WriteChunk(0, 0x01020304, b, 1536); },
         {0x2A, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x00, 0x03, 0}, 0, 1536},
        {"READ(10) part block", [](CBridgeDriveSet& s, std::uint8_t* b) { return s.ReadChunk(0, 0xFFFFFFFF, b, 1000); },
         {0x28, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x01, 0}, 1, 1000},
        {"FF 7B", [](CBridgeDriveSet& s, std::uint8_t* b) { return std::uint32_t(s.ReadTag(0, b, 64)); },
         {0xFF, 0x7B, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 64},
        {"FF 04 7F", [](CBridgeDriveSet& s, std::uint8_t* b) { return std::uint32_t(s.ReadVendor047F(0, b, 16)); },
         {0xFF, 0x04, 0x7F, 0, 0, 0, 0, 0, 0, 0}, 1, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneDrive d;
        std::vector<std::uint8_t> buffer(65536);
        c.run(d.set, buffer.data());
        ASSERT_EQ(d.port.sent.size(), 1u);
        const auto& sent = d.port.sent[0];
        EXPECT_EQ(sent.cdb, c.cdb);
        EXPECT_EQ(sent.block.sptd.dataIn, c.direction);
        EXPECT_EQ(sent.block.sptd.dataTransferLength, c.dataLength);
        EXPECT_EQ(os::DataBufferOf(sent.block), buffer.data());
        // CDB bytes beyond the length are not sent.
        for (std::size_t i = c.cdb.size(); i < 16; ++i) EXPECT_EQ(sent.block.sptd.cdb[i], 0) << i;
    }

    // READ CAPACITY(16) follows only when the (10) answer's last LBA is FFFFFFFF.
    FakeDrive huge = FakeDrive::WithIdentify("b719");
    huge.lastLba = big - 1;
    OneDrive d(huge);
    std::uint8_t answer[12];
    EXPECT_EQ(d.set.ReadCapacity(0, answer, sizeof answer), 0x9Eu);
    ASSERT_EQ(d.port.sent.size(), 2u);
    EXPECT_EQ(d.port.sent[1].cdb, (Bytes{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0}));
    EXPECT_EQ(d.port.sent[1].block.sptd.dataTransferLength, 12u);
    EXPECT_EQ(d.port.sent[1].block.sptd.dataIn, 1);
}

TEST(DriveSetCommands, SearchSendsInquiryForFortyBytesInTheStandardBlock) {
    FakeScsiPort port;
    port.drives[3] = FakeDrive::WithIdentify("b719");
    CBridgeDriveSet set(port);
    set.SetIdentify("b719");
    ASSERT_EQ(set.Search(), 1);
    ASSERT_EQ(port.sent.size(), 1u);
    const auto& r = port.sent[0].block.sptd;
    EXPECT_EQ(port.sent[0].cdb, (Bytes{0x12, 0, 0, 0, 0x28, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r.length, sizeof r);
    EXPECT_EQ(r.pathId | r.targetId | r.lun | r.scsiStatus, 0);
    EXPECT_EQ(r.cdbLength, 10);
    EXPECT_EQ(r.senseInfoLength, 24);
    EXPECT_EQ(r.dataIn, 1);
    EXPECT_EQ(r.dataTransferLength, 40u);
    EXPECT_EQ(r.timeOutValue, 2u);
    EXPECT_EQ(r.senseInfoOffset, offsetof(os::PassThroughBlock, sense));
}

TEST(DriveSetSearch, KeepsFixedDrivesWithTheIdentifyTextInDriveNumberOrder) {
    FakeScsiPort port;
    port.drives[1] = FakeDrive::WithIdentify("b719");
    port.drives[2] = FakeDrive::WithIdentify("b719", /*removable=*/true);
    port.drives[4] = FakeDrive::WithIdentify("b715");
    port.drives[7] = FakeDrive::WithIdentify("b719 and more");
    port.drives[9];   // answers with zeros
    port.drives[31] = FakeDrive::WithIdentify("b719");
    CBridgeDriveSet set(port);
    EXPECT_EQ(set.SetIdentify("b719"), 4);
    EXPECT_EQ(set.Search(), 3);
    EXPECT_EQ(set.GetCount(), 3);

    EXPECT_EQ(port.opened, (std::vector<unsigned>{1, 2, 4, 7, 9, 31}));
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

TEST(DriveSetSearch, DrivesThatAreNotKeptAreClosed) {
    struct Case {
        const char* name;
        FakeDrive drive;
        Outcome inquiry;
    } cases[] = {
        {"removable", FakeDrive::WithIdentify("b719", true), {}},
        {"inquiry refused", FakeDrive::WithIdentify("b719"), {Outcome::kRefused, 50}},
        {"inquiry completes with an error", FakeDrive::WithIdentify("b719"), {Outcome::kPendingError, 31}},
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
        port.drives[0] = FakeDrive::WithIdentify("b719xyzw");
        CBridgeDriveSet set(port);
        set.SetIdentify(text);
        EXPECT_EQ(set.Search(), 0);
        EXPECT_TRUE(port.open.empty());
    }
}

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
    for (unsigned n = 20; n < 32; ++n) port.drives.erase(n);
    ASSERT_EQ(set.Search(), 20);
    for (unsigned n = 20; n < 32; ++n) port.drives[n] = FakeDrive::WithIdentify("b719");
    port.opened.clear();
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
        CBridgeDriveSet set(port);
        set.SetIdentify("b719");
        ASSERT_EQ(set.Search(), 2);
        EXPECT_EQ(port.open.size(), 2u);
    }
    EXPECT_TRUE(port.open.empty());
    EXPECT_EQ(port.misuse, 0);
}

TEST(DriveSetIdentify, KeepsAtMostEightBytesAndClearsTheRest) {
    FakeScsiPort port;
    CBridgeDriveSet set(port);
    EXPECT_EQ(set.identifyLength, 0);
    EXPECT_EQ(set.SetIdentify("0123456789"), 8);
    EXPECT_EQ(std::memcmp(set.identify, "01234567", 8), 0);
    EXPECT_EQ(set.SetIdentify("ab"), 2);
    EXPECT_EQ(set.identifyLength, 2);
    const std::uint8_t expected[8] = {'a', 'b', 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(set.identify, expected, 8), 0);
    EXPECT_EQ(set.SetIdentify(nullptr), 0);

    set.SetIdentify("b719");
    const std::uint8_t bytes[] = {'b', '7', '1', '9', 'x'};
    EXPECT_TRUE(set.MatchIdentify(bytes, 5));
    EXPECT_TRUE(set.MatchIdentify(bytes, 4));
    EXPECT_FALSE(set.MatchIdentify(bytes, 3));
}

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
        d.port.eventFails = c.eventFails;
        const Outcome outcome = c.outcome;
        d.port.outcome = [outcome](std::size_t) { return outcome; };
        std::uint8_t buffer[512];
        EXPECT_EQ(d.set.ReadChunk(0, 0, buffer, sizeof buffer), c.expected);
        EXPECT_EQ(d.port.sent.size(), c.eventFails ? 0u : 1u);
        EXPECT_EQ(d.port.awaited, c.awaited);
        EXPECT_EQ(d.port.eventsAlive, 0);   // every event is released
    }
}

TEST(DriveSetSendCommand, EmptyOrForeignSlotsFailInTheSystemCall) {
    OneDrive d;
    std::uint8_t buffer[512];
    EXPECT_EQ(d.set.ReadChunk(1, 0, buffer, sizeof buffer), 0xFF00u + os::kErrorInvalidHandle);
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
        EXPECT_EQ(d.set.ReadCapacity(0, b, sizeof b), 0u);
        EXPECT_EQ(Bytes(b, b + 7), Bytes(7, 0));
        EXPECT_TRUE(d.port.sent.empty());
    }
    {   // a failed READ CAPACITY(10) leaves zeros and still answers 0x25
        OneDrive d;
        d.port.outcome = [](std::size_t) { return Outcome{Outcome::kRefused, 31}; };
        std::uint8_t b[12];
        std::memset(b, 0xAA, sizeof b);
        EXPECT_EQ(d.set.ReadCapacity(0, b, sizeof b), 0x25u);
        EXPECT_EQ(Bytes(b, b + 12), Bytes(12, 0));
    }
    {   // FFFFFFFF with only 8 bytes of room: no READ CAPACITY(16)
        FakeDrive huge = FakeDrive::WithIdentify("b719");
        huge.lastLba = 0x1'0000'0000ull;
        OneDrive d(huge);
        std::uint8_t b[8];
        EXPECT_EQ(d.set.ReadCapacity(0, b, sizeof b), 0x25u);
        EXPECT_EQ(d.port.sent.size(), 1u);
        EXPECT_EQ(Bytes(b, b + 4), Bytes(4, 0xFF));
    }
    {   // READ CAPACITY(16) fails: its opcode is still the result
        FakeDrive huge = FakeDrive::WithIdentify("b719");
        huge.lastLba = 0x1'0000'0000ull;
        OneDrive d(huge);
        d.port.outcome = [](std::size_t i) { return i == 1 ? Outcome{Outcome::kRefused, 31} : Outcome{}; };
        std::uint8_t b[12];
        EXPECT_EQ(d.set.ReadCapacity(0, b, sizeof b), 0x9Eu);
    }
}

TEST(DriveSetReadTag, NeedsFiveBytesAndClearsTheBuffer) {
    OneDrive d;
    std::uint8_t b[8];
    std::memset(b, 0xAA, sizeof b);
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

struct Step {
    std::uint32_t lba;
    unsigned blocks;
    std::uint32_t length;
    std::size_t offset;   // into the caller's buffer
};

TEST(DriveSetSectors, TransfersGoInStepsOf65536Bytes) {
    const std::uint32_t n = 1000;
    struct Case {
        const char* name;
        std::uint32_t length;
        std::vector<Step> steps;
    } cases[] = {
        {"nothing", 0, {}},
        {"one block", 512, {{n, 1, 512, 0}}},
        {"one step", 65536, {{n, 128, 65536, 0}}},
        {"two steps", 131072, {{n, 128, 65536, 0}, {n + 128, 128, 65536, 65536}}},
        {"a shorter last step", 65536 + 1536, {{n, 128, 65536, 0}, {n + 128, 3, 1536, 65536}}},
        {"a part block at the end", 65536 + 700, {{n, 128, 65536, 0}, {n + 128, 1, 700, 65536}}},
    };
    for (bool write : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(write ? "write " : "read ") + c.name);
            OneDrive d;
            std::vector<std::uint8_t> buffer(c.length + 1);
            const int result = write ? d.set.WriteSectors(0, n, buffer.data(), c.length)
                                     : d.set.ReadSectors(0, n, buffer.data(), c.length);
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

TEST(DriveSetSectors, TheFirstFailingStepEndsTheTransfer) {
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        OneDrive d;
        d.port.outcome = [](std::size_t i) { return i == 1 ? Outcome{Outcome::kPendingError, 1167} : Outcome{}; };
        std::vector<std::uint8_t> buffer(4 * 65536);
        const int result = write ? d.set.WriteSectors(0, 0, buffer.data(), 4 * 65536)
                                 : d.set.ReadSectors(0, 0, buffer.data(), 4 * 65536);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(d.port.sent.size(), 2u);
        if (!write) {
            EXPECT_EQ(buffer[0], 0x5A);   // data of the first step stays transferred
        }
    }
}

}  // namespace
