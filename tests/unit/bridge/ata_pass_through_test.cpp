// ATA PASS-THROUGH: the CDBs byte for byte in both forms, the ATA registers from descriptor sense
// and both fixed layouts, and the drive set's way through a bridge: the 16-byte form, the 12-byte
// one where that is refused, no pass-through where both are, the status and residual checked
// before the data is taken, and a drive that did not answer opened again.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bridge/ata_pass_through.h"
#include "bridge/drive_set.h"
#include "bridge/sense_data.h"
#include "drive_set_fake_port.h"

namespace {

using drive_set_test::FakeDrive;
using drive_set_test::FakeScsiPort;
using drive_set_test::Outcome;
using Bytes = std::vector<std::uint8_t>;

// Copies only the first length bytes, so comparing with an expected list checks the CDB's length
// along with its content.
Bytes CdbBytes(const CommandBlock& cdb) { return Bytes(cdb.bytes, cdb.bytes + cdb.length); }

// The two forms carry the same values at different places. In SMART READ THRESHOLDS, 0xD1 is at
// byte 4 of the long form and byte 3 of the short one, and the command 0xB0 is at byte 14 against
// byte 9. The long form has a zero byte between most register values, which the short form leaves
// out.
TEST(AtaPassThroughCdb, EachCommandInBothForms) {
    struct Case {
        const char* name;
        AtaCommand command;
        Bytes sixteen;
        Bytes twelve;
    } cases[] = {
        {"IDENTIFY DEVICE", IdentifyDeviceCommand(),
         {0x85, 0x08, 0x0E, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0},
         {0xA1, 0x08, 0x0E, 0, 0x01, 0, 0, 0, 0, 0xEC, 0, 0}},
        {"SMART READ DATA", SmartReadDataCommand(),
         {0x85, 0x08, 0x0E, 0, 0xD0, 0, 0x01, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0},
         {0xA1, 0x08, 0x0E, 0xD0, 0x01, 0, 0x4F, 0xC2, 0, 0xB0, 0, 0}},
        {"SMART READ THRESHOLDS", SmartReadThresholdsCommand(),
         {0x85, 0x08, 0x0E, 0, 0xD1, 0, 0x01, 0, 0x01, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0},
         {0xA1, 0x08, 0x0E, 0xD1, 0x01, 0x01, 0x4F, 0xC2, 0, 0xB0, 0, 0}},
        {"SMART RETURN STATUS", SmartReturnStatusCommand(),
         {0x85, 0x06, 0x20, 0, 0xDA, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0},
         {0xA1, 0x06, 0x20, 0xDA, 0, 0, 0x4F, 0xC2, 0, 0xB0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CdbBytes(AtaPassThroughCdb(c.command, 16)), c.sixteen);
        EXPECT_EQ(CdbBytes(AtaPassThroughCdb(c.command, 12)), c.twelve);
    }
    // The data length comes from the command itself: one 512-byte sector for IDENTIFY DEVICE,
    // nothing for RETURN STATUS, which answers through the registers alone.
    EXPECT_EQ(IdentifyDeviceCommand().DataBytes(), 512u);
    EXPECT_EQ(SmartReturnStatusCommand().DataBytes(), 0u);
}

// Fixed sense of 18 bytes with the key and ASC/ASCQ, and `at` bytes from offset `from` on.
Bytes Fixed(std::uint8_t first, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, std::size_t from = 0,
            Bytes at = {}) {
    // Byte 7 counts the bytes that follow it: 8 + 10 = 18, the size built here. `at` is written
    // last, so it overrides what these defaults and the arguments put in the same places.
    Bytes s = {first, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq, 0, 0, 0, 0};
    for (std::size_t i = 0; i < at.size(); ++i) {
        // Grows the sense when `at` runs past its end, but leaves the count in byte 7 alone; a
        // caller that needs a longer sense to be believed has to set that byte itself.
        if (from + i >= s.size()) s.resize(from + i + 1);
        s[from + i] = at[i];
    }
    return s;
}

// Descriptor sense with one ATA status return descriptor (09h, 0Ch).
Bytes Descriptor(std::uint8_t key, std::uint8_t ascq, std::uint8_t error, std::uint8_t status, std::uint8_t mid,
                 std::uint8_t high) {
    // The 8-byte header announces 14 more bytes, 22 in all. Within them the error register is at
    // byte 11, LBA mid at 17, LBA high at 19 and status at 21; the device register and the ASC are
    // left at 0.
    return {0x72, key, 0x00, ascq, 0, 0, 0, 14, 0x09, 0x0C, 0x00, error, 0, 0, 0, 0, 0, mid, 0, high, 0x00, status};
}

// Each row gives raw sense and the registers expected from it. Rows with kNone expect zeros
// throughout, so sense without ATA registers must not leave stray values that could pass for a
// disk's answer. lbaKnown is kept apart from the LBA bytes because zeros there can be real, as in
// the aborted descriptor row.
TEST(AtaRegistersFromSense, DescriptorAndBothFixedLayouts) {
    struct Case {
        const char* name;
        Bytes sense;
        AtaSenseLayout layout;
        std::uint8_t error, status, device, count;
        bool lbaKnown;
        std::uint8_t mid, high;
    } cases[] = {
        // As QEMU's disk behind the guest's libata answered RETURN STATUS with CK_COND.
        {"descriptor, good status", Descriptor(0x01, 0x1D, 0x00, 0x50, 0x4F, 0xC2), AtaSenseLayout::kDescriptor,
         0x00, 0x50, 0x00, 0x00, true, 0x4F, 0xC2},
        {"descriptor, threshold exceeded", Descriptor(0x01, 0x1D, 0x00, 0x50, 0xF4, 0x2C),
         AtaSenseLayout::kDescriptor, 0x00, 0x50, 0x00, 0x00, true, 0xF4, 0x2C},
        {"descriptor, aborted", Descriptor(0x0B, 0x00, 0x04, 0x51, 0x00, 0x00), AtaSenseLayout::kDescriptor, 0x04,
         0x51, 0x00, 0x00, true, 0x00, 0x00},
        {"descriptor sense behind another descriptor",
         {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 20, 0x00, 0x04, 0, 0, 0, 0, 0x09, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2,
          0x40, 0x50},
         AtaSenseLayout::kDescriptor, 0x00, 0x50, 0x40, 0x00, true, 0x4F, 0xC2},
        {"fixed (SAT), good status, VALID set", Fixed(0xF0, 0x01, 0x00, 0x1D, 3, {0x00, 0x50, 0x40, 0x00, 10, 0x00, 0x00, 0x4F, 0xC2}),
         AtaSenseLayout::kFixed, 0x00, 0x50, 0x40, 0x00, true, 0x4F, 0xC2},
        {"fixed (SAT), threshold exceeded, VALID clear", Fixed(0x70, 0x01, 0x00, 0x1D, 3, {0x00, 0x50, 0x40, 0x00, 10, 0x00, 0x00, 0xF4, 0x2C}),
         AtaSenseLayout::kFixed, 0x00, 0x50, 0x40, 0x00, true, 0xF4, 0x2C},
        // As the guest's 6.1 kernel answered a command the disk aborted.
        {"fixed, shifted to bytes 8-11, aborted", Fixed(0x70, 0x0B, 0x00, 0x00, 8, {0x04, 0x41, 0x40, 0x01}),
         AtaSenseLayout::kFixedShifted, 0x04, 0x41, 0x40, 0x01, false, 0x00, 0x00},
        {"fixed, shifted, with the LBA bytes returned",
         [] {
             // Twelve bytes from offset 8 reach byte 19, so the vector grows from 18 to 20 bytes
             // and 0x4F and 0xC2 land in bytes 18 and 19. Byte 7 has to become 12 to announce
             // them, as 8 + 12 = 20.
             Bytes s = Fixed(0x70, 0x01, 0x00, 0x1D, 8, {0x00, 0x50, 0x40, 0x00, 0, 0, 0, 0, 0, 0x00, 0x4F, 0xC2});
             s[7] = 12;   // 20 bytes
             return s;
         }(),
         AtaSenseLayout::kFixedShifted, 0x00, 0x50, 0x40, 0x00, true, 0x4F, 0xC2},
        {"refused: ILLEGAL REQUEST, invalid command operation code", Fixed(0x70, 0x05, 0x20, 0x00),
         AtaSenseLayout::kNone, 0, 0, 0, 0, false, 0, 0},
        {"refused in descriptor form", {0x72, 0x05, 0x20, 0x00, 0, 0, 0, 0}, AtaSenseLayout::kNone, 0, 0, 0, 0, false,
         0, 0},
        {"descriptor cut short", Bytes{0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14, 0x09, 0x0C, 0, 0}, AtaSenseLayout::kNone,
         0, 0, 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The real size is passed beside the data because the sense's own count can promise more
        // than arrived: the row cut short announces 8 + 14 = 22 bytes and has 12.
        const AtaRegisters r = ParseAtaRegisters(c.sense.data(), c.sense.size());
        EXPECT_EQ(r.layout, c.layout);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.device, c.device);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.lbaKnown, c.lbaKnown);
        EXPECT_EQ(r.lbaMid, c.mid);
        EXPECT_EQ(r.lbaHigh, c.high);
        // The error is bit 0 of the status register: 0x51 and 0x41 have it set, 0x50 does not.
        // Where no registers were found the status is 0, so no command error is claimed.
        EXPECT_EQ(r.CommandError(), (c.status & 0x01) != 0);
    }
}

// An answer with CHECK CONDITION and the given sense. The residual defaults to 0, which says that
// all data moved, so the sense is then the only sign that something is different.
Outcome Sense(Bytes sense, std::uint32_t residual = 0) {
    Outcome o;
    o.scsiStatus = os::kScsiStatusCheckCondition;
    o.sense = std::move(sense);
    o.residual = residual;
    return o;
}

// One drive, number 3, opened into slot 0, so that mixing up drive numbers and slots would show.
// port is declared before set because set is built on it and has to be destroyed first.
struct AtaDrive {
    FakeScsiPort port;
    CBridgeDriveSet set{port};
    std::uint8_t sector[512];

    AtaDrive() {
        port.drives[3] = FakeDrive{};
        EXPECT_EQ(set.OpenDrive(3), 0);
        // Filled with a value other than zero, so a sector the drive set cleared can be told from
        // one it never touched.
        std::memset(sector, 0xEE, sizeof sector);
    }
    // at() throws when fewer requests were sent, which fails the test instead of reading past the
    // end.
    std::uint8_t Opcode(std::size_t request) const { return port.sent.at(request).cdb.at(0); }
};

TEST(DriveSetAta, SixteenByteFormAnsweredTakesTheSectorAndIsKept) {
    AtaDrive d;
    const AtaAnswer a = d.set.SendAtaCommand(0, IdentifyDeviceCommand(), d.sector);
    EXPECT_EQ(a.result, AtaResult::kDone);
    EXPECT_EQ(a.form, 16);
    ASSERT_EQ(d.port.sent.size(), 1u);
    const auto& r = d.port.sent[0].block.sptd;
    // The port's copy of the CDB is compared with the one built directly, so the drive set must
    // send the command's bytes unchanged.
    EXPECT_EQ(d.port.sent[0].cdb, CdbBytes(AtaPassThroughCdb(IdentifyDeviceCommand(), 16)));
    EXPECT_EQ(r.dataIn, os::kScsiDataIn);
    EXPECT_EQ(r.dataTransferLength, 512u);
    EXPECT_EQ(d.set.AtaFormAt(0), 16);

    // A non-data command: no data, the direction left unspecified.
    EXPECT_EQ(d.set.SendAtaCommand(0, SmartReturnStatusCommand(), nullptr).result, AtaResult::kDone);
    EXPECT_EQ(d.port.sent[1].block.sptd.dataTransferLength, 0u);
    EXPECT_EQ(d.port.sent[1].block.sptd.dataIn, os::kScsiDataUnspecified);
}

TEST(DriveSetAta, TwelveByteFormWhereSixteenIsAnUnknownOpcode) {
    AtaDrive d;
    // The outcome is chosen from the request itself, which the port has already recorded in
    // sent[i] when it calls this. Opcode 0x85 is refused as unknown; the 12-byte form gets the
    // default good outcome.
    d.port.outcome = [&](std::size_t i) {
        return d.port.sent[i].cdb[0] == 0x85 ? Sense(Fixed(0x70, 0x05, 0x20, 0x00), 512) : Outcome{};
    };
    AtaAnswer a = d.set.SendAtaCommand(0, IdentifyDeviceCommand(), d.sector);
    EXPECT_EQ(a.result, AtaResult::kDone);
    EXPECT_EQ(a.form, 12);
    ASSERT_EQ(d.port.sent.size(), 2u);
    EXPECT_EQ(d.Opcode(0), 0x85);
    EXPECT_EQ(d.port.sent[1].cdb, CdbBytes(AtaPassThroughCdb(IdentifyDeviceCommand(), 12)));
    // The next command goes out in the form that was answered.
    a = d.set.SendAtaCommand(0, SmartReadDataCommand(), d.sector);
    EXPECT_EQ(a.result, AtaResult::kDone);
    ASSERT_EQ(d.port.sent.size(), 3u);
    // Three requests in total show that the refused 16-byte form was not tried a second time: 0x85
    // and 0xA1 for the first command, then 0xA1 at once.
    EXPECT_EQ(d.Opcode(2), 0xA1);
}

// `sent` is the number of requests the first command may cost. An unknown opcode for (16) leads on
// to (12), hence 2. An invalid field for (16) ends the attempt at 1, although that row's (12)
// would have succeeded.
TEST(DriveSetAta, BothFormsRefusedIsNoPassThroughAndNothingMoreIsSent) {
    struct Case {
        const char* name;
        Outcome sixteen;
        Outcome twelve;
        std::size_t sent;
    } cases[] = {
        // USB mass storage: the residual says nothing moved.
        {"both unknown opcodes, residual 512", Sense(Fixed(0x70, 0x05, 0x20, 0x00), 512),
         Sense(Fixed(0x70, 0x05, 0x20, 0x00), 512), 2},
        // virtio-scsi: the residual says all moved, only the status tells.
        {"both unknown opcodes, residual 0", Sense(Fixed(0x70, 0x05, 0x20, 0x00)), Sense(Fixed(0x70, 0x05, 0x20, 0x00)),
         2},
        {"(12) an invalid field", Sense(Fixed(0x70, 0x05, 0x20, 0x00)), Sense(Fixed(0x70, 0x05, 0x24, 0x00)), 2},
        {"(16) an invalid field, in descriptor sense", Sense({0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0}), Outcome{}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtaDrive d;
        d.port.outcome = [&](std::size_t i) { return d.port.sent[i].cdb[0] == 0x85 ? c.sixteen : c.twelve; };
        AtaAnswer a = d.set.SendAtaCommand(0, IdentifyDeviceCommand(), d.sector);
        EXPECT_EQ(a.result, AtaResult::kNoPassThrough);
        EXPECT_EQ(d.port.sent.size(), c.sent);
        // -1 marks the slot as having no pass-through. It is remembered, so the second command
        // below gets the same result while the count of requests stays where it was.
        EXPECT_EQ(d.set.AtaFormAt(0), -1);
        // The 0xEE fill is gone: after a refusal the caller finds zeros, not old content that
        // could be taken for a sector.
        EXPECT_EQ(std::count(d.sector, d.sector + 512, 0), 512);
        a = d.set.SendAtaCommand(0, SmartReturnStatusCommand(), nullptr);
        EXPECT_EQ(a.result, AtaResult::kNoPassThrough);
        EXPECT_EQ(d.port.sent.size(), c.sent);
    }
}

// In each row the bridge accepts the 16-byte form but the command does not succeed. The result
// separates an error the disk reported through its registers, kCommandError, from an answer that
// cannot be used, kFailed; neither may lead to a try with the 12-byte form.
TEST(DriveSetAta, StatusAndResidualAreCheckedBeforeTheData) {
    struct Case {
        const char* name;
        Outcome outcome;
        AtaResult result;
    } cases[] = {
        {"GOOD with a residual", [] {
             Outcome o;
             o.residual = 512;
             return o;
         }(), AtaResult::kFailed},
        {"GOOD, 2 bytes short", [] {
             Outcome o;
             // A residual of 2 leaves 510 of 512 bytes. GOOD status does not make up for that: the
             // whole sector is dropped.
             o.residual = 2;
             return o;
         }(), AtaResult::kFailed},
        {"the disk aborted it (fixed sense, shifted)", Sense(Fixed(0x70, 0x0B, 0x00, 0x00, 8, {0x04, 0x41, 0x40, 0x01})),
         AtaResult::kCommandError},
        {"the disk aborted it (descriptor)", Sense(Descriptor(0x0B, 0x00, 0x04, 0x51, 0, 0)), AtaResult::kCommandError},
        {"MEDIUM ERROR without registers", Sense(Fixed(0x70, 0x03, 0x11, 0x00)), AtaResult::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtaDrive d;
        d.port.outcome = [&](std::size_t) { return c.outcome; };
        const AtaAnswer a = d.set.SendAtaCommand(0, SmartReadDataCommand(), d.sector);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(d.port.sent.size(), 1u);
        EXPECT_EQ(std::count(d.sector, d.sector + 512, 0), 512);   // nothing of it is passed on
        // 0 stands for a form not yet known, apart from 16 and 12 for a form that worked and -1
        // for no pass-through, so the next command starts the choice anew.
        EXPECT_EQ(d.set.AtaFormAt(0), 0);                           // nor is the form taken as known
    }
}

TEST(DriveSetAta, ReturnStatusRegistersFromTheCheckConditionAnswer) {
    AtaDrive d;
    // CHECK CONDITION is the expected way for the registers to come back here: key 0x01 with a
    // status of 0x50 counts as done, and the form is kept as it is after GOOD.
    d.port.outcome = [](std::size_t) { return Sense(Descriptor(0x01, 0x1D, 0x00, 0x50, 0xF4, 0x2C)); };
    const AtaAnswer a = d.set.SendAtaCommand(0, SmartReturnStatusCommand(), nullptr);
    EXPECT_EQ(a.result, AtaResult::kDone);
    EXPECT_TRUE(a.registers.lbaKnown);
    EXPECT_EQ(a.registers.lbaMid, 0xF4);
    EXPECT_EQ(a.registers.lbaHigh, 0x2C);
    EXPECT_EQ(d.set.AtaFormAt(0), 16);
}

// Both rows end in a reopened drive, though their results differ: only the port's own time-out is
// kTimedOut, and a transport error is kFailed.
TEST(DriveSetAta, ADriveThatDidNotAnswerIsOpenedAgainForTheNextCommands) {
    struct Case {
        const char* name;
        Outcome outcome;
        AtaResult result;
    } cases[] = {
        {"the port's time-out", [] {
             Outcome o;
             o.kind = Outcome::kPendingError;
             o.error = os::kErrorSemTimeout;
             return o;
         }(), AtaResult::kTimedOut},
        {"a transport failure", [] {
             Outcome o;
             o.transport = 0x00070000;
             return o;
         }(), AtaResult::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtaDrive d;
        // Only request 0 fails; later ones succeed, so what follows depends on the reopened drive
        // alone.
        d.port.outcome = [&](std::size_t i) { return i == 0 ? c.outcome : Outcome{}; };
        const AtaAnswer a = d.set.SendAtaCommand(0, IdentifyDeviceCommand(), d.sector);
        EXPECT_EQ(a.result, c.result);
        EXPECT_TRUE(a.reopened);
        // Drive 3 was opened twice, once by the fixture and once after the failure. The slot keeps
        // its number, so callers that hold slot 0 need not notice.
        EXPECT_EQ(d.port.opened, (std::vector<unsigned>{3, 3}));
        EXPECT_EQ(d.port.open.count(3), 1u);
        EXPECT_EQ(d.set.DriveNumberAt(0), 3);
        // The disk test's commands go to the drive opened again.
        std::uint8_t block[512];
        EXPECT_EQ(d.set.ReadChunk(0, 100, block, sizeof block), kScsiCarriedOut);
        EXPECT_EQ(d.port.sent.back().drive, 3u);
        EXPECT_EQ(d.port.misuse, 0);
    }
}

}  // namespace
