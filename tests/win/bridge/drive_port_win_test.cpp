// The Windows physical-drive port on a driver that behaves as Windows documents: an adapter with
// an alignment mask and a maximum transfer, and requests that complete late, only when cancelled,
// or never. The drive set above it is the programs' own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "bridge/drive_set.h"
#include "fake_drive_io.h"
#include "platform/os/win32/drive_io.h"

namespace {

using fake_drive_io::Adapter;
using fake_drive_io::Completion;
using fake_drive_io::FakeDriveIo;
using fake_drive_io::Handed;

constexpr os::win32::RequestTimeLimits kShortLimits{100, 100};

std::uint32_t SystemError(DWORD error) { return kScsiSystemErrorBase + error; }

// Whether [address, address + length) overlaps the memory of `buffer`.
bool Within(const void* address, const std::vector<std::uint8_t>& buffer) {
    const auto* p = static_cast<const std::uint8_t*>(address);
    return p >= buffer.data() && p < buffer.data() + buffer.size();
}

class DrivePort : public ::testing::Test {
protected:
    // Drives 0 .. count-1 behind `adapter`, searched by a drive set on the port.
    void Attach(int count, Adapter adapter = {}) {
        for (int i = 0; i < count; ++i) io.drives[i] = adapter;
        port = os::win32::MakeDrivePort(io, kShortLimits);
        set = std::make_unique<CBridgeDriveSet>(*port);
        set->SetIdentify("b719");
        ASSERT_EQ(set->Search(), count);
    }

    FakeDriveIo io;
    std::unique_ptr<os::ScsiPort> port;
    std::unique_ptr<CBridgeDriveSet> set;
};

// ---------------------------------------------------------------------------------------------
// The adapter's limits.

struct LimitsCase {
    const char* name;
    Adapter adapter;
    os::TransferLimits expected;
};

void PrintTo(const LimitsCase& c, std::ostream* os) { *os << c.name; }

class DrivePortLimits : public DrivePort, public ::testing::WithParamInterface<LimitsCase> {};

TEST_P(DrivePortLimits, AreAskedOnceADriveAndReported) {
    Attach(1, GetParam().adapter);
    EXPECT_EQ(io.queries, 1);
    const os::TransferLimits limits = port->LimitsOf(set->handles[0]);
    EXPECT_EQ(limits.maximumTransfer, GetParam().expected.maximumTransfer);
    EXPECT_EQ(limits.alignmentMask, GetParam().expected.alignmentMask);

    std::uint8_t tag[5];
    ASSERT_EQ(set->ReadTag(0, tag, sizeof tag), 1);
    EXPECT_EQ(io.queries, 1);   // not again for every request
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, DrivePortLimits,
    ::testing::Values(
        LimitsCase{"UsbBridge", {true, 65536, 17, 3}, {65536, 3}},
        // A buffer of the port's own starts on a page: so many pages carry so many bytes.
        LimitsCase{"FewerPagesThanTheLength", {true, 1u << 20, 33, 7}, {33 * 4096, 7}},
        LimitsCase{"PagesNotReported", {true, 131072, 0, 1}, {131072, 1}},
        LimitsCase{"LengthNotReported", {true, 0, 0, 0}, {65536, 0}},
        // Wine answers no adapter query: what every port has carried.
        LimitsCase{"NoAnswer", {false, 0, 0, 0}, {65536, 0}}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------
// Alignment and length.

// Read Tag's 5 bytes and READ CAPACITY's 12 go to callers' arrays at any address; the driver is
// given aligned memory of the port's own and the answer lands where the caller asked.
TEST_F(DrivePort, SmallAnswersReachBuffersAtOddAddresses) {
    Attach(1);
    std::vector<std::uint8_t> buffer(64, 0xCC);
    std::uint8_t* odd = buffer.data() + 1;

    ASSERT_EQ(set->ReadTag(0, odd, 5), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(odd, odd + 5), (std::vector<std::uint8_t>{0x80, 0x00, 0x00, 0x00, 0x01}));

    ASSERT_EQ(set->ReadCapacity(0, odd + 6, 12), 0x25u);
    EXPECT_EQ(std::vector<std::uint8_t>(odd + 6, odd + 14),
              (std::vector<std::uint8_t>{0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00}));

    for (const Handed& h : io.handed) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h.data) & 3u, 0u);
        EXPECT_FALSE(Within(h.data, buffer));
    }
}

// Only the bytes the device moved are copied back: the rest of the caller's buffer stays as it was,
// as when the device wrote the caller's buffer itself.
TEST_F(DrivePort, AShortAnswerLeavesTheRestOfTheBufferAlone) {
    Attach(1);
    io.inquiryLength = 40;
    std::vector<std::uint8_t> answer(97, 0xCC);
    ScsiRequest inquiry{};
    inquiry.direction = os::kScsiDataIn;
    inquiry.dataLength = 96;
    inquiry.dataBuffer = answer.data() + 1;
    inquiry.cdbLength = 6;
    inquiry.cdb[0] = 0x12;
    inquiry.cdb[4] = 96;
    ASSERT_EQ(set->SendCommand(set->handles[0], inquiry), kScsiCarriedOut);
    EXPECT_EQ(set->LastOutcome().transferred, 40u);
    EXPECT_EQ(std::string(answer.begin() + 37, answer.begin() + 41), "b719");
    EXPECT_TRUE(std::all_of(answer.begin() + 41, answer.end(), [](std::uint8_t b) { return b == 0xCC; }));
    EXPECT_EQ(answer[0], 0xCC);
}

TEST_F(DrivePort, WholeChunksFromOddAddressesArriveIntact) {
    Attach(1);
    std::vector<std::uint8_t> out(65536 + 1);
    std::iota(out.begin(), out.end(), std::uint8_t{7});
    ASSERT_EQ(set->WriteChunk(0, 1000, out.data() + 1, 65536), kScsiCarriedOut);
    EXPECT_TRUE(std::equal(out.begin() + 1, out.end(), io.written[0].begin(), io.written[0].end()));

    std::vector<std::uint8_t> back(65536 + 3, 0);
    ASSERT_EQ(set->ReadChunk(0, 1000, back.data() + 3, 65536), kScsiCarriedOut);
    EXPECT_TRUE(std::equal(out.begin() + 1, out.end(), back.begin() + 3));
}

// A request longer than the adapter carries is refused by the port before it reaches the driver,
// with an error of its own: splitting is for the caller, who reads the limit from LimitsOf.
TEST_F(DrivePort, ARequestBeyondTheMaximumIsRefusedUnsent) {
    Attach(1, {true, 32768, 9, 3});
    std::vector<std::uint8_t> buffer(65536);
    const std::size_t before = io.handed.size();
    EXPECT_EQ(set->ReadChunk(0, 0, buffer.data(), 65536), SystemError(ERROR_BAD_LENGTH));
    EXPECT_EQ(set->LastOutcome().systemError, os::kErrorBadLength);
    EXPECT_EQ(io.handed.size(), before);
    EXPECT_EQ(set->ReadChunk(0, 0, buffer.data(), 32768), kScsiCarriedOut);
    EXPECT_EQ(io.handed.size(), before + 1);
}

// ---------------------------------------------------------------------------------------------
// Requests that end late or never.

TEST_F(DrivePort, ARequestThatCompletesLaterIsCarriedOut) {
    Attach(1);
    io.completion = Completion::kLater;
    std::vector<std::uint8_t> buffer(512 + 1);
    EXPECT_EQ(set->ReadChunk(0, 0, buffer.data() + 1, 512), kScsiCarriedOut);
    EXPECT_EQ(buffer[1], 0x5A);
    EXPECT_EQ(io.cancels, 0);
}

// The port's own wait ends, the request is cancelled and ends: it failed for want of an answer,
// and the drive stays in use.
TEST_F(DrivePort, ARequestEndedByCancellingFailsAsTimedOut) {
    Attach(1);
    io.completion = Completion::kOnlyCancelled;
    std::vector<std::uint8_t> buffer(512, 0xCC);
    EXPECT_EQ(set->ReadChunk(0, 0, buffer.data(), 512), SystemError(ERROR_SEM_TIMEOUT));
    EXPECT_EQ(io.cancels, 1);
    EXPECT_TRUE(io.closed.empty());
    EXPECT_TRUE(os::win32::AbandonedRequests(*port).empty());

    io.completion = Completion::kAtOnce;
    EXPECT_EQ(set->ReadChunk(0, 0, buffer.data(), 512), kScsiCarriedOut);
}

// A driver that completes neither in time nor after cancelling keeps what it was handed for good;
// none of it is the caller's, none of it is used again, the drive is closed and left out until
// the next search.
TEST_F(DrivePort, ARequestThatNeverCompletesIsAbandonedWithItsDrive) {
    Attach(2);
    io.completion = Completion::kNever;
    std::vector<std::uint8_t> stuck(65536, 0xCC);
    EXPECT_EQ(set->WriteChunk(0, 0, stuck.data(), 65536), SystemError(ERROR_SEM_TIMEOUT));
    EXPECT_EQ(set->LastOutcome().systemError, os::kErrorSemTimeout);
    EXPECT_EQ(io.cancels, 1);
    EXPECT_EQ(io.closed, std::vector<int>{0});

    const Handed abandoned = io.handed.back();
    const std::vector<os::win32::AbandonedMemory> left = os::win32::AbandonedRequests(*port);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].overlapped, abandoned.overlapped);
    EXPECT_EQ(left[0].block, abandoned.block);
    EXPECT_EQ(left[0].data, abandoned.data);
    EXPECT_FALSE(Within(abandoned.data, stuck));

    // The drive is left out: its requests fail at once, without reaching the driver.
    io.completion = Completion::kAtOnce;
    const std::size_t handedBefore = io.handed.size();
    std::uint8_t tag[5];
    EXPECT_EQ(set->ReadTag(0, tag, sizeof tag), 0);
    EXPECT_EQ(set->LastOutcome().systemError, os::kErrorSemTimeout);
    EXPECT_EQ(io.handed.size(), handedBefore);

    // The other drive goes on, never with the abandoned memory.
    std::vector<std::vector<std::uint8_t>> reads;
    for (int i = 0; i < 4; ++i) {
        reads.emplace_back(65536);
        ASSERT_EQ(set->ReadChunk(1, 0, reads.back().data(), 65536), kScsiCarriedOut);
    }
    for (std::size_t i = handedBefore; i < io.handed.size(); ++i) {
        EXPECT_NE(io.handed[i].overlapped, abandoned.overlapped);
        EXPECT_NE(io.handed[i].block, abandoned.block);
        EXPECT_NE(io.handed[i].data, abandoned.data);
    }
    // The driver writing it all at last touches nothing of anyone's.
    io.CompleteLate(abandoned);
    for (const auto& read : reads)
        EXPECT_TRUE(std::all_of(read.begin(), read.end(), [](std::uint8_t b) { return b == 0x5A; }));
    EXPECT_TRUE(std::all_of(stuck.begin(), stuck.end(), [](std::uint8_t b) { return b == 0xCC; }));

    // The next search opens the drive afresh.
    set->CloseAll();
    EXPECT_EQ(io.closed, (std::vector<int>{0, 1}));
    ASSERT_EQ(set->Search(), 2);
    EXPECT_EQ(set->ReadTag(0, tag, sizeof tag), 1);
}

}  // namespace

namespace {

// Two commands in flight at once, as the disk test keeps them: the second is handed to the driver
// before the first is waited for, each in a record of its own, and each one's answer reaches its
// own caller's buffer whichever is waited for first.
TEST_F(DrivePort, TwoCommandsInFlightEachWithItsOwnRecordAndAnswer) {
    for (const bool firstFirst : {true, false}) {
        SCOPED_TRACE(firstFirst ? "waited for in order" : "the second waited for first");
        io = FakeDriveIo{};
        Attach(1);
        io.completion = Completion::kLater;
        io.handed.clear();
        std::vector<std::uint8_t> out(65536, 0x11), in(65536, 0x00);
        CChunkCommand writing, reading;
        set->StartChunk(0, TransferKind::kWrite, 64, out.data(), 65536, writing);
        set->StartChunk(0, TransferKind::kRead, 64, in.data(), 65536, reading);
        EXPECT_FALSE(writing.Answered());
        EXPECT_FALSE(reading.Answered());
        ASSERT_EQ(io.handed.size(), 2u);
        EXPECT_NE(io.handed[0].overlapped, io.handed[1].overlapped);
        EXPECT_NE(io.handed[0].block, io.handed[1].block);
        EXPECT_NE(io.handed[0].data, io.handed[1].data);
        EXPECT_FALSE(Within(io.handed[1].data, in));
        EXPECT_EQ(io.handed[0].copy.sptd.cdb[0], 0x2A);
        EXPECT_EQ(io.handed[1].copy.sptd.cdb[0], 0x28);

        os::RequestOutcome first, second;
        if (firstFirst) {
            EXPECT_EQ(set->FinishChunk(writing, &first), kScsiCarriedOut);
            EXPECT_EQ(set->FinishChunk(reading, &second), kScsiCarriedOut);
        } else {
            EXPECT_EQ(set->FinishChunk(reading, &second), kScsiCarriedOut);
            EXPECT_EQ(set->FinishChunk(writing, &first), kScsiCarriedOut);
        }
        EXPECT_FALSE(writing.Pending());
        EXPECT_FALSE(reading.Pending());
        EXPECT_EQ(first.transferred, 65536u);
        EXPECT_EQ(second.transferred, 65536u);
        EXPECT_EQ(in, out);
        EXPECT_EQ(io.cancels, 0);
        set.reset();
        port.reset();
    }
}

}  // namespace
