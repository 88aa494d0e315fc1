/*
 * Builds the ATA commands the drive set sends and packs them into either pass-through CDB. The
 * builder functions fill an AtaCommand that knows nothing of the CDB form, and AtaPassThroughCdb
 * places its fields through a table of byte offsets. One command can therefore be packed again in
 * the other form without being rebuilt.
 */
#include "bridge/ata_pass_through.h"

namespace {

constexpr std::uint8_t kCheckCondition = 0x20;   // CK_COND
constexpr std::uint8_t kOneSectorIn = 0x0E;      // T_DIR, BYT_BLOK, T_LENGTH = COUNT

// Where each form keeps the 28-bit registers (the low byte of each field in the 16-byte form).
struct AtaCdbLayout {
    std::uint8_t length, opcode, features, count, lbaLow, lbaMid, lbaHigh, device, command;
};
// Only the low byte of each 16-bit field has an offset here. The high bytes (3, 5, 7, 9 and 11)
// are never written and stay zero.
constexpr AtaCdbLayout kAtaCdb16 = {16, kOpAtaPassThrough16, 4, 6, 8, 10, 12, 13, 14};
constexpr AtaCdbLayout kAtaCdb12 = {12, kOpAtaPassThrough12, 3, 4, 5, 6, 7, 8, 9};

AtaCommand Smart(std::uint8_t feature, AtaProtocol protocol) {
    AtaCommand c;
    c.protocol = protocol;
    c.features = feature;
    c.lbaMid = kSmartKeyMid;
    c.lbaHigh = kSmartKeyHigh;
    c.command = kAtaSmart;
    // The transfer length is taken from COUNT, so a data-in command needs 1 there, while a
    // non-data command leaves it 0.
    if (protocol == AtaProtocol::kPioDataIn) c.count = 1;
    return c;
}

}  // namespace

CommandBlock AtaPassThroughCdb(const AtaCommand& command, int form) {
    CommandBlock cdb;
    // The protocol field starts at bit 1: PIO data-in (4) becomes 08h and non-data (3) becomes
    // 06h.
    const std::uint8_t protocol = static_cast<std::uint8_t>(static_cast<std::uint8_t>(command.protocol) << 1);
    std::uint8_t flags = command.protocol == AtaProtocol::kPioDataIn ? kOneSectorIn : 0;
    if (command.checkCondition) flags |= kCheckCondition;
    // A form other than 16 selects the 12-byte layout.
    const AtaCdbLayout& at = form == 16 ? kAtaCdb16 : kAtaCdb12;
    cdb.length = at.length;
    cdb.bytes[0] = at.opcode;
    cdb.bytes[1] = protocol;
    cdb.bytes[2] = flags;
    cdb.bytes[at.features] = command.features;
    cdb.bytes[at.count] = command.count;
    cdb.bytes[at.lbaLow] = command.lbaLow;
    cdb.bytes[at.lbaMid] = command.lbaMid;
    cdb.bytes[at.lbaHigh] = command.lbaHigh;
    cdb.bytes[at.device] = command.device;
    cdb.bytes[at.command] = command.command;
    return cdb;
}

AtaCommand IdentifyDeviceCommand() {
    AtaCommand c;
    c.protocol = AtaProtocol::kPioDataIn;
    c.count = 1;
    c.command = kAtaIdentifyDevice;
    return c;
}

AtaCommand SmartReadDataCommand() { return Smart(kSmartReadData, AtaProtocol::kPioDataIn); }

AtaCommand SmartReadThresholdsCommand() {
    AtaCommand c = Smart(kSmartReadThresholds, AtaProtocol::kPioDataIn);
    c.lbaLow = 1;
    return c;
}

AtaCommand SmartReturnStatusCommand() {
    AtaCommand c = Smart(kSmartReturnStatus, AtaProtocol::kNonData);
    c.checkCondition = true;
    return c;
}
