// The emulated disk's ATA side, command by command through the SCSI disk: IDENTIFY from the
// settings in both pass-through forms, SMART sectors with valid checksums, and its faults.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ata/identify.h"
#include "ata/smart.h"
#include "emulator/ata_disk.h"
#include "emulator/scsi.h"
#include "emulator/testing/temp_root.h"

namespace {

using emu::testing::TempRoot;

// The 16-byte and 12-byte pass-through forms carry the same ATA command at different places: 0xEC
// stands in byte 14 of the first and in byte 9 of the second. The sector count of 1 is in byte 6
// and byte 4.
const std::uint8_t kIdentify16[16] = {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0};
const std::uint8_t kIdentify12[12] = {0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0};
const std::uint8_t kSmartData16[16] = {0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0};
const std::uint8_t kThresholds16[16] = {0x85, 0x08, 0x0E, 0, 0xD1, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0};
// RETURN STATUS moves no data. The 0x20 in byte 2 asks for the ATA registers to come back in the
// sense data even when the command succeeds.
const std::uint8_t kReturnStatus12[12] = {0xA1, 0x06, 0x20, 0xDA, 0, 0, 0x4F, 0xC2, 0, 0xB0, 0, 0};

// One enclosure in a temporary root of its own, with a buffer that Run fills. A ScsiDisk opened on
// dir must not be used after this object is gone, since the root goes with it.
struct Disk {
    TempRoot root;
    std::filesystem::path dir;
    std::uint8_t sector[512] = {};

    explicit Disk(emu::Settings settings = {}) { dir = root.CreateEnclosure("ata", std::move(settings)).Dir(); }
    // Each data command writes over sector, so a test that needs two answers must copy the first.
    // Without data the length is 0, as RETURN STATUS needs.
    emu::ScsiResult Run(const std::uint8_t* cdb, std::size_t length, bool withData = true) {
        return emu::ExecuteScsi(dir, cdb, length, true, sector, withData ? 512 : 0);
    }
    // Loads the saved settings afresh, edits them and saves them, so the changes of successive
    // calls add up and the next command sees them. A failed save ends only this function, not the
    // test that called it.
    void Change(const std::function<void(emu::Settings&)>& change) {
        emu::Enclosure e = root.Load("ata");
        change(e.settings());
        ASSERT_TRUE(e.Save());
    }
};

TEST(EmulatedAtaDisk, IdentifyFromTheSettingsInBothForms) {
    emu::Settings settings;
    settings.capacity = 64ull << 20;
    settings.ata.model = "ST4000DM004-2CV104";
    settings.ata.serial = "ZFN0ABCD";
    settings.ata.firmware = "0001";
    settings.ata.capacity = 4000787030016ull;   // the disk's own, larger than the bridge reports
    settings.ata.sataGeneration = 2;
    Disk d(settings);
    // Both arrays decay to pointers inside the pairs, which gives the pairs one type and lets a
    // single loop run over them.
    for (const auto& [cdb, length] : {std::pair{kIdentify16, std::size_t{16}}, std::pair{kIdentify12, std::size_t{12}}}) {
        SCOPED_TRACE(length);
        const emu::ScsiResult r = d.Run(cdb, length);
        ASSERT_EQ(r.scsiStatus, emu::kScsiGood);
        EXPECT_EQ(r.transferred, 512u);
        const ata::IdentifyData id = ata::DecodeIdentify(d.sector);
        EXPECT_EQ(id.model.text, "ST4000DM004-2CV104");
        EXPECT_EQ(id.serial.text, "ZFN0ABCD");
        EXPECT_EQ(id.firmware.text, "0001");
        // The count is 7814037168, from the disk's own capacity; the 64 MiB reported by the bridge
        // would make it 131072.
        EXPECT_EQ(id.sectors, 4000787030016ull / 512);
        EXPECT_EQ(id.logicalSectorBytes, 512u);
        EXPECT_EQ(id.physicalSectorBytes, 4096u);
        EXPECT_EQ(id.sataGenerationSupported, 2u);
        EXPECT_EQ(id.sataGenerationNegotiated, 2u);
        EXPECT_TRUE(id.wwnPresent);
        // The top four bits of a world wide name tell its format, and 5 is the one built on a
        // registered maker number.
        EXPECT_EQ(id.wwn >> 60, 5u);
        EXPECT_EQ(id.rotationRate, 7200);
        EXPECT_TRUE(id.smartSupported);
        EXPECT_TRUE(id.smartEnabled);
        EXPECT_EQ(id.checksum, ata::IdentifyChecksum::kGood);
        EXPECT_TRUE(id.problems.empty());
    }
}

TEST(EmulatedAtaDisk, DefaultsFollowTheBridgeAndTheName) {
    Disk d;   // 64 MiB, no ATA settings
    ASSERT_EQ(d.Run(kIdentify16, 16).scsiStatus, emu::kScsiGood);
    const ata::IdentifyData id = ata::DecodeIdentify(d.sector);
    EXPECT_EQ(id.sectors, (64ull << 20) / 512);
    // The serial made up by default starts with EMU and has eight more characters.
    EXPECT_EQ(id.serial.text.rfind("EMU", 0), 0u);
    EXPECT_EQ(id.serial.text.size(), 11u);
    EXPECT_TRUE(id.problems.empty());
    // 4 KiB logical sectors of the disk's own.
    d.Change([](emu::Settings& s) { s.ata.logicalSector = 4096; });
    ASSERT_EQ(d.Run(kIdentify16, 16).scsiStatus, emu::kScsiGood);
    const ata::IdentifyData big = ata::DecodeIdentify(d.sector);
    EXPECT_EQ(big.logicalSectorBytes, 4096u);
    // The capacity stays 64 MiB and only the unit grows, so the count falls from 131072 to 16384.
    EXPECT_EQ(big.sectors, (64ull << 20) / 4096);
}

TEST(EmulatedAtaDisk, SmartSectorsCarryValidChecksumsAndTheFaults) {
    Disk d;
    ASSERT_EQ(d.Run(kThresholds16, 16).scsiStatus, emu::kScsiGood);
    // The thresholds are copied out because the next command reuses the buffer.
    std::vector<std::uint8_t> thresholds(d.sector, d.sector + 512);
    ASSERT_EQ(d.Run(kSmartData16, 16).scsiStatus, emu::kScsiGood);
    ata::SmartData smart = ata::DecodeSmart(d.sector, thresholds.data());
    EXPECT_TRUE(smart.checksumGood);
    EXPECT_TRUE(smart.thresholdsChecksumGood);
    EXPECT_TRUE(smart.problems.empty());
    ASSERT_GE(smart.attributes.size(), 8u);
    for (const auto& a : smart.attributes) EXPECT_FALSE(a.Failing()) << int(a.id);

    d.Change([](emu::Settings& s) {
        s.ata.Set(emu::AtaFault::FailingAttribute, true);
        s.ata.crcErrors = 7;
    });
    ASSERT_EQ(d.Run(kSmartData16, 16).scsiStatus, emu::kScsiGood);
    // The thresholds are those read before the change, so the failure found must come from the
    // attribute values in the data sector.
    smart = ata::DecodeSmart(d.sector, thresholds.data());
    EXPECT_TRUE(smart.checksumGood);
    int failing = 0;
    for (const auto& a : smart.attributes) {
        if (a.Failing()) {
            ++failing;
            // Attribute 5 counts reallocated sectors. It alone may fail; attribute 199, the
            // interface CRC errors, takes its raw value from the setting and must not fail for it.
            EXPECT_EQ(a.id, 5);
        }
        if (a.id == 199) {
            EXPECT_EQ(a.raw, 7u);
        }
    }
    EXPECT_EQ(failing, 1);
}

TEST(EmulatedAtaDisk, CrcErrorsRiseWithTheDataMoved) {
    emu::Settings settings;
    settings.ata.Set(emu::AtaFault::CrcErrors, true);
    Disk d(settings);
    emu::ScsiDisk disk(d.dir);
    std::vector<std::uint8_t> chunk(65536, 0x5A);
    // 3.5 MiB written and read: 3 whole MiB so far.
    for (std::uint32_t i = 0; i < 28; ++i) {
        // Even rounds write 64 KiB and odd rounds read the same 128 blocks back. Rounds 4 and 5,
        // for example, both start at block 2 * 128 = 256, bytes 1 and 0 of the address.
        const std::uint8_t cdb[10] = {static_cast<std::uint8_t>(i % 2 ? 0x28 : 0x2A), 0, 0, 0,
                                      static_cast<std::uint8_t>(i / 2 * 128 >> 8), static_cast<std::uint8_t>(i / 2 * 128), 0, 0, 128, 0};
        ASSERT_EQ(disk.Execute(cdb, 10, i % 2 == 1, chunk.data(), 65536).scsiStatus, emu::kScsiGood);
    }
    // 28 transfers of 64 KiB are 1.75 MiB, and only the whole mebibyte counts, so one error is
    // recorded. It is read from the saved settings, which shows that the disk stores its count
    // there.
    EXPECT_EQ(d.root.Load("ata").settings().ata.crcErrors, 1u);
    // These 36 reads bring the total to 64 transfers, or 4 MiB. The remainder of the first loop
    // must carry over, as the reads alone make only 2.25 MiB and would add 2 to the count.
    for (std::uint32_t i = 0; i < 36; ++i) {
        const std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 128, 0};
        ASSERT_EQ(disk.Execute(cdb, 10, true, chunk.data(), 65536).scsiStatus, emu::kScsiGood);
    }
    // 4 MiB in all.
    EXPECT_EQ(d.root.Load("ata").settings().ata.crcErrors, 4u);
    const emu::Settings now = d.root.Load("ata").settings();
    const emu::AtaSector data = emu::SmartDataSector(now);
    // The CRC attribute is the last in the sector. Its raw value is decoded here without
    // thresholds, for which a null pointer is passed.
    EXPECT_EQ(ata::DecodeSmart(data.data(), nullptr).attributes.back().raw, 4u);
}

TEST(EmulatedAtaDisk, ReturnStatusAndAbortInEachSenseForm) {
    // Each row holds the leading sense bytes in one layout; only as many bytes are compared as the
    // row lists.
    struct Case {
        emu::AtaSenseForm form;
        std::vector<std::uint8_t> good;     // the first sense bytes of RETURN STATUS
        // An abort shows as sense key 0x0B with ATA error 0x04 and status 0x51. These two sit at
        // bytes 11 and 21 in the descriptor form, 3 and 4 in the fixed form, 8 and 9 in the
        // shifted one.
        std::vector<std::uint8_t> aborted;  // of a command the disk aborts
    } cases[] = {
        {emu::AtaSenseForm::Descriptor,
         {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14, 0x09, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0x40, 0x50},
         {0x72, 0x0B, 0x00, 0x00, 0, 0, 0, 14, 0x09, 0x0C, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x51}},
        {emu::AtaSenseForm::Fixed,
         {0xF0, 0, 0x01, 0x00, 0x50, 0x40, 0x00, 10, 0, 0, 0x4F, 0xC2, 0x00, 0x1D},
         {0xF0, 0, 0x0B, 0x04, 0x51, 0x40, 0x00, 10, 0, 0, 0, 0, 0x00, 0x00}},
        {emu::AtaSenseForm::FixedShifted,
         {0x70, 0, 0x01, 0, 0, 0, 0, 10, 0x00, 0x50, 0x40, 0x00, 0x00, 0x1D},
         {0x70, 0, 0x0B, 0, 0, 0, 0, 10, 0x04, 0x51, 0x40, 0x00, 0x00, 0x00}},
    };
    // READ LOG EXT, command 0x2F, is one that the emulated disk aborts.
    const std::uint8_t readLog16[16] = {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x2F, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(emu::AtaSenseFormName(c.form)));
        Disk d;
        d.Change([&](emu::Settings& s) { s.ata.sense = c.form; });
        emu::ScsiResult r = d.Run(kReturnStatus12, 12, false);
        // The command succeeded, yet the status is CHECK CONDITION, because that is how the
        // requested registers travel back.
        EXPECT_EQ(r.scsiStatus, emu::kScsiCheckCondition);
        EXPECT_EQ(std::vector<std::uint8_t>(r.sense, r.sense + c.good.size()), c.good);
        r = d.Run(readLog16, 16);
        EXPECT_EQ(r.scsiStatus, emu::kScsiCheckCondition);
        EXPECT_EQ(r.transferred, 0u);
        EXPECT_EQ(std::vector<std::uint8_t>(r.sense, r.sense + c.aborted.size()), c.aborted);
    }
}

TEST(EmulatedAtaDisk, FaultsOfTheBridgeAndTheDisk) {
    Disk d;
    d.Change([](emu::Settings& s) { s.ata.Set(emu::AtaFault::NoPassThrough, true); });
    for (const auto& [cdb, length] : {std::pair{kIdentify16, std::size_t{16}}, std::pair{kIdentify12, std::size_t{12}}}) {
        const emu::ScsiResult r = d.Run(cdb, length);
        EXPECT_EQ(r.scsiStatus, emu::kScsiCheckCondition);
        // ILLEGAL REQUEST with code 0x20, an invalid operation code: the bridge refuses the
        // command itself, which is not the same as the disk aborting it with key 0x0B.
        EXPECT_EQ(r.sense[2], 0x05);
        EXPECT_EQ(r.sense[12], 0x20);
        EXPECT_EQ(r.transferred, 0u);
    }
    // The refusal has to be lifted in the same change, or the IDENTIFY below would not reach the
    // disk.
    d.Change([](emu::Settings& s) {
        s.ata.Set(emu::AtaFault::NoPassThrough, false);
        s.ata.Set(emu::AtaFault::SlowLink, true);
        s.ata.Set(emu::AtaFault::FailingStatus, true);
    });
    ASSERT_EQ(d.Run(kIdentify16, 16).scsiStatus, emu::kScsiGood);
    const ata::IdentifyData id = ata::DecodeIdentify(d.sector);
    EXPECT_EQ(id.sataGenerationSupported, 3u);
    EXPECT_EQ(id.sataGenerationNegotiated, 1u);
    const emu::ScsiResult status = d.Run(kReturnStatus12, 12, false);
    // A healthy disk answers 0x4F and 0xC2 in these two bytes; 0xF4 and 0x2C say that a threshold
    // has been exceeded.
    EXPECT_EQ(status.sense[17], 0xF4);
    EXPECT_EQ(status.sense[19], 0x2C);

    // SMART disabled: the disk aborts SMART READ DATA.
    d.Change([](emu::Settings& s) { s.ata.smart = emu::AtaSmart::Disabled; });
    EXPECT_EQ(d.Run(kSmartData16, 16).sense[1], 0x0B);

    // A stall: no answer; the disk then answers nothing more on that drive.
    d.Change([](emu::Settings& s) { s.ata.Set(emu::AtaFault::Stall, true); });
    // One ScsiDisk takes both commands, since the second shows what follows a stall on the same
    // drive. INQUIRY is no ATA command, yet it fails too, with a system error and not a SCSI
    // status.
    emu::ScsiDisk disk(d.dir);
    EXPECT_TRUE(disk.Execute(kIdentify16, 16, true, d.sector, 512).stalled);
    const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    const emu::ScsiResult after = disk.Execute(inquiry, 6, true, d.sector, 36);
    EXPECT_TRUE(after.systemError);
    EXPECT_EQ(after.systemErrorCode, emu::kErrorSemTimeout);
}

TEST(EmulatedAtaDisk, SettingsRoundTrip) {
    emu::Settings s;
    s.usbId = "usb\\vid_6b2d&pid_7206\\x";
    s.tag = {1, 2, 3};
    s.ata.model = "WDC WD120EFBX";
    s.ata.serial = "8CKX1234";
    s.ata.capacity = 12000138625024ull;
    s.ata.logicalSector = 4096;
    s.ata.sataGeneration = 2;
    s.ata.rotation = 1;
    s.ata.smart = emu::AtaSmart::Unsupported;
    s.ata.sense = emu::AtaSenseForm::FixedShifted;
    s.ata.crcErrors = 12;
    s.ata.Set(emu::AtaFault::Stall, true);
    s.ata.Set(emu::AtaFault::CrcErrors, true);
    emu::Settings back;
    std::string error;
    ASSERT_TRUE(emu::ParseSettings(emu::FormatSettings(s), back, &error)) << error;
    // Comparing the formatted text covers each ATA setting that the writer puts out, without
    // naming them one by one.
    EXPECT_EQ(emu::FormatAtaSettings(back.ata), emu::FormatAtaSettings(s.ata));
    EXPECT_EQ(back.ata.faults, s.ata.faults);
    EXPECT_NE(emu::FormatSettings(s).find("ata-faults = ata-stall, crc-errors\n"), std::string::npos);

    // The model has 41 characters where IDENTIFY has room for 40, and the fault is called
    // ata-stall, not stall. A rotation of 600 is refused although 1 was accepted above.
    for (const char* bad : {"ata-sata-generation = 4", "ata-logical-sector = 1024", "ata-faults = stall",
                            "ata-model = 0123456789012345678901234567890123456789X", "ata-rotation = 600"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(emu::ParseSettings(bad, back, &error));
    }
}

}  // namespace
