// The Linux SG_IO request made from a pass-through block, and the outcome written back.

#if defined(__linux__)
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "platform/os/posix/sg_io.h"

namespace {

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
    EXPECT_EQ(h.timeout, 2000u);
    EXPECT_EQ(h.iovec_count, 0);
    EXPECT_EQ(h.flags, 0u);

    auto in = Block(os::kScsiDataIn, sizeof data, data);
    EXPECT_EQ(os::posix::MakeSgIoHeader(in).dxfer_direction, SG_DXFER_FROM_DEV);
    auto none = Block(os::kScsiDataIn, 0, nullptr);
    EXPECT_EQ(os::posix::MakeSgIoHeader(none).dxfer_direction, SG_DXFER_NONE);
}

TEST(SgIo, OutcomeIsWrittenBackOrReportedAsAnError) {
    std::uint8_t data[1024];
    auto block = Block(os::kScsiDataIn, sizeof data, data);
    sg_io_hdr_t h = os::posix::MakeSgIoHeader(block);
    h.status = 0x02;     // CHECK CONDITION: reported, not an error of the call
    h.driver_status = 0x08;
    h.sb_len_wr = 18;
    h.resid = 512;
    EXPECT_EQ(os::posix::FinishSgIo(h, block), 0u);
    EXPECT_EQ(block.sptd.scsiStatus, 0x02);
    EXPECT_EQ(block.sptd.senseInfoLength, 18);
    EXPECT_EQ(block.sptd.dataTransferLength, 512u);

    h.host_status = 0x01;   // no connection: the request never reached the device
    EXPECT_EQ(os::posix::FinishSgIo(h, block), static_cast<std::uint32_t>(EIO));
    h.host_status = 0;
    h.driver_status = 0x06;   // timeout
    EXPECT_EQ(os::posix::FinishSgIo(h, block), static_cast<std::uint32_t>(EIO));
}

}  // namespace
#endif
