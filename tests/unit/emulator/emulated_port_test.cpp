// The emulated drives behind the physical-drive port, and the choice the port makes each time a
// drive is opened.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "emulator/emulated_port.h"
#include "emulator/testing/temp_root.h"
#include "platform/os/scsi_port.h"

namespace {

using emu::testing::TempRoot;

// Runs one request on a drive the way the drive set does, with no pending stage to wait for.
std::uint32_t RunRequest(os::ScsiPort& port, os::DeviceHandle drive, os::PassThroughBlock& block) {
    os::PendingRequest request;
    EXPECT_TRUE(port.CreateRequestEvent(request));
    std::uint32_t error = port.IssuePassThrough(drive, block, request);
    if (error == os::kErrorIoPending) error = port.AwaitRequest(drive, request);
    port.ReleaseRequestEvent(request);
    return error;
}

os::PassThroughBlock Inquiry(std::uint8_t* answer, std::uint8_t evpd = 0) {
    const std::uint8_t cdb[6] = {0x12, evpd, 0, 0, 40, 0};
    os::PassThroughFields f;
    f.dataLength = 40;
    f.dataAddress = os::AddressOf(answer);
    f.cdb = cdb;
    f.cdbLength = 6;
    return os::BuildPassThroughBlock(f);
}

TEST(EmulatedScsiPort, DrivesAreTheAttachedEnclosuresInNameOrder) {
    TempRoot root;
    root.CreateEnclosure("b", {.identify = "bbbb"});
    root.CreateEnclosure("a", {.identify = "aaaa"});
    root.CreateEnclosure("c", {.identify = "cccc", .attached = false});
    os::ScsiPort& port = os::PhysicalDrivePort();
    const char* expected[] = {"aaaa", "bbbb"};
    for (unsigned n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const os::DeviceHandle drive = port.OpenDrive(n);
        ASSERT_TRUE(os::IsOpenDeviceHandle(drive));
        std::uint8_t answer[40] = {};
        auto block = Inquiry(answer);
        EXPECT_EQ(RunRequest(port, drive, block), 0u);
        EXPECT_EQ(std::memcmp(answer + 36, expected[n], 4), 0);
        EXPECT_EQ(block.sptd.scsiStatus, 0);
        port.CloseDrive(drive);
    }
    EXPECT_FALSE(os::IsOpenDeviceHandle(port.OpenDrive(2)));
}

// The system's use of a drive, as the port tells it before a command overwrites the drive: the
// enclosure's "mounted" setting, read afresh each time.
TEST(EmulatedScsiPort, ADriveIsInUseWhileItsEnclosureSaysMounted) {
    TempRoot root;
    root.CreateEnclosure("a", {.mounted = true});
    root.CreateEnclosure("b");
    os::ScsiPort& port = os::PhysicalDrivePort();
    os::DriveUseCheck check = port.CheckDriveUse(0);
    EXPECT_EQ(check.use, os::DriveUse::kInUse);
    EXPECT_EQ(check.why, "its disk holds a mounted file system (the enclosure's setting mounted = yes)");
    EXPECT_EQ(port.CheckDriveUse(1).use, os::DriveUse::kFree);
    EXPECT_EQ(port.CheckDriveUse(2).use, os::DriveUse::kFree);   // no such drive: nothing to refuse

    emu::Enclosure a = root.Load("a");
    a.settings().mounted = false;
    ASSERT_TRUE(a.Save());
    check = port.CheckDriveUse(0);
    EXPECT_EQ(check.use, os::DriveUse::kFree);
    EXPECT_EQ(check.why, "");
}

TEST(EmulatedScsiPort, CheckConditionComesBackWithSenseInTheBlock) {
    TempRoot root;
    root.CreateEnclosure("a");
    os::ScsiPort& port = os::PhysicalDrivePort();
    const os::DeviceHandle drive = port.OpenDrive(0);
    ASSERT_TRUE(os::IsOpenDeviceHandle(drive));
    std::uint8_t answer[40] = {};
    auto block = Inquiry(answer, 0x01);   // vital product data: not offered
    EXPECT_EQ(RunRequest(port, drive, block), 0u);   // the call succeeds; the status tells
    EXPECT_EQ(block.sptd.scsiStatus, 0x02);
    EXPECT_EQ(block.sense[0], 0x70);
    EXPECT_EQ(block.sense[2], 0x05);   // ILLEGAL REQUEST
    EXPECT_EQ(block.sense[12], 0x24);  // invalid field in CDB
    port.CloseDrive(drive);
}

os::PassThroughBlock Rw10(std::uint8_t opcode, std::uint32_t lba, std::uint8_t blocks, std::uint8_t* data,
                          std::uint32_t length) {
    const std::uint8_t cdb[10] = {opcode, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
                                  static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0, 0, blocks, 0};
    os::PassThroughFields f;
    f.direction = opcode == 0x28 ? os::kScsiDataIn : os::kScsiDataOut;
    f.dataLength = length;
    f.dataAddress = os::AddressOf(data);
    f.cdb = cdb;
    f.cdbLength = 10;
    return os::BuildPassThroughBlock(f);
}

// A read buffer holds zeros wherever the disk gave nothing: beyond the end of a short disk image,
// and all of it when the command fails.
TEST(EmulatedScsiPort, ReadsLeaveZerosWhereTheDiskGaveNothing) {
    TempRoot root;
    auto enclosure = root.CreateEnclosure("a");
    os::ScsiPort& port = os::PhysicalDrivePort();
    const os::DeviceHandle drive = port.OpenDrive(0);
    ASSERT_TRUE(os::IsOpenDeviceHandle(drive));
    std::vector<std::uint8_t> pattern(1024, 0x77);
    auto write = Rw10(0x2A, 0, 2, pattern.data(), 1024);
    ASSERT_EQ(RunRequest(port, drive, write), 0u);

    std::vector<std::uint8_t> in(700, 0xAA);
    auto partBlock = Rw10(0x28, 0, 1, in.data(), 700);   // one block into 700 bytes: refused
    ASSERT_EQ(RunRequest(port, drive, partBlock), 0u);
    EXPECT_EQ(partBlock.sptd.scsiStatus, 0x02);
    EXPECT_EQ(partBlock.sptd.dataTransferLength, 0u);
    EXPECT_EQ(in, std::vector<std::uint8_t>(700, 0));

    std::fill(in.begin(), in.end(), 0xAA);
    auto outOfRange = Rw10(0x28, 0xFFFFFF00u, 1, in.data(), 512);
    ASSERT_EQ(RunRequest(port, drive, outOfRange), 0u);
    EXPECT_EQ(outOfRange.sptd.scsiStatus, 0x02);
    EXPECT_EQ(std::vector<std::uint8_t>(in.begin(), in.begin() + 512), std::vector<std::uint8_t>(512, 0));

    // disk.img cut short after the first block: the second block reads as zeros, and a corrupted
    // read changes the byte in the middle even there.
    std::filesystem::resize_file(enclosure.DiskPath(), 512);
    std::vector<std::uint8_t> two(1024, 0xAA);
    auto shortImage = Rw10(0x28, 0, 2, two.data(), 1024);
    ASSERT_EQ(RunRequest(port, drive, shortImage), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(two.begin() + 512, two.end()), std::vector<std::uint8_t>(512, 0));
    enclosure.settings().Set(emu::Fault::DiskCorrupt, true);
    ASSERT_TRUE(enclosure.Save());
    auto corrupt = Rw10(0x28, 0, 2, two.data(), 1024);
    ASSERT_EQ(RunRequest(port, drive, corrupt), 0u);
    EXPECT_EQ(two[512], 0x01);
    port.CloseDrive(drive);
}

TEST(EmulatedScsiPort, RequestsOnEmptyHandlesFail) {
    TempRoot root;
    os::ScsiPort& port = os::PhysicalDrivePort();
    std::uint8_t answer[40];
    auto block = Inquiry(answer);
    EXPECT_EQ(RunRequest(port, nullptr, block), os::kErrorInvalidHandle);
    EXPECT_EQ(RunRequest(port, os::InvalidDeviceHandle(), block), os::kErrorInvalidHandle);
    port.CloseDrive(nullptr);
    port.CloseDrive(os::InvalidDeviceHandle());
}

TEST(EmulatedScsiPort, ADriveStaysWithThePortThatOpenedIt) {
    os::DeviceHandle drive = nullptr;
    os::ScsiPort& port = os::PhysicalDrivePort();
    {
        TempRoot root;
        root.CreateEnclosure("a");
        EXPECT_TRUE(emu::EmulatorSelected());
        drive = port.OpenDrive(0);
        ASSERT_TRUE(os::IsOpenDeviceHandle(drive));
        std::uint8_t answer[40] = {};
        auto block = Inquiry(answer);
        EXPECT_EQ(RunRequest(port, drive, block), 0u);
        port.CloseDrive(drive);
        drive = port.OpenDrive(0);
    }
    // The variable is gone and the enclosure with it: the drive still is an emulated one, and it
    // answers that it is no longer connected.
    EXPECT_FALSE(emu::EmulatorSelected());
    std::uint8_t answer[40] = {};
    auto block = Inquiry(answer);
    EXPECT_EQ(RunRequest(port, drive, block), 1167u);
    port.CloseDrive(drive);
}

}  // namespace
