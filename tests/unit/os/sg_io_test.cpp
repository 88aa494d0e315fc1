// The Linux SG_IO request made from a pass-through block, and the outcome written back.

#if defined(__linux__)
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "platform/os/posix/sg_io.h"
#include "platform/os/scsi_port.h"

namespace {

// The CDB is a WRITE(10) for 2 blocks at address 0x1000, which matches the 1024-byte buffers below
// at 512 bytes a block. The tests that read data reuse it, because nothing is sent to a device and
// only the direction and length fields matter here.
os::PassThroughBlock Block(std::uint8_t direction, std::uint32_t length, void* buffer) {
    static const std::uint8_t cdb[10] = {0x2A, 0, 0, 0, 0x10, 0, 0, 0, 2, 0};
    os::PassThroughFields f;
    f.direction = direction;
    f.dataLength = length;
    f.dataAddress = os::AddressOf(buffer);
    f.cdb = cdb;
    f.cdbLength = 10;
    return os::BuildPassThroughBlock(f);
}

TEST(SgIo, RequestCarriesTheBlocksFields) {
    std::uint8_t data[1024];
    auto block = Block(os::kScsiDataOut, sizeof data, data);
    // The header points into the block instead of holding copies: cmdp and sbp must equal the
    // addresses of the block's own CDB and sense buffer. The block therefore has to stay in place
    // for as long as the header is used.
    const sg_io_hdr_t h = os::posix::MakeSgIoHeader(block);
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.dxfer_direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(h.cmd_len, 10);
    EXPECT_EQ(h.cmdp, block.sptd.cdb);
    EXPECT_EQ(h.cmdp[0], 0x2A);
    EXPECT_EQ(h.mx_sb_len, 24);
    EXPECT_EQ(h.sbp, block.sense);
    EXPECT_EQ(h.dxfer_len, sizeof data);
    EXPECT_EQ(h.dxferp, data);
    // Block sets no timeout, so this is the default of the code under test. SG_IO counts in
    // milliseconds, which makes it two seconds.
    EXPECT_EQ(h.timeout, 2000u);
    EXPECT_EQ(h.iovec_count, 0);
    EXPECT_EQ(h.flags, unsigned{SG_FLAG_DIRECT_IO});

    auto in = Block(os::kScsiDataIn, sizeof data, data);
    EXPECT_EQ(os::posix::MakeSgIoHeader(in).dxfer_direction, SG_DXFER_FROM_DEV);
    // A length of zero outweighs the direction: the block still says data in, yet the request must
    // announce no transfer.
    auto none = Block(os::kScsiDataIn, 0, nullptr);
    EXPECT_EQ(os::posix::MakeSgIoHeader(none).dxfer_direction, SG_DXFER_NONE);
}

// What SG_IO reports, layer by layer, as the outcome the drive set reads: the device's status with
// its sense and the bytes moved when the request got through; the host adapter's and the driver's
// status, apart from the SCSI status, when it did not.
TEST(SgIo, OutcomeKeepsTransportStatusAndSenseApart) {
    // The fields down to senseWritten are what the kernel would fill in, the last three what must
    // come out. The transport value holds the host status in its upper 16 bits and the driver
    // status in the lower: 0x07 and 0x08 give 0x00070008. Driver status 0x08 alone, which only
    // says that sense is present, counts as delivered. The masked status is the SCSI status
    // shifted right by one, so 0x01 stands for 0x02.
    struct Case {
        const char* name;
        unsigned char status, maskedStatus;
        unsigned short hostStatus, driverStatus;
        int resid;
        unsigned char senseWritten;
        std::uint32_t transport;
        std::uint8_t scsiStatus;
        std::uint32_t transferred;
    } cases[] = {
        {"GOOD", 0x00, 0x00, 0, 0, 0, 0, 0, 0x00, 1024},
        {"GOOD, short", 0x00, 0x00, 0, 0, 512, 0, 0, 0x00, 512},
        {"CHECK CONDITION with sense", 0x02, 0x01, 0, 0x08, 1024, 18, 0, 0x02, 0},
        {"status only in masked_status", 0x00, 0x01, 0, 0x08, 1024, 18, 0, 0x02, 0},
        {"BUSY", 0x08, 0x04, 0, 0, 1024, 0, 0, 0x08, 0},
        {"no connection (host)", 0x00, 0x00, 0x01, 0, 1024, 0, 0x00010000, 0, 0},
        {"host error with sense from the driver", 0x02, 0x01, 0x07, 0x08, 1024, 18, 0x00070008, 0, 0},
        {"driver timeout", 0x00, 0x00, 0, 0x06, 1024, 0, 0x00000006, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t data[1024];
        auto block = Block(os::kScsiDataIn, sizeof data, data);
        sg_io_hdr_t h = os::posix::MakeSgIoHeader(block);
        h.status = c.status;
        h.masked_status = c.maskedStatus;
        h.host_status = c.hostStatus;
        h.driver_status = c.driverStatus;
        // The residue counts bytes not moved: 512 left of 1024 gives 512 transferred.
        h.resid = c.resid;
        h.sb_len_wr = c.senseWritten;
        for (int i = 0; i < c.senseWritten; ++i) block.sense[i] = static_cast<std::uint8_t>(0x70 + i);

        os::PendingRequest request;
        // FinishSgIo has to run before OutcomeOf, which takes the returned transport status
        // together with the block.
        request.transportStatus = os::posix::FinishSgIo(h, block);
        const os::RequestOutcome o = os::OutcomeOf(0, request, block);
        EXPECT_EQ(o.transportStatus, c.transport);
        EXPECT_EQ(o.Delivered(), c.transport == 0);
        EXPECT_EQ(o.scsiStatus, c.scsiStatus);
        EXPECT_EQ(o.transferred, c.transferred);
        // Sense counts only for a delivered request with a nonzero status. The host error row has
        // 18 bytes written and must still report none.
        const std::uint8_t senseKept = c.transport == 0 && c.scsiStatus != 0 ? c.senseWritten : 0;
        EXPECT_EQ(o.senseLength, senseKept);
        for (int i = 0; i < o.senseLength; ++i) EXPECT_EQ(o.sense[i], 0x70 + i) << i;
    }
}

// The ports report Windows' numbers everywhere: a caller tells a missing drive from a refused one
// the same way on both systems.
TEST(SgIo, SystemErrorsInWindowsNumbering) {
    const struct {
        int error;
        std::uint32_t reported;
    } cases[] = {
        {ENOENT, os::kErrorFileNotFound}, {ENODEV, os::kErrorFileNotFound}, {ENXIO, os::kErrorFileNotFound},
        {EACCES, os::kErrorAccessDenied}, {EPERM, os::kErrorAccessDenied},  {EROFS, os::kErrorAccessDenied},
        {EBUSY, os::kErrorSharingViolation}, {EINVAL, os::kErrorInvalidParameter}, {EBADF, os::kErrorInvalidHandle},
        {EIO, os::kErrorIoDevice},        {ENOMEM, os::kErrorGenFailure},   {EFAULT, os::kErrorGenFailure},
    };
    // The errno is printed on failure because several of them share one Windows number.
    for (const auto& c : cases) EXPECT_EQ(os::posix::SystemErrorOf(c.error), c.reported) << c.error;
}

// Either half can mean a timeout, 3 as host status or 6 as driver status, and both give the same
// words. A pair without words of its own is shown as two hex numbers.
TEST(SgIo, TransportFailuresInWords) {
    EXPECT_EQ(os::DescribeTransportStatus(0x00030000), "timed out");   // DID_TIME_OUT
    EXPECT_EQ(os::DescribeTransportStatus(0x00000006), "timed out");   // DRIVER_TIMEOUT
    EXPECT_EQ(os::DescribeTransportStatus(0x00010000), "no connection");
    EXPECT_EQ(os::DescribeTransportStatus(0x00070028), "host status 0x07, driver status 0x28");
}

}  // namespace
#endif
