// The Linux port's requests in flight on the sg driver's asynchronous interface: the header each
// request writes, completions matched to their request in any order, and the whole port driven
// through a socket pair that plays the driver's part (it takes the written headers and hands back
// completions as read() returns them).

#if defined(__linux__)
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/posix/sg_drive.h"
#include "platform/os/posix/sg_io.h"
#include "platform/os/scsi_port.h"

namespace {

const std::uint8_t kWrite10[10] = {0x2A, 0, 0x00, 0x01, 0x00, 0x80, 0, 0x00, 0x80, 0};
const std::uint8_t kRead16[16] = {0x88, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x08};

os::PassThroughBlock Block(std::uint8_t direction, std::uint32_t length, void* buffer, const std::uint8_t* cdb,
                           std::uint8_t cdbLength) {
    os::PassThroughFields f;
    f.direction = direction;
    f.dataLength = length;
    f.dataAddress = os::AddressOf(buffer);
    f.cdb = cdb;
    f.cdbLength = cdbLength;
    return os::BuildPassThroughBlock(f);
}

// The header written for a request is SG_IO's, plus the request as usr_ptr and its pack id.
TEST(SgAsync, HeaderNamesItsRequest) {
    const struct {
        const char* name;
        std::uint8_t direction;
        std::uint32_t length;
        const std::uint8_t* cdb;
        std::uint8_t cdbLength;
        int dxferDirection;
        int packId;
    } cases[] = {
        {"WRITE(10), 64 KiB", os::kScsiDataOut, 65536, kWrite10, 10, SG_DXFER_TO_DEV, 1},
        {"READ(16), 4 KiB", os::kScsiDataIn, 4096, kRead16, 16, SG_DXFER_FROM_DEV, 0x7FFFFFFF},
        {"no data", os::kScsiDataIn, 0, kWrite10, 10, SG_DXFER_NONE, 7},
    };
    static std::uint8_t data[65536];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = Block(c.direction, c.length, c.length != 0 ? data : nullptr, c.cdb, c.cdbLength);
        os::posix::SgRequest request;
        request.answered = true;
        const sg_io_hdr_t h = os::posix::MakeSgAsyncHeader(block, request, c.packId);
        EXPECT_EQ(h.interface_id, 'S');
        EXPECT_EQ(h.dxfer_direction, c.dxferDirection);
        EXPECT_EQ(h.cmd_len, c.cdbLength);
        ASSERT_EQ(h.cmdp, block.sptd.cdb);
        EXPECT_EQ(std::memcmp(h.cmdp, c.cdb, c.cdbLength), 0);
        EXPECT_EQ(h.mx_sb_len, os::kSenseLength);
        EXPECT_EQ(h.sbp, block.sense);
        EXPECT_EQ(h.dxfer_len, c.length);
        EXPECT_EQ(h.dxferp, c.length != 0 ? data : nullptr);
        EXPECT_EQ(h.timeout, 2000u);
        // Never direct I/O: the device must not write into the buffer after the port gave it up.
        EXPECT_EQ(h.flags, 0u);
        EXPECT_EQ(h.iovec_count, 0);
        EXPECT_EQ(h.pack_id, c.packId);
        EXPECT_EQ(h.usr_ptr, &request);
        // The request keeps what was written, byte for byte, and where its answer goes.
        EXPECT_EQ(std::memcmp(&request.header, &h, sizeof h), 0);
        EXPECT_EQ(request.block, &block);
        EXPECT_FALSE(request.answered);
    }
}

// A completion goes to the request it names, whichever was waited for; it carries the answer
// fields only, the request's own pointers stay as written.
TEST(SgAsync, CompletionsGoToTheirRequestsInAnyOrder) {
    std::uint8_t first[1024], second[512];
    auto firstBlock = Block(os::kScsiDataIn, sizeof first, first, kRead16, 16);
    auto secondBlock = Block(os::kScsiDataOut, sizeof second, second, kWrite10, 10);
    os::posix::SgRequest a, b;
    os::posix::MakeSgAsyncHeader(firstBlock, a, 1);
    os::posix::MakeSgAsyncHeader(secondBlock, b, 2);
    const sg_io_hdr_t writtenA = a.header;

    sg_io_hdr_t completedB = b.header;
    completedB.status = 0x02;
    completedB.masked_status = 0x01;
    completedB.driver_status = 0x08;
    completedB.sb_len_wr = 18;
    completedB.resid = 512;
    completedB.duration = 41;
    for (int i = 0; i < 18; ++i) secondBlock.sense[i] = static_cast<std::uint8_t>(0x70 + i);
    sg_io_hdr_t completedA{};   // as read() returns it: every field the driver's
    completedA.interface_id = 'S';
    completedA.usr_ptr = &a;
    completedA.resid = 24;
    completedA.duration = 3;
    completedA.info = 0;

    EXPECT_EQ(os::posix::TakeCompletion(completedB), &b);
    EXPECT_TRUE(b.answered);
    EXPECT_FALSE(a.answered);
    EXPECT_EQ(os::posix::TakeCompletion(completedA), &a);
    EXPECT_TRUE(a.answered);
    EXPECT_EQ(a.header.dxferp, writtenA.dxferp);
    EXPECT_EQ(a.header.cmdp, writtenA.cmdp);
    EXPECT_EQ(a.header.sbp, writtenA.sbp);
    EXPECT_EQ(a.header.dxfer_len, writtenA.dxfer_len);
    EXPECT_EQ(a.header.duration, 3u);

    os::PendingRequest pa, pb;
    pa.transportStatus = os::posix::FinishSgIo(a.header, firstBlock);
    pb.transportStatus = os::posix::FinishSgIo(b.header, secondBlock);
    const os::RequestOutcome oa = os::OutcomeOf(0, pa, firstBlock);
    const os::RequestOutcome ob = os::OutcomeOf(0, pb, secondBlock);
    EXPECT_TRUE(oa.Delivered());
    EXPECT_EQ(oa.scsiStatus, 0x00);
    EXPECT_EQ(oa.transferred, 1000u);
    EXPECT_TRUE(ob.Delivered());
    EXPECT_EQ(ob.scsiStatus, 0x02);
    ASSERT_EQ(ob.senseLength, 18);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(ob.sense[i], 0x70 + i) << i;

    sg_io_hdr_t nobody{};
    nobody.interface_id = 'S';
    EXPECT_EQ(os::posix::TakeCompletion(nobody), nullptr);
    sg_io_hdr_t otherInterface = completedA;
    otherInterface.interface_id = 'Q';
    EXPECT_EQ(os::posix::TakeCompletion(otherInterface), nullptr);
}

// The driver's part, played through a socket pair: each write() of the drive arrives as one
// header, each completion sent back is one read() of the drive.
class SgDriver : public ::testing::Test {
protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
        m_driver = ends[1];
        drive = std::make_unique<os::posix::SgDrive>(ends[0], "");   // closes its end when destroyed
    }
    void TearDown() override {
        if (m_driver >= 0) ::close(m_driver);
    }
    sg_io_hdr_t Take() {
        sg_io_hdr_t h{};
        EXPECT_EQ(::read(m_driver, &h, sizeof h), static_cast<ssize_t>(sizeof h));
        return h;
    }
    void Complete(sg_io_hdr_t h) { EXPECT_EQ(::write(m_driver, &h, sizeof h), static_cast<ssize_t>(sizeof h)); }
    // A record for the request, and the request issued: accepted, to complete later.
    void Issue(os::PassThroughBlock& block, os::PendingRequest& request) {
        ASSERT_TRUE(os::posix::SgDrive::CreateRequest(request));
        ASSERT_EQ(drive->Issue(block, request), os::kErrorIoPending);
    }
    // The request waited for, its record released: how it went.
    os::RequestOutcome Finish(os::PendingRequest& request, os::PassThroughBlock& block) {
        const std::uint32_t error = drive->Await(request);
        const os::RequestOutcome outcome = os::OutcomeOf(error, request, block);
        os::posix::SgDrive::ReleaseRequest(request);
        return outcome;
    }

    std::unique_ptr<os::posix::SgDrive> drive;
    int m_driver = -1;
};

TEST_F(SgDriver, TwoInFlightEachGetsItsOwnAnswer) {
    std::uint8_t data[2][65536];
    os::PassThroughBlock blocks[2] = {Block(os::kScsiDataOut, 65536, data[0], kWrite10, 10),
                                      Block(os::kScsiDataIn, 65536, data[1], kRead16, 16)};
    os::PendingRequest requests[2];
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(Issue(blocks[i], requests[i]));
    sg_io_hdr_t sent[2] = {Take(), Take()};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].interface_id, 'S');
        EXPECT_EQ(sent[i].dxfer_direction, i == 0 ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV);
        EXPECT_EQ(sent[i].dxferp, data[i]);
        EXPECT_EQ(sent[i].dxfer_len, 65536u);
        EXPECT_EQ(sent[i].cmd_len, i == 0 ? 10 : 16);
        EXPECT_EQ(std::memcmp(sent[i].cmdp, i == 0 ? kWrite10 : kRead16, sent[i].cmd_len), 0);
        EXPECT_EQ(sent[i].sbp, blocks[i].sense);
        EXPECT_EQ(sent[i].timeout, 2000u);
    }
    EXPECT_NE(sent[0].usr_ptr, sent[1].usr_ptr);
    EXPECT_NE(sent[0].pack_id, sent[1].pack_id);

    // The later one completes first, with a residual; the earlier one with CHECK CONDITION.
    sg_io_hdr_t second = sent[1];
    second.resid = 4096;
    Complete(second);
    sg_io_hdr_t first = sent[0];
    first.status = 0x02;
    first.masked_status = 0x01;
    first.driver_status = 0x08;
    first.sb_len_wr = 14;
    const std::uint8_t sense[14] = {0x70, 0, 0x03, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x0C, 0x00};
    std::memcpy(blocks[0].sense, sense, sizeof sense);   // where the driver puts it
    Complete(first);

    const os::RequestOutcome o0 = Finish(requests[0], blocks[0]);
    EXPECT_EQ(o0.systemError, 0u);
    EXPECT_EQ(o0.transportStatus, 0u);
    EXPECT_EQ(o0.scsiStatus, 0x02);
    ASSERT_EQ(o0.senseLength, 14);
    EXPECT_EQ(std::memcmp(o0.sense, sense, sizeof sense), 0);

    // Its answer was read while waiting for the first: no further read is needed.
    ::close(m_driver);
    m_driver = -1;
    const os::RequestOutcome o1 = Finish(requests[1], blocks[1]);
    EXPECT_TRUE(o1.Delivered());
    EXPECT_EQ(o1.scsiStatus, 0x00);
    EXPECT_EQ(o1.transferred, 65536u - 4096u);
}

TEST_F(SgDriver, TransportFailureAndVanishedDevice) {
    std::uint8_t data[512];
    auto block = Block(os::kScsiDataIn, sizeof data, data, kRead16, 16);
    os::PendingRequest request;
    ASSERT_NO_FATAL_FAILURE(Issue(block, request));
    sg_io_hdr_t h = Take();
    h.host_status = 0x03;   // DID_TIME_OUT
    Complete(h);
    const os::RequestOutcome o = Finish(request, block);
    EXPECT_EQ(o.systemError, 0u);
    EXPECT_EQ(o.transportStatus, 0x00030000u);
    EXPECT_EQ(os::DescribeTransportStatus(o.transportStatus), "timed out");

    // A device that goes away while a request is in flight ends the wait with an error.
    ASSERT_NO_FATAL_FAILURE(Issue(block, request));
    Take();
    ::close(m_driver);
    m_driver = -1;
    EXPECT_EQ(drive->Await(request), os::kErrorDeviceNotConnected);
    os::posix::SgDrive::ReleaseRequest(request);

    // The drive then takes no further request: a completion read later could name the one given up.
    ASSERT_TRUE(os::posix::SgDrive::CreateRequest(request));
    EXPECT_EQ(drive->Issue(block, request), os::kErrorSemTimeout);
    os::posix::SgDrive::ReleaseRequest(request);
}

TEST_F(SgDriver, RefusedWriteIsTheSystemsError) {
    ::close(m_driver);
    m_driver = -1;
    std::uint8_t data[512];
    auto block = Block(os::kScsiDataOut, sizeof data, data, kWrite10, 10);
    os::PendingRequest request;
    ASSERT_TRUE(os::posix::SgDrive::CreateRequest(request));
    // Writing to a pair whose other end is gone: EPIPE (not the signal), a general failure in
    // Windows' numbering.
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(drive->Issue(block, request), os::kErrorGenFailure);
    os::posix::SgDrive::ReleaseRequest(request);
}

// Which commands take the block device node: the data transfers only, by opcode and length.
TEST(SgBlockNode, DataTransfersOnly) {
    const struct {
        std::uint8_t opcode;
        std::uint8_t length;
        bool viaBlockNode;
    } cases[] = {
        {0x28, 10, true},  {0x2A, 10, true},  {0x88, 16, true},  {0x8A, 16, true},
        {0x28, 16, false}, {0x88, 10, false}, {0x12, 6, false},  {0x25, 10, false},
        {0x9E, 16, false}, {0xFF, 10, false}, {0x00, 6, false},  {0x2A, 0, false},
    };
    for (const auto& c : cases) {
        std::uint8_t cdb[16] = {c.opcode};
        EXPECT_EQ(os::posix::GoesThroughBlockNode(cdb, c.length), c.viaBlockNode)
            << std::hex << int{c.opcode} << " length " << std::dec << int{c.length};
    }
}

// The block device of /dev/sgN as sysfs names it: one entry in its device's block folder.
TEST(SgBlockNode, FoundThroughSysfs) {
    char root[] = "/tmp/sg-sysfs-XXXXXX";
    ASSERT_NE(::mkdtemp(root), nullptr);
    const std::string sys = root;
    const auto make = [&](unsigned n, std::initializer_list<const char*> names) {
        const std::string folder = sys + "/class/scsi_generic/sg" + std::to_string(n) + "/device/block";
        std::filesystem::create_directories(folder);
        for (const char* name : names) std::filesystem::create_directory(folder + "/" + name);
    };
    make(0, {"sda"});
    make(1, {});                 // a device without a block device (a bridge's own LUN, say)
    make(2, {"sdb", "sdc"});     // not one disk
    make(3, {"sdaa"});
    EXPECT_EQ(os::posix::BlockNodeOf(sys, 0), "/dev/sda");
    EXPECT_EQ(os::posix::BlockNodeOf(sys, 1), "");
    EXPECT_EQ(os::posix::BlockNodeOf(sys, 2), "");
    EXPECT_EQ(os::posix::BlockNodeOf(sys, 3), "/dev/sdaa");
    EXPECT_EQ(os::posix::BlockNodeOf(sys, 4), "");   // no such sg device
    std::filesystem::remove_all(sys);
}

// SG_IO on the block device node, played by a stand-in that holds each call until the test lets
// it return, notes the header and the data it was given, and answers a READ with bytes of its own
// (0xA0 + the call's number) and each call with sense bytes 0x70, 0x71, ...
struct BlockNodeStandIn {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<sg_io_hdr_t> calls;                 // in the order made
    std::vector<std::vector<std::uint8_t>> data;    // what each call's buffer held when made
    int released = 0;                               // calls allowed to return
    int error = 0;                                  // errno value the calls fail with
    std::uint32_t resid = 0;
    std::uint8_t status = 0;                        // SCSI status of the answers

    static BlockNodeStandIn* current;
    static int Call(int fd, sg_io_hdr_t& header) {
        BlockNodeStandIn& self = *current;
        std::unique_lock<std::mutex> hold(self.lock);
        EXPECT_GE(fd, 0);
        self.calls.push_back(header);
        const auto* bytes = static_cast<const std::uint8_t*>(header.dxferp);
        self.data.emplace_back(bytes, bytes + header.dxfer_len);
        self.changed.notify_all();
        const int index = static_cast<int>(self.calls.size());
        self.changed.wait(hold, [&] { return self.released >= index; });
        if (self.error != 0) return self.error;
        // Writes into the buffer it was given, as the device does, even for a call given up.
        if (header.dxfer_direction == SG_DXFER_FROM_DEV)
            std::memset(header.dxferp, 0xA0 + index, header.dxfer_len - self.resid);
        for (int i = 0; i < 8; ++i) header.sbp[i] = static_cast<unsigned char>(0x70 + i);
        header.sb_len_wr = 8;
        header.status = self.status;
        header.resid = static_cast<int>(self.resid);
        header.duration = 5;
        return 0;
    }
    void WaitForCalls(std::size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return calls.size() >= n; });
    }
    std::size_t Calls() {
        std::lock_guard<std::mutex> hold(lock);
        return calls.size();
    }
    void Release(int n) {
        std::lock_guard<std::mutex> hold(lock);
        released += n;
        changed.notify_all();
    }
};
BlockNodeStandIn* BlockNodeStandIn::current = nullptr;

class SgDriveWithBlockNode : public SgDriver {
protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
        m_driver = ends[1];
        BlockNodeStandIn::current = &standIn;
        // Any node that opens for reading and writing stands for the block device's.
        drive = std::make_unique<os::posix::SgDrive>(ends[0], BlockNode(), &BlockNodeStandIn::Call);
    }
    virtual std::string BlockNode() const { return "/dev/null"; }
    BlockNodeStandIn standIn;
};

// Two WRITEs in flight: both accepted at once, carried out one after the other in the order
// issued, each with its own answer; the caller was free meanwhile.
TEST_F(SgDriveWithBlockNode, DataTransfersInOrderWhileTheCallerGoesOn) {
    std::uint8_t data[2][4096];
    for (int i = 0; i < 4096; ++i) {
        data[0][i] = static_cast<std::uint8_t>(i * 7);
        data[1][i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    const std::uint8_t second[10] = {0x2A, 0, 0x00, 0x01, 0x00, 0x88, 0, 0x00, 0x08, 0};
    os::PassThroughBlock blocks[2] = {Block(os::kScsiDataOut, 4096, data[0], kWrite10, 10),
                                      Block(os::kScsiDataOut, 4096, data[1], second, 10)};
    os::PendingRequest requests[2];
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(Issue(blocks[i], requests[i]));
    standIn.WaitForCalls(1);
    EXPECT_EQ(standIn.Calls(), 1u);   // the second waits behind the first
    standIn.resid = 512;
    standIn.Release(2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const os::RequestOutcome o = Finish(requests[i], blocks[i]);
        EXPECT_TRUE(o.Delivered());
        EXPECT_EQ(o.scsiStatus, 0x00);
        EXPECT_EQ(o.transferred, 4096u - 512u);
    }
    ASSERT_EQ(standIn.calls.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const sg_io_hdr_t& h = standIn.calls[i];
        EXPECT_EQ(h.interface_id, 'S');
        EXPECT_EQ(h.dxfer_direction, SG_DXFER_TO_DEV);
        EXPECT_EQ(h.dxferp, data[i]);
        EXPECT_EQ(h.dxfer_len, 4096u);
        EXPECT_EQ(h.cmd_len, 10);
        EXPECT_EQ(std::memcmp(h.cmdp, i == 0 ? kWrite10 : second, 10), 0);
        EXPECT_EQ(h.timeout, 2000u);
        ASSERT_EQ(standIn.data[i].size(), 4096u);
        EXPECT_EQ(std::memcmp(standIn.data[i].data(), data[i], 4096), 0);
    }
    // Nothing of it went to sg.
    pollfd ready{m_driver, POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
}

// A READ's data and sense in the caller's buffers: the bytes moved, the rest of the buffer as it
// was (here with CHECK CONDITION, a recovered error, say).
TEST_F(SgDriveWithBlockNode, ReadDataReachesTheCallersBuffer) {
    std::uint8_t data[4096];
    std::memset(data, 0x55, sizeof data);
    auto block = Block(os::kScsiDataIn, sizeof data, data, kRead16, 16);
    os::PendingRequest request;
    standIn.resid = 1024;
    standIn.status = 0x02;
    standIn.Release(1);
    ASSERT_NO_FATAL_FAILURE(Issue(block, request));
    const os::RequestOutcome o = Finish(request, block);
    EXPECT_TRUE(o.Delivered());
    EXPECT_EQ(o.scsiStatus, 0x02);
    ASSERT_EQ(o.senseLength, 8);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(o.sense[k], 0x70 + k);
    EXPECT_EQ(o.transferred, 3072u);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(data[i], i < 3072 ? 0xA1 : 0x55) << i;
}

// A call that took longer than the command's time-out and the margin fails as timed out, whatever
// it brought back; the one queued behind it is never sent and fails alike, and the drive takes no
// further command.
TEST_F(SgDriveWithBlockNode, CallPastItsTimeOutCountsAsTimedOut) {
    std::uint8_t data[2][512];
    os::PassThroughBlock blocks[2] = {Block(os::kScsiDataIn, 512, data[0], kRead16, 16),
                                      Block(os::kScsiDataIn, 512, data[1], kRead16, 16)};
    os::PendingRequest requests[2];
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(Issue(blocks[i], requests[i]));
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2000 + os::posix::kBlockNodeMarginMs + 200));
        standIn.Release(2);
    });
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const os::RequestOutcome o = Finish(requests[i], blocks[i]);
        EXPECT_EQ(o.systemError, 0u);
        EXPECT_EQ(os::DescribeTransportStatus(o.transportStatus), "timed out");
    }
    device.join();
    EXPECT_EQ(standIn.Calls(), 1u);
    std::uint8_t more[512];
    auto another = Block(os::kScsiDataIn, 512, more, kRead16, 16);
    os::PendingRequest late;
    ASSERT_TRUE(os::posix::SgDrive::CreateRequest(late));
    EXPECT_EQ(drive->Issue(another, late), os::kErrorSemTimeout);
    os::posix::SgDrive::ReleaseRequest(late);
}

// Everything that is not a data transfer goes to sg, beside a drive's block device node.
TEST_F(SgDriveWithBlockNode, OtherCommandsGoToSg) {
    const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 96, 0};
    std::uint8_t data[96];
    auto block = Block(os::kScsiDataIn, sizeof data, data, inquiry, 6);
    os::PendingRequest request;
    ASSERT_NO_FATAL_FAILURE(Issue(block, request));
    sg_io_hdr_t h = Take();
    EXPECT_EQ(h.cmd_len, 6);
    EXPECT_EQ(std::memcmp(h.cmdp, inquiry, 6), 0);
    h.resid = 60;
    Complete(h);
    const os::RequestOutcome o = Finish(request, block);
    EXPECT_TRUE(o.Delivered());
    EXPECT_EQ(o.transferred, 36u);
    EXPECT_EQ(standIn.Calls(), 0u);
}

// A block device node that does not open for reading and writing (absent, or a write-protected
// disk's) leaves the data transfers to sg as well.
class SgDriveWithClosedBlockNode : public SgDriveWithBlockNode {
    std::string BlockNode() const override { return "/nonexistent/sdz"; }
};

TEST_F(SgDriveWithClosedBlockNode, DataTransfersGoToSg) {
    std::uint8_t data[512];
    auto block = Block(os::kScsiDataOut, sizeof data, data, kWrite10, 10);
    os::PendingRequest request;
    ASSERT_NO_FATAL_FAILURE(Issue(block, request));
    sg_io_hdr_t h = Take();
    EXPECT_EQ(std::memcmp(h.cmdp, kWrite10, 10), 0);
    EXPECT_EQ(h.dxferp, data);
    Complete(h);
    EXPECT_TRUE(Finish(request, block).Delivered());
    EXPECT_EQ(standIn.Calls(), 0u);
}

// A call the block layer refuses is the system's error for that request, in Windows' numbering.
TEST_F(SgDriveWithBlockNode, RefusedCallIsTheSystemsError) {
    std::uint8_t data[512];
    auto block = Block(os::kScsiDataIn, sizeof data, data, kRead16, 16);
    os::PendingRequest request;
    standIn.error = EPERM;
    standIn.Release(1);
    ASSERT_NO_FATAL_FAILURE(Issue(block, request));
    EXPECT_EQ(drive->Await(request), os::kErrorAccessDenied);
    os::posix::SgDrive::ReleaseRequest(request);
}

// A drive closed with requests still with the worker waits for their calls to return first.
TEST_F(SgDriveWithBlockNode, ClosingWaitsForTheCallsInFlight) {
    std::uint8_t data[2][512];
    os::PassThroughBlock blocks[2] = {Block(os::kScsiDataIn, 512, data[0], kRead16, 16),
                                      Block(os::kScsiDataIn, 512, data[1], kRead16, 16)};
    os::PendingRequest requests[2];
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(Issue(blocks[i], requests[i]));
    standIn.WaitForCalls(1);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        standIn.Release(2);
    });
    drive.reset();
    EXPECT_EQ(standIn.Calls(), 2u);
    release.join();
    for (auto& r : requests) os::posix::SgDrive::ReleaseRequest(r);
}

}  // namespace
#endif
