// The drive set in the drive's own blocks: the READ/WRITE form each command takes (10 below block
// 2^32, 16 at and past it), the block length READ CAPACITY sets, and the capacity answers it
// refuses before anything is written.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/drive_set.h"
#include "drive_set_fake_port.h"

namespace {

using drive_set_test::FakeDrive;
using drive_set_test::FakeScsiPort;
using drive_set_test::Outcome;
using Bytes = std::vector<std::uint8_t>;

// A set with drive 0 in slot 0, its capacity read (its block length set) unless told not to.
struct Drive {
    // Declared before set, which is built on it and has to be destroyed first.
    FakeScsiPort port;
    CBridgeDriveSet set{port};

    explicit Drive(std::uint32_t blockLength, std::uint64_t lastLba = 0x1FFFF, bool readCapacity = true) {
        FakeDrive drive = FakeDrive::WithIdentify("b719");
        drive.blockLength = blockLength;
        drive.lastLba = lastLba;
        port.drives[0] = drive;
        EXPECT_EQ(set.OpenDrive(0), 0);
        if (readCapacity) {
            EXPECT_TRUE(set.ReadDriveCapacity(0).Usable());
        }
        // Drops the requests of the setup, so sent[0] is the first command of the test itself.
        port.sent.clear();
    }
};

// The first block number that no longer fits the 4-byte LBA field of READ(10) and WRITE(10).
constexpr std::uint64_t k2To32 = 0x1'0000'0000ull;

// Every byte of the CDB sent, and the transfer length beside it.
TEST(DriveSetBlocks, EachReadAndWriteGoesInTheFormItsLastBlockNeeds) {
    // The last block decides the form, not the first. 128 blocks from 2^32 - 128 end at 0xFFFFFFFF
    // and still go as (10); 2 blocks from 2^32 - 1 end at 2^32 and need (16). The block count in
    // the CDB is the length divided by the drive's block length: 65536 bytes are 0x80 blocks of
    // 512 or 0x10 of 4096.
    struct Case {
        const char* name;
        std::uint32_t blockLength;
        bool write;
        std::uint64_t lba;
        std::uint32_t length;
        Bytes cdb;
    } cases[] = {
        {"READ(10), 512, below 2^32", 512, false, 0x12345678, 65536,
         {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x00, 0x80, 0}},
        {"WRITE(10), 512, ends at block 2^32 - 1", 512, true, k2To32 - 128, 65536,
         {0x2A, 0, 0xFF, 0xFF, 0xFF, 0x80, 0, 0x00, 0x80, 0}},
        {"WRITE(16), 512, straddles 2^32", 512, true, k2To32 - 1, 1024,
         {0x8A, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x02, 0, 0}},
        {"READ(16), 512, starts at 2^32", 512, false, k2To32, 65536,
         {0x88, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0}},
        {"READ(16), 512, past 2^40", 512, false, 0x123'4567'89ABull, 512,
         {0x88, 0, 0, 0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0, 0, 0, 0x01, 0, 0}},
        {"READ(10), 4096, 16 blocks", 4096, false, 0x01020304, 65536,
         {0x28, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x00, 0x10, 0}},
        {"WRITE(10), 4096, one block", 4096, true, 0, 4096, {0x2A, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0}},
        {"WRITE(16), 4096, straddles 2^32", 4096, true, k2To32 - 8, 65536,
         {0x8A, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF8, 0, 0, 0, 0x10, 0, 0}},
        {"READ(16), 4096, past 2^32", 4096, false, 0x1'8000'0000ull, 8192,
         {0x88, 0, 0, 0, 0, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d(c.blockLength, 0xF'FFFF'FFFFull);
        std::vector<std::uint8_t> buffer(c.length);
        const std::uint32_t result = c.write ? d.set.WriteChunk(0, c.lba, buffer.data(), c.length)
                                             : d.set.ReadChunk(0, c.lba, buffer.data(), c.length);
        // 1 is the result of a command that was carried out.
        EXPECT_EQ(result, 1u);
        ASSERT_EQ(d.port.sent.size(), 1u);
        const auto& sent = d.port.sent[0];
        EXPECT_EQ(sent.cdb, c.cdb);
        EXPECT_EQ(sent.block.sptd.cdbLength, c.cdb.size());
        EXPECT_EQ(sent.block.sptd.dataTransferLength, c.length);
        EXPECT_EQ(sent.block.sptd.dataIn, c.write ? 0 : 1);
        // The request points at the caller's own buffer, so the data moves without a copy in
        // between.
        EXPECT_EQ(os::DataBufferOf(sent.block), buffer.data());
    }
}

// 64 KiB steps carry 128 blocks of 512 bytes or 16 of 4096; the form changes at 2^32 within one
// transfer, never splitting a step.
TEST(DriveSetBlocks, SectorsStepThroughTheDrivesBlocks) {
    // What one request must look like: its opcode, first block and number of blocks.
    struct Step {
        std::uint8_t opcode;
        std::uint64_t lba;
        std::uint64_t blocks;
    };
    // In the last row the first step covers 16 blocks from 2^32 - 20 and ends at 2^32 - 5, so it
    // goes as (10). The second starts at 2^32 - 4, still below the limit, but ends at 2^32 + 11
    // and goes whole as (16). In the row before it, 73728 bytes make one step of 16 blocks and a
    // rest of 2.
    struct Case {
        const char* name;
        std::uint32_t blockLength;
        std::uint64_t lba;
        std::uint32_t length;
        std::vector<Step> steps;
    } cases[] = {
        {"512 across 2^32", 512, k2To32 - 128, 3 * 65536,
         {{0x28, k2To32 - 128, 128}, {0x88, k2To32, 128}, {0x88, k2To32 + 128, 128}}},
        {"4096, a shorter last step", 4096, 1000, 65536 + 8192, {{0x28, 1000, 16}, {0x28, 1016, 2}}},
        {"4096 across 2^32", 4096, k2To32 - 20, 2 * 65536, {{0x28, k2To32 - 20, 16}, {0x88, k2To32 - 4, 16}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d(c.blockLength, 0xF'FFFF'FFFFull);
        std::vector<std::uint8_t> buffer(c.length);
        EXPECT_EQ(d.set.ReadSectors(0, c.lba, buffer.data(), c.length), 1);
        // ASSERT, because the loop below indexes sent by the number of expected steps.
        ASSERT_EQ(d.port.sent.size(), c.steps.size());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(d.port.sent[i].cdb[0], c.steps[i].opcode);
            EXPECT_EQ(d.port.sent[i].Lba(), c.steps[i].lba);
            EXPECT_EQ(d.port.sent[i].Blocks(), c.steps[i].blocks);
        }
    }
}

// A length that is not whole blocks of the drive is refused unsent, and the last outcome says so
// instead of naming an older command's.
TEST(DriveSetBlocks, LengthsThatAreNotWholeBlocksOfTheDriveAreRefusedUnsent) {
    struct Case {
        std::uint32_t blockLength;
        // 65536 - 512 is 127 whole blocks of 512 but no whole number of 4096, and 6144 is one and
        // a half blocks of 4096: being a multiple of 512 is not enough. 700 fits neither size.
        std::uint32_t length;
    } cases[] = {{4096, 512}, {4096, 65536 - 512}, {4096, 6144}, {512, 700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.blockLength) + " " + std::to_string(c.length));
        Drive d(c.blockLength);
        std::vector<std::uint8_t> buffer(c.length);
        // A command that was not carried out returns 0xFF00 plus the system error, here 87, the
        // same number LastOutcome() gives below. The sector calls report only 0.
        EXPECT_EQ(d.set.WriteChunk(0, 0, buffer.data(), c.length), 0xFF00u + 87);
        EXPECT_EQ(d.set.ReadChunk(0, 0, buffer.data(), c.length), 0xFF00u + 87);
        EXPECT_EQ(d.set.WriteSectors(0, 0, buffer.data(), c.length), 0);
        EXPECT_TRUE(d.port.sent.empty());
        EXPECT_EQ(d.set.LastOutcome().systemError, 87u);
    }
}

// Before any READ CAPACITY the drive set works in 512-byte blocks, as it always did.
TEST(DriveSetBlocks, UntilReadCapacityTellsOtherwiseABlockIs512Bytes) {
    // The fake drive has 4096-byte blocks, but the slot cannot know that yet, so the 512-byte read
    // below is accepted and goes out as one block.
    Drive d(4096, 0x1FFFF, /*readCapacity=*/false);
    EXPECT_EQ(d.set.CapacityAt(0).check, CapacityCheck::kNotRead);
    EXPECT_EQ(d.set.BlockLengthAt(0), 512u);
    std::uint8_t buffer[512];
    EXPECT_EQ(d.set.ReadChunk(0, 7, buffer, sizeof buffer), 1u);
    EXPECT_EQ(d.port.sent[0].cdb, (Bytes{0x28, 0, 0, 0, 0, 7, 0, 0, 1, 0}));
    EXPECT_EQ(d.set.ReadDriveCapacity(0).blockLength, 4096u);
    // The length comes from the answer of the drive, and from here on the slot counts in blocks of
    // 4096.
    EXPECT_EQ(d.set.BlockLengthAt(0), 4096u);
    // A search or an open starts the slot afresh.
    d.set.CloseAll();
    // The same drive lands in slot 0 again, and the 4096 learned before must not carry over: the
    // next drive in that slot could be a different one.
    ASSERT_EQ(d.set.OpenDrive(0), 0);
    EXPECT_EQ(d.set.BlockLengthAt(0), 512u);
}

// The capacity as READ CAPACITY(10), then (16), gave it: the last LBA and block length, and the
// form that answered.
TEST(DriveSetBlocks, ReadCapacityGivesTheLastLbaAndBlockLength) {
    // READ CAPACITY(10) has a 4-byte last LBA in which 0xFFFFFFFF means that (16) must be asked.
    // So 0xFFFFFFFE is the largest value it can give itself, and a drive whose last LBA really is
    // 0xFFFFFFFF needs (16) as well. 3 TiB are 6442450944 blocks of 512, hence the last LBA
    // 6442450943.
    struct Case {
        const char* name;
        std::uint32_t blockLength;
        std::uint64_t lastLba;
        int form;
    } cases[] = {
        {"512, 64 MiB", 512, 0x1FFFF, 10},
        {"512, last LBA 0xFFFFFFFE", 512, 0xFFFFFFFEull, 10},
        {"512, 3 TiB", 512, 6442450943ull, 16},
        {"4096, 256 MiB", 4096, 65535, 10},
        {"4096, last LBA 0xFFFFFFFF (16 TiB)", 4096, 0xFFFFFFFFull, 16},
        {"4096, 2^36 blocks", 4096, (1ull << 36) - 1, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d(c.blockLength, c.lastLba, /*readCapacity=*/false);
        const DriveCapacity capacity = d.set.ReadDriveCapacity(0);
        EXPECT_EQ(capacity.check, CapacityCheck::kUsable);
        EXPECT_EQ(capacity.lastLba, c.lastLba);
        EXPECT_EQ(capacity.blockLength, c.blockLength);
        EXPECT_EQ(capacity.form, c.form);
        // The 16-byte form is a second request after (10), never the first one tried.
        EXPECT_EQ(d.port.sent.size(), c.form == 16 ? 2u : 1u);
        EXPECT_EQ(d.set.BlockLengthAt(0), c.blockLength);
    }
}

// An answer the drive set cannot use is named, and no READ or WRITE goes to the drive after it.
TEST(DriveSetBlocks, UnusableCapacityAnswersAreNamedAndStopEveryTransfer) {
    // The two rows on size fail in the arithmetic. UINT64_MAX >> 10 is 2^54 - 1, and 2^54 blocks
    // of 4096 bytes are 2^66 bytes, more than 64 bits hold. With a last LBA of 2^64 - 1 the number
    // of blocks itself no longer fits.
    struct Case {
        const char* name;
        std::uint32_t blockLength;
        std::uint64_t lastLba;
        std::uint32_t residual10;   // bytes missing from the READ CAPACITY(10) answer
        std::uint32_t residual16;
        CapacityCheck check;
        std::string problem;
    } cases[] = {
        {"block length 0", 0, 0x1FFFF, 0, 0, CapacityCheck::kBadBlockLength, "block length 0 bytes, not 512 or 4096"},
        {"block length 520", 520, 0x1FFFF, 0, 0, CapacityCheck::kBadBlockLength,
         "block length 520 bytes, not 512 or 4096"},
        {"block length 1 MiB", 1u << 20, 0x1FFFF, 0, 0, CapacityCheck::kBadBlockLength,
         "block length 1048576 bytes, not 512 or 4096"},
        {"block length 520 from (16)", 520, 1ull << 33, 0, 0, CapacityCheck::kBadBlockLength,
         "block length 520 bytes, not 512 or 4096"},
        {"(10) answers 4 bytes", 512, 0x1FFFF, 4, 0, CapacityCheck::kShortAnswer, "READ CAPACITY(10) answered 4 of 8 bytes"},
        {"(10) answers nothing", 512, 0x1FFFF, 8, 0, CapacityCheck::kShortAnswer, "READ CAPACITY(10) answered 0 of 8 bytes"},
        {"(16) answers 8 bytes", 512, 1ull << 33, 0, 4, CapacityCheck::kShortAnswer,
         "READ CAPACITY(16) answered 8 of 12 bytes"},
        {"(16) below what (10) said", 512, 0, 0, 0, CapacityCheck::kBadLastLba,
         "last LBA 1000 from READ CAPACITY(16), below the 4294967295 of (10)"},
        {"bytes beyond 64 bits", 4096, UINT64_MAX >> 10, 0, 0, CapacityCheck::kBadLastLba,
         "last LBA 18014398509481983 of 4096-byte blocks is beyond any disk"},
        {"last LBA 2^64 - 1", 512, UINT64_MAX, 0, 0, CapacityCheck::kBadLastLba,
         "last LBA 18446744073709551615 of 512-byte blocks is beyond any disk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d(c.blockLength, c.lastLba, /*readCapacity=*/false);
        // A last LBA of 0 in the table marks the one row in which the two forms contradict each
        // other; that 0 is not used as a capacity.
        if (c.check == CapacityCheck::kBadLastLba && c.lastLba == 0) {
            // (10) says 0xFFFFFFFF, (16) then 1000.
            d.port.drives[0].lastLba = 0x1'0000'0000ull;
            // Request 0 is (10) and sees a drive too large for it. The drive shrinks as request 1,
            // the (16), arrives, so its answer is 1000. The lambda holds d by reference to change
            // the fake drive.
            d.port.outcome = [&d](std::size_t i) {
                if (i == 1) d.port.drives[0].lastLba = 1000;
                return Outcome{};
            };
        } else {
            const std::uint32_t r10 = c.residual10, r16 = c.residual16;
            // Request 0 gets the residual meant for (10), later ones that for (16). A residual of
            // 4 on the 12 bytes asked of (16) leaves the 8 named in the expected text.
            d.port.outcome = [r10, r16](std::size_t i) { return Outcome{Outcome::kDone, 0, 0, i == 0 ? r10 : r16}; };
        }
        std::uint8_t answer[12];
        // Goes through the raw call, which fills a caller's buffer, to show that it records the
        // verdict for the slot just as ReadDriveCapacity does; CapacityAt then only reads it back.
        d.set.ReadCapacity(0, answer, sizeof answer);
        const DriveCapacity capacity = d.set.CapacityAt(0);
        EXPECT_EQ(capacity.check, c.check);
        EXPECT_FALSE(capacity.Usable());
        EXPECT_EQ(DescribeCapacityProblem(capacity), c.problem);
        // 0 means that no block length can be used. It differs from the 512 of a slot whose
        // capacity was never read, where transfers are still allowed.
        EXPECT_EQ(d.set.BlockLengthAt(0), 0u);

        const std::size_t sent = d.port.sent.size();
        std::vector<std::uint8_t> buffer(65536);
        // Each length is a multiple of 512, and the last two also of 4096, so it is the capacity
        // that refuses them and not the length check.
        for (std::uint32_t length : {512u, 4096u, 65536u}) {
            EXPECT_EQ(d.set.WriteChunk(0, 0, buffer.data(), length), 0xFF00u + 87);
            EXPECT_EQ(d.set.WriteSectors(0, 0, buffer.data(), length), 0);
            EXPECT_EQ(d.set.ReadSectors(0, 0, buffer.data(), length), 0);
        }
        // None of the nine calls reached the port.
        EXPECT_EQ(d.port.sent.size(), sent);
    }
}

// A READ CAPACITY that fails is told apart from an answer that came: the slot's transfers stop
// until a later one succeeds.
TEST(DriveSetBlocks, AFailedReadCapacityStopsTransfersUntilOneSucceeds) {
    Drive d(4096, 0x1FFFF, /*readCapacity=*/false);
    // The port refuses each command, so no answer arrives whose content could be judged. That
    // gives kCommandFailed, not kShortAnswer.
    d.port.outcome = [](std::size_t) { return Outcome{Outcome::kRefused, 31}; };
    EXPECT_EQ(d.set.ReadDriveCapacity(0).check, CapacityCheck::kCommandFailed);
    EXPECT_EQ(DescribeCapacityProblem(d.set.CapacityAt(0)), "READ CAPACITY(10) failed");
    EXPECT_EQ(d.set.BlockLengthAt(0), 0u);
    d.port.outcome = [](std::size_t) { return Outcome{}; };
    // The same slot recovers without being opened again: the later success replaces the failed
    // result, and the block length follows it.
    EXPECT_TRUE(d.set.ReadDriveCapacity(0).Usable());
    EXPECT_EQ(d.set.BlockLengthAt(0), 4096u);
}

}  // namespace
