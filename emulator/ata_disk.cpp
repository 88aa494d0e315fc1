/*
 * Answers ATA PASS-THROUGH commands as a SATA disk behind a bridge would. AtaPassThrough decodes
 * the CDB, tests that its transfer fields fit, and then hands out a sector built afresh from the
 * settings, a status with registers, or sense data for a refusal. Decode evens out the 12- and
 * 16-byte CDBs and Check lays the registers into the sense form that is set, so the command logic
 * in between deals with neither difference. No state is kept here: CountCrcErrors changes the
 * caller's settings, and the next SMART data sector shows the new count.
 */
#include "emulator/ata_disk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "ata/smart.h"

namespace emu {
namespace {

constexpr std::uint8_t kRecoveredError = 0x01;
constexpr std::uint8_t kIllegalRequest = 0x05;
constexpr std::uint8_t kAbortedCommand = 0x0B;
constexpr std::uint8_t kStatusGood = 0x50;      // DRDY, DSC
constexpr std::uint8_t kStatusAborted = 0x51;   // DRDY, DSC, ERR
constexpr std::uint8_t kErrorAbort = 0x04;
constexpr std::uint8_t kDevice = 0x40;

// Values of the PROTOCOL field, which Decode takes from bits 1 to 4 of CDB byte 1.
constexpr unsigned kProtocolNonData = 3;
constexpr unsigned kProtocolPioIn = 4;

void PutWord(AtaSector& s, unsigned index, std::uint16_t value) {
    s[2 * index] = static_cast<std::uint8_t>(value & 0xFF);
    s[2 * index + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Two characters a word, the first in the high byte, padded with spaces.
void PutText(AtaSector& s, unsigned first, unsigned words, std::string_view text) {
    // i ^ 1 swaps the two bytes of each word: text[0] lands at offset 1 and text[1] at offset 0.
    // Text longer than the field is cut off.
    for (unsigned i = 0; i < 2 * words; ++i) s[2 * first + (i ^ 1)] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
}

// The defaults describe a command that succeeded; Aborted and RETURN STATUS overwrite just what
// differs.
struct Registers {
    std::uint8_t error = 0, count = 0, lbaLow = 0, lbaMid = 0, lbaHigh = 0, device = kDevice, status = kStatusGood;
};

// Builds CHECK CONDITION with the registers in the given form. The additional sense code stays 00h
// in every form, so the caller passes the qualifier alone.
ScsiResult Check(AtaSenseForm form, std::uint8_t key, std::uint8_t ascq, const Registers& r) {
    ScsiResult result;
    result.scsiStatus = kScsiCheckCondition;
    std::uint8_t* s = result.sense;
    switch (form) {
    case AtaSenseForm::Descriptor: {
        // 14 counts the bytes after the first eight, and 0x0C those after the descriptor's first
        // two. The zeros before count and the LBA bytes are the high halves used by 48-bit
        // commands.
        const std::uint8_t bytes[22] = {0x72, key, 0x00, ascq, 0, 0, 0, 14,   0x09,     0x0C,     0x00,
                                        r.error, 0, r.count, 0, r.lbaLow, 0, r.lbaMid, 0, r.lbaHigh, r.device, r.status};
        std::memcpy(s, bytes, sizeof bytes);
        break;
    }
    case AtaSenseForm::Fixed:
        s[0] = 0xF0;   // VALID: the INFORMATION field holds the registers
        s[2] = key;
        s[3] = r.error;
        s[4] = r.status;
        s[5] = r.device;
        s[6] = r.count;
        s[7] = 10;
        s[9] = r.lbaLow;
        s[10] = r.lbaMid;
        s[11] = r.lbaHigh;
        s[13] = ascq;
        break;
    case AtaSenseForm::FixedShifted:
        s[0] = 0x70;
        s[2] = key;
        s[7] = 10;     // 18 bytes: of the LBA only its low byte lies within them
        s[8] = r.error;
        s[9] = r.status;
        s[10] = r.device;
        s[11] = r.count;
        s[13] = ascq;
        s[17] = r.lbaLow;
        s[18] = r.lbaMid;
        s[19] = r.lbaHigh;
        break;
    }
    return result;
}

// A refusal of the CDB itself, before any ATA command runs: there are no registers to return, so
// it is fixed-format sense whatever the ata-sense setting says.
ScsiResult IllegalRequest(std::uint8_t asc) {
    ScsiResult r;
    r.scsiStatus = kScsiCheckCondition;
    r.sense[0] = 0x70;
    r.sense[2] = kIllegalRequest;
    r.sense[7] = 10;
    r.sense[12] = asc;
    return r;
}

ScsiResult Aborted(AtaSenseForm form) {
    Registers r;
    r.error = kErrorAbort;
    r.status = kStatusAborted;
    return Check(form, kAbortedCommand, 0x00, r);
}

struct Command {
    unsigned protocol = 0;
    bool checkCondition = false;
    std::uint8_t flags = 0, features = 0, count = 0, lbaLow = 0, lbaMid = 0, lbaHigh = 0, command = 0;
};

// Where each form keeps the registers: FEATURES, COUNT, LBA low, mid, high, COMMAND (the low byte of
// each field in the 16-byte form).
Command Decode(const std::uint8_t* cdb, bool sixteen) {
    static constexpr std::uint8_t kAt16[6] = {4, 6, 8, 10, 12, 14};
    static constexpr std::uint8_t kAt12[6] = {3, 4, 5, 6, 7, 9};
    const std::uint8_t* at = sixteen ? kAt16 : kAt12;
    Command c;
    // Bit 0 of this byte is not part of the protocol: 0x08 gives protocol 4, PIO data-in.
    c.protocol = (cdb[1] >> 1) & 0x0F;
    c.flags = cdb[2];
    c.checkCondition = (cdb[2] & 0x20) != 0;
    c.features = cdb[at[0]];
    c.count = cdb[at[1]];
    c.lbaLow = cdb[at[2]];
    c.lbaMid = cdb[at[3]];
    c.lbaHigh = cdb[at[4]];
    c.command = cdb[at[5]];
    return c;
}

// One 512-byte sector in: T_DIR in, BYT_BLOK, T_TYPE 0, T_LENGTH = COUNT, COUNT 1.
bool OneSectorIn(const Command& c, bool dataIn, std::uint32_t length) {
    // The mask 0x1F leaves out CK_COND (0x20), so the caller may ask for the registers or not.
    return c.protocol == kProtocolPioIn && (c.flags & 0x1F) == 0x0E && c.count == 1 && dataIn && length == 512;
}

// Copies 512 bytes into data, so it may be called only after OneSectorIn has confirmed that
// length. With CK_COND the sector is still delivered, although the status is then CHECK CONDITION.
ScsiResult DataIn(const AtaSector& sector, const Command& c, AtaSenseForm form, std::uint8_t* data) {
    std::memcpy(data, sector.data(), sector.size());
    ScsiResult r = c.checkCondition ? Check(form, kRecoveredError, 0x1D, Registers{}) : ScsiResult{};
    r.transferred = 512;
    return r;
}

}  // namespace

AtaSector IdentifySector(const Settings& settings, std::string_view name) {
    const AtaSettings& a = settings.ata;
    const std::uint32_t seed = NameSeed(name);
    AtaSector s{};
    PutWord(s, 0, 0x0040);   // fixed device
    char serial[24];
    std::snprintf(serial, sizeof serial, "EMU%08X", static_cast<unsigned>(seed));
    // The serial made from the name is "EMU" and eight hex digits, 11 characters; PutText pads it
    // to the field's 20.
    PutText(s, 10, 10, a.serial.empty() ? std::string_view(serial) : std::string_view(a.serial));
    PutText(s, 23, 4, a.firmware);
    PutText(s, 27, 20, a.model);
    PutWord(s, 47, 0x8010);
    PutWord(s, 49, 0x0F00);   // LBA, DMA
    PutWord(s, 53, 0x0007);
    const std::uint64_t bytes = a.capacity != 0 ? a.capacity : settings.capacity;
    const std::uint64_t sectors = bytes / a.logicalSector;
    // Words 60 and 61 hold at most 28 bits of sector count, and words 100 to 103 the full one. A
    // disk of 2^40 bytes in 512-byte sectors has 2^31: the first pair stops at 0x0FFFFFFF while
    // the others give 0x80000000.
    const std::uint64_t sectors28 = std::min<std::uint64_t>(sectors, 0x0FFFFFFF);
    PutWord(s, 60, static_cast<std::uint16_t>(sectors28));
    PutWord(s, 61, static_cast<std::uint16_t>(sectors28 >> 16));
    std::uint16_t generations = 0;
    // One bit for each supported generation, from bit 1 up: generation 3 gives 0x000E.
    for (unsigned g = 1; g <= a.sataGeneration; ++g) generations = static_cast<std::uint16_t>(generations | (1u << g));
    PutWord(s, 76, generations);
    // The speed in use is a number, not a bit set: generation 3 gives 3 << 1 = 6, a slow link 2,
    // while word 76 keeps showing what is supported.
    const unsigned negotiated = a.Has(AtaFault::SlowLink) ? 1 : a.sataGeneration;
    PutWord(s, 77, static_cast<std::uint16_t>(negotiated << 1));
    PutWord(s, 80, 0x07F0);   // ATA-4 to ACS-3
    const bool smart = a.smart != AtaSmart::Unsupported;
    PutWord(s, 82, static_cast<std::uint16_t>(0x7000 | (smart ? 0x0001 : 0)));
    PutWord(s, 83, 0x7400);   // valid, LBA48
    PutWord(s, 84, 0x4163);   // valid, WWN
    // Word 82 says SMART is supported and this one that it is enabled, so a disk with SMART
    // disabled shows 0x7001 there and 0x7000 here.
    PutWord(s, 85, static_cast<std::uint16_t>(0x7000 | (a.smart == AtaSmart::Enabled ? 0x0001 : 0)));
    PutWord(s, 86, 0xB400);
    PutWord(s, 87, 0x4163);
    for (unsigned i = 0; i < 4; ++i) PutWord(s, 100 + i, static_cast<std::uint16_t>(sectors >> (16 * i)));
    // Valid; 8 logical sectors a physical one of 512-byte sectors, the sector size in words else.
    if (a.logicalSector == 512) {
        PutWord(s, 106, 0x6003);
    } else {
        PutWord(s, 106, 0x5000);
        PutWord(s, 117, static_cast<std::uint16_t>(a.logicalSector / 2));
    }
    // NAA 5, an OUI, 36 bits from the name.
    const std::uint64_t wwn = (std::uint64_t{0x5} << 60) | (std::uint64_t{0x0014EE} << 36) | (std::uint64_t{seed} << 4);
    // The WWN goes in with its most significant word first, the reverse of the sector count above.
    for (unsigned i = 0; i < 4; ++i) PutWord(s, 108 + i, static_cast<std::uint16_t>(wwn >> (16 * (3 - i))));
    PutWord(s, 217, static_cast<std::uint16_t>(a.rotation));
    // The signature and checksum come last: the checksum makes all 512 bytes add up to 0 modulo
    // 256, so a word changed after it would spoil the sector.
    s[510] = 0xA5;
    unsigned sum = 0;
    for (std::size_t i = 0; i < 511; ++i) sum += s[i];
    s[511] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    return s;
}

namespace {

// One row of the SMART table. The data and threshold sectors are both built from the same rows in
// the same order, so an attribute has the same slot in each.
struct Attribute {
    std::uint8_t id;
    std::uint16_t flags;
    std::uint8_t value, worst;
    std::uint64_t raw;
    std::uint8_t threshold;
};

// Ids and thresholds as a common disk keeps them, values of a healthy one.
constexpr Attribute kAttributes[] = {
    {1, 0x000B, 100, 100, 0, 6},     {3, 0x0027, 100, 100, 0, 0},   {4, 0x0032, 100, 100, 20, 20},
    {5, 0x0033, 100, 100, 0, 36},    {9, 0x0032, 99, 99, 1234, 0},  {12, 0x0032, 100, 100, 20, 0},
    {190, 0x0022, 69, 60, 31, 50},   {199, 0x003E, 200, 200, 0, 0},
};

// Call it last, when the other bytes are in place, since the checksum is worked out from them.
AtaSector Seal(AtaSector s) {
    s[511] = ata::SmartChecksumFor(s.data());
    return s;
}

}  // namespace

AtaSector SmartDataSector(const Settings& settings) {
    AtaSector s{};
    s[0] = 0x10;
    unsigned slot = 0;
    // A copy, because the faults below change the row for this answer only.
    for (Attribute a : kAttributes) {
        // Attribute 5 drops from 100 to its threshold of 36; its raw value stays 0.
        if (a.id == 5 && settings.ata.Has(AtaFault::FailingAttribute)) a.value = a.worst = a.threshold;
        if (a.id == 199) a.raw = settings.ata.crcErrors;
        // Slots of 12 bytes start at byte 2, so the second one begins at byte 14.
        std::uint8_t* e = s.data() + 2 + 12 * slot++;
        e[0] = a.id;
        e[1] = static_cast<std::uint8_t>(a.flags);
        e[2] = static_cast<std::uint8_t>(a.flags >> 8);
        e[3] = a.value;
        e[4] = a.worst;
        // Six bytes, low byte first: bits of the raw value above the 48th are dropped.
        for (int b = 0; b < 6; ++b) e[5 + b] = static_cast<std::uint8_t>(a.raw >> (8 * b));
    }
    s[362] = 0x82;   // off-line data collection completed
    s[367] = 0x7B;   // SMART capabilities
    s[368] = 0x03;
    s[370] = 0x01;   // error logging
    return Seal(s);
}

AtaSector SmartThresholdsSector() {
    AtaSector s{};
    s[0] = 0x10;
    unsigned slot = 0;
    for (const Attribute& a : kAttributes) {
        std::uint8_t* e = s.data() + 2 + 12 * slot++;
        e[0] = a.id;
        e[1] = a.threshold;
    }
    return Seal(s);
}

// The order of the checks decides which answer wins: a refused opcode comes before a short CDB,
// and that before a stall. The opcode is read first of all, so cdb must hold at least one byte.
ScsiResult AtaPassThrough(const Settings& settings, std::string_view name, const std::uint8_t* cdb,
                          std::size_t cdbLength, bool dataIn, std::uint8_t* data, std::uint32_t length) {
    const AtaSettings& a = settings.ata;
    const bool sixteen = cdb[0] == 0x85;
    if (a.Has(AtaFault::NoPassThrough)) return IllegalRequest(0x20);
    // A CDB too short for its opcode is reported as a system error rather than as sense data, as
    // it never reaches the disk.
    if (cdbLength < (sixteen ? 16u : 12u)) {
        ScsiResult r;
        r.systemError = true;
        r.systemErrorCode = kErrorInvalidParameter;
        return r;
    }
    if (a.Has(AtaFault::Stall)) {
        ScsiResult r;
        r.stalled = true;
        return r;
    }
    const Command c = Decode(cdb, sixteen);
    // The two shapes exclude each other by protocol. Each command below asks for the one it needs,
    // so IDENTIFY sent as a non-data command falls through to Aborted.
    const bool oneSector = OneSectorIn(c, dataIn, length);
    const bool nonData = c.protocol == kProtocolNonData && (c.flags & 0x03) == 0 && length == 0;
    if (!oneSector && !nonData) return IllegalRequest(0x24);

    if (c.command == 0xEC && oneSector) return DataIn(IdentifySector(settings, name), c, a.sense, data);
    if (c.command != 0xB0 || a.smart != AtaSmart::Enabled || c.lbaMid != 0x4F || c.lbaHigh != 0xC2)
        return Aborted(a.sense);
    if (c.features == 0xD0 && oneSector) return DataIn(SmartDataSector(settings), c, a.sense, data);
    if (c.features == 0xD1 && oneSector) return DataIn(SmartThresholdsSector(), c, a.sense, data);
    if (c.features == 0xDA && nonData) {
        // The verdict travels only in the registers, so without CK_COND the caller can't tell a
        // failing disk from a healthy one.
        if (!c.checkCondition) return {};
        Registers r;
        const bool failing = a.Has(AtaFault::FailingStatus);
        r.lbaMid = failing ? 0xF4 : 0x4F;
        r.lbaHigh = failing ? 0x2C : 0xC2;
        return Check(a.sense, kRecoveredError, 0x1D, r);
    }
    return Aborted(a.sense);
}

bool CountCrcErrors(Settings& settings, std::uint64_t& pending, std::uint32_t moved) {
    if (!settings.ata.Has(AtaFault::CrcErrors)) return false;
    constexpr std::uint64_t kMiB = 1 << 20;
    // The remainder is carried between calls: two transfers of 1.5 MiB count 1 and then 2 errors,
    // leaving pending at 0. With the fault off nothing is added to it.
    pending += moved;
    if (pending < kMiB) return false;
    settings.ata.crcErrors += pending / kMiB;
    pending %= kMiB;
    return true;
}

}  // namespace emu
