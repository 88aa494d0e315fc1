// The Windows build's physical-drive port: the emulated enclosures when BRIDGE_EMULATOR is set,
// the system's \\.\PHYSICALDRIVEn otherwise (under Wine these open but refuse SCSI pass-through,
// so a search must end cleanly with nothing kept).

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "bridge/drive_set.h"
#include "emulator/testing/temp_root.h"

namespace {

using emu::testing::TempRoot;

// Removes BRIDGE_EMULATOR for the lifetime of the object.
class NoEmulator {
public:
    NoEmulator() {
        if (const char* v = std::getenv(emu::kRootVariable)) previous_ = v;
        emu::testing::SetEnvironment(emu::kRootVariable, std::nullopt);
    }
    ~NoEmulator() { emu::testing::SetEnvironment(emu::kRootVariable, previous_); }

private:
    std::optional<std::string> previous_;
};

TEST(ScsiPortWin, EmulatedEnclosuresAreTheDrivesWhileTheVariableIsSet) {
    TempRoot root;
    root.CreateEnclosure("a", {.capacity = 8ull << 20});
    root.CreateEnclosure("b", {.capacity = 4ull << 40});
    CBridgeDriveSet set;
    EXPECT_EQ(set.SetIdentify("b719"), 4);
    ASSERT_EQ(set.Search(), 2);

    std::uint8_t capacity[12];
    EXPECT_EQ(set.ReadCapacity(0, capacity, sizeof capacity), 0x25u);
    EXPECT_EQ(capacity[2], 0x3F);   // last LBA 0x3FFF
    EXPECT_EQ(capacity[3], 0xFF);
    EXPECT_EQ(set.ReadCapacity(1, capacity, sizeof capacity), 0x9Eu);
    EXPECT_EQ(capacity[3], 0x01);   // last LBA 0x1FFFFFFFF
    EXPECT_EQ(capacity[4], 0xFF);

    std::vector<std::uint8_t> data(65536 * 2 + 512);
    std::iota(data.begin(), data.end(), std::uint8_t{1});
    ASSERT_EQ(set.WriteSectors(0, 100, data.data(), static_cast<std::uint32_t>(data.size())), 1);
    std::vector<std::uint8_t> back(data.size());
    ASSERT_EQ(set.ReadSectors(0, 100, back.data(), static_cast<std::uint32_t>(back.size())), 1);
    EXPECT_EQ(back, data);

    set.CloseAll();   // the disk images are no longer held: the root can be removed
}

TEST(ScsiPortWin, WithoutTheEmulatorTheRealDrivesAreSearchedAndNothingIsKept) {
    NoEmulator none;
    CBridgeDriveSet set;
    set.SetIdentify("b719");
    EXPECT_EQ(set.Search(), 0);
    for (auto* handle : set.handles) EXPECT_EQ(handle, nullptr);
    std::uint8_t buffer[512];
    EXPECT_EQ(set.ReadChunk(0, 0, buffer, sizeof buffer), 0xFF00u + ERROR_INVALID_HANDLE);

    // The first physical drive opens under Wine; the pass-through on it is refused, and the
    // refusal comes back as a result code, not as a crash or a hang.
    os::ScsiPort& port = os::SystemScsiPort();
    const os::DeviceHandle drive = port.OpenDrive(0);
    if (os::IsOpenDeviceHandle(drive)) {
        CBridgeDriveSet raw(port);
        ScsiRequest inquiry{};
        std::uint8_t answer[40] = {};
        inquiry.direction = 1;
        inquiry.dataLength = sizeof answer;
        inquiry.dataBuffer = answer;
        inquiry.cdbLength = 10;
        inquiry.cdb[0] = 0x12;
        inquiry.cdb[4] = 40;
        const std::uint32_t result = raw.SendCommand(drive, inquiry);
        std::printf("INQUIRY on PHYSICALDRIVE0: 0x%X\n", static_cast<unsigned>(result));
        EXPECT_NE(result, 1u);
        EXPECT_GE(result, 0xFF00u);
        port.CloseDrive(drive);
    }
    EXPECT_FALSE(os::IsOpenDeviceHandle(port.OpenDrive(31)));
}

TEST(ScsiPortWin, RequestEventsAreManualResetAndStartUnsignalled) {
    os::ScsiPort& port = os::SystemScsiPort();
    os::PendingRequest request;
    ASSERT_TRUE(port.CreateRequestEvent(request));
    ASSERT_NE(request.event, nullptr);
    EXPECT_EQ(::WaitForSingleObject(request.event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(::SetEvent(request.event));
    EXPECT_EQ(::WaitForSingleObject(request.event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(::WaitForSingleObject(request.event, 0), WAIT_OBJECT_0);   // still signalled
    port.ReleaseRequestEvent(request);
    EXPECT_EQ(request.event, nullptr);
}

TEST(ScsiPortWin, TheBlockIsEightyBytesWithSenseBehindTheRecord) {
    EXPECT_EQ(sizeof(os::PassThroughBlock), 80u);
    EXPECT_EQ(sizeof(os::PassThroughBlock{}.sptd), 56u);
    EXPECT_EQ(offsetof(os::PassThroughBlock, sense), 56u);
}

}  // namespace
