// The drive set on the physical-drive port the programs use, with BRIDGE_EMULATOR pointing at a
// temporary root: the same code path as the programs under Wine.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "bridge/drive_set.h"
#include "emulator/testing/temp_root.h"

namespace {

using emu::testing::TempRoot;

std::uint64_t Be(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

TEST(DriveSetEmulated, NoEnclosureNoDrive) {
    TempRoot root;
    CBridgeDriveSet set;
    set.SetIdentify("b719");
    EXPECT_EQ(set.Search(), 0);
    for (auto* handle : set.handles) EXPECT_EQ(handle, nullptr);
}

TEST(DriveSetEmulated, FindsAttachedFixedEnclosuresInNameOrder) {
    TempRoot root;
    root.CreateEnclosure("a", {.capacity = 32ull << 20});
    root.CreateEnclosure("b", {.removable = true});
    root.CreateEnclosure("c", {.identify = "b715"});
    root.CreateEnclosure("d", {.capacity = 16ull << 20});
    root.CreateEnclosure("e", {.attached = false});
    CBridgeDriveSet set;
    set.SetIdentify("b719");
    ASSERT_EQ(set.Search(), 2);

    std::uint8_t capacity[8];
    EXPECT_EQ(set.ReadCapacity(0, capacity, sizeof capacity), 0x25u);
    EXPECT_EQ(Be(capacity, 4), (32ull << 20) / 512 - 1);
    EXPECT_EQ(set.ReadCapacity(1, capacity, sizeof capacity), 0x25u);
    EXPECT_EQ(Be(capacity, 4), (16ull << 20) / 512 - 1);
    EXPECT_EQ(Be(capacity + 4, 4), 512u);

    set.CloseAll();
    EXPECT_EQ(set.Search(), 2);
}

TEST(DriveSetEmulated, ReadCapacity16OnADiskBeyondTwoTebibytes) {
    TempRoot root;
    const std::uint64_t bytes = 3ull << 40;   // a sparse disk.img
    root.CreateEnclosure("big", {.capacity = bytes});
    CBridgeDriveSet set;
    set.SetIdentify("b719");
    ASSERT_EQ(set.Search(), 1);

    std::uint8_t answer[12];
    EXPECT_EQ(set.ReadCapacity(0, answer, sizeof answer), 0x9Eu);
    EXPECT_EQ(Be(answer, 8), bytes / 512 - 1);
    EXPECT_EQ(Be(answer + 8, 4), 512u);

    std::uint8_t short10[8];
    EXPECT_EQ(set.ReadCapacity(0, short10, sizeof short10), 0x25u);
    EXPECT_EQ(Be(short10, 4), 0xFFFFFFFFu);
}

TEST(DriveSetEmulated, WrittenSectorsReadBackAndLandInTheDiskImage) {
    TempRoot root;
    auto enclosure = root.CreateEnclosure("a");
    CBridgeDriveSet set;
    set.SetIdentify("b719");
    ASSERT_EQ(set.Search(), 1);

    std::vector<std::uint8_t> data(3 * 65536 + 1024);
    std::iota(data.begin(), data.end(), std::uint8_t{7});
    const std::uint32_t lba = 5000;
    ASSERT_EQ(set.WriteSectors(0, lba, data.data(), static_cast<std::uint32_t>(data.size())), 1);
    std::vector<std::uint8_t> back(data.size());
    ASSERT_EQ(set.ReadSectors(0, lba, back.data(), static_cast<std::uint32_t>(back.size())), 1);
    EXPECT_EQ(back, data);

    // One block read by itself, at its place in the middle of the second step.
    std::uint8_t block[512];
    ASSERT_EQ(set.ReadChunk(0, lba + 128 + 3, block, sizeof block), 1u);
    EXPECT_EQ(std::memcmp(block, data.data() + (128 + 3) * 512, 512), 0);
}

// The disk refuses what passes its last block; the set must not take the refusal for success.
TEST(DriveSetEmulated, CommandsTheDiskRefusesAreNoSuccess) {
    TempRoot root;
    root.CreateEnclosure("a", {.capacity = 1 << 20});   // blocks 0 to 2047
    CBridgeDriveSet set;
    set.SetIdentify("b719");
    ASSERT_EQ(set.Search(), 1);

    std::vector<std::uint8_t> data(4 * 65536, 0x3C);
    EXPECT_EQ(set.WriteChunk(0, 2047, data.data(), 1024), 0xFE02u);   // CHECK CONDITION
    const os::RequestOutcome refused = set.LastOutcome();
    EXPECT_EQ(refused.transferred, 0u);
    ASSERT_GE(refused.senseLength, 14);
    EXPECT_EQ(refused.sense[2], 0x05);    // ILLEGAL REQUEST
    EXPECT_EQ(refused.sense[12], 0x21);   // LBA out of range
    EXPECT_EQ(set.ReadChunk(0, 2048, data.data(), 512), 0xFE02u);
    EXPECT_EQ(set.WriteSectors(0, 2047 - 255, data.data(), 4 * 65536), 0);
    EXPECT_EQ(set.ReadSectors(0, 1800, data.data(), 4 * 65536), 0);
    EXPECT_EQ(set.WriteSectors(0, 2047, data.data(), 512), 1);
}

TEST(DriveSetEmulated, TagAndChipInformation) {
    TempRoot root;
    root.CreateEnclosure("a", {.tag = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}});
    CBridgeDriveSet set;
    set.SetIdentify("b719");
    ASSERT_EQ(set.Search(), 1);
    std::uint8_t tag[8];
    std::memset(tag, 0xEE, sizeof tag);
    ASSERT_EQ(set.ReadTag(0, tag, sizeof tag), 1);
    const std::uint8_t expected[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0};
    EXPECT_EQ(std::memcmp(tag, expected, 8), 0);

    std::uint8_t info[16] = {};
    ASSERT_EQ(set.ReadVendor047F(0, info, sizeof info), 1);
    EXPECT_EQ(std::memcmp(info, "BR719", 6), 0);
}

TEST(DriveSetEmulated, FailuresAtTheSystemCallBecomeResultCodes) {
    TempRoot root;
    auto enclosure = root.CreateEnclosure("a");
    CBridgeDriveSet set;
    set.SetIdentify("b719");
    ASSERT_EQ(set.Search(), 1);

    // Unplugged half-way through the second step: the transfer ends with 0, the device is gone.
    enclosure.settings().Set(emu::Fault::UnplugMidIo, true);
    ASSERT_TRUE(enclosure.Save());
    std::vector<std::uint8_t> data(4 * 65536, 0x3C);
    std::uint8_t one[512];
    EXPECT_EQ(set.ReadChunk(0, 0, one, sizeof one), 0xFF00u + 1167);   // ERROR_DEVICE_NOT_CONNECTED
    EXPECT_EQ(set.WriteSectors(0, 0, data.data(), static_cast<std::uint32_t>(data.size())), 0);

    enclosure = root.Load("a");
    enclosure.settings().attached = true;
    enclosure.settings().Set(emu::Fault::ScsiFail, true);
    ASSERT_TRUE(enclosure.Save());
    EXPECT_EQ(set.ReadSectors(0, 0, data.data(), static_cast<std::uint32_t>(data.size())), 0);
    std::uint8_t capacity[12];
    std::memset(capacity, 0xAA, sizeof capacity);
    EXPECT_EQ(set.ReadCapacity(0, capacity, sizeof capacity), 0x25u);
    EXPECT_EQ(std::vector<std::uint8_t>(capacity, capacity + 12), std::vector<std::uint8_t>(12, 0));

    // A search now finds nothing: the only enclosure fails INQUIRY.
    set.CloseAll();
    EXPECT_EQ(set.Search(), 0);
}

}  // namespace

namespace {

// A disk that was reset and is spinning up: the set's retries carry the write and the read-back
// through, with pauses on the system's clock (a few of 250 ms).
TEST(DriveSetEmulated, ADiskSpinningUpAfterAResetIsWaitedFor) {
    TempRoot root;
    root.CreateEnclosure("u");
    CBridgeDriveSet set;
    set.SetIdentify("b719");
    ASSERT_EQ(set.Search(), 1);
    auto changed = root.Load("u");
    changed.settings().Set(emu::Fault::UnitAttention, true);
    changed.settings().becomingReadyCommands = 3;
    ASSERT_TRUE(changed.Save());

    std::vector<std::uint8_t> out(4096), in(4096);
    std::iota(out.begin(), out.end(), std::uint8_t{1});
    EXPECT_EQ(set.WriteSectors(0, 16, out.data(), 4096), 1);
    EXPECT_EQ(set.ReadSectors(0, 16, in.data(), 4096), 1);
    EXPECT_EQ(in, out);
    EXPECT_GE(set.ReadyWaitUs(), 2u * CBridgeDriveSet::kReadyPauseMs * 1000);
    const auto after = root.Load("u").settings();
    EXPECT_FALSE(after.Has(emu::Fault::UnitAttention));
    EXPECT_EQ(after.becomingReadyCommands, 0u);
}

}  // namespace
