#include "bridge/ata_pass_through.h"

namespace {

constexpr std::uint8_t kCheckCondition = 0x20;   // CK_COND
constexpr std::uint8_t kOneSectorIn = 0x0E;      // T_DIR, BYT_BLOK, T_LENGTH = COUNT

AtaCommand Smart(std::uint8_t feature, AtaProtocol protocol) {
    AtaCommand c;
    c.protocol = protocol;
    c.features = feature;
    c.lbaMid = kSmartKeyMid;
    c.lbaHigh = kSmartKeyHigh;
    c.command = kAtaSmart;
    if (protocol == AtaProtocol::kPioDataIn) c.count = 1;
    return c;
}

}  // namespace

CommandBlock AtaPassThroughCdb(const AtaCommand& command, int form) {
    CommandBlock cdb;
    const std::uint8_t protocol = static_cast<std::uint8_t>(static_cast<std::uint8_t>(command.protocol) << 1);
    std::uint8_t flags = command.protocol == AtaProtocol::kPioDataIn ? kOneSectorIn : 0;
    if (command.checkCondition) flags |= kCheckCondition;
    if (form == 16) {
        cdb.length = 16;
        cdb.bytes[0] = kOpAtaPassThrough16;
        cdb.bytes[1] = protocol;
        cdb.bytes[2] = flags;
        cdb.bytes[4] = command.features;
        cdb.bytes[6] = command.count;
        cdb.bytes[8] = command.lbaLow;
        cdb.bytes[10] = command.lbaMid;
        cdb.bytes[12] = command.lbaHigh;
        cdb.bytes[13] = command.device;
        cdb.bytes[14] = command.command;
    } else {
        cdb.length = 12;
        cdb.bytes[0] = kOpAtaPassThrough12;
        cdb.bytes[1] = protocol;
        cdb.bytes[2] = flags;
        cdb.bytes[3] = command.features;
        cdb.bytes[4] = command.count;
        cdb.bytes[5] = command.lbaLow;
        cdb.bytes[6] = command.lbaMid;
        cdb.bytes[7] = command.lbaHigh;
        cdb.bytes[8] = command.device;
        cdb.bytes[9] = command.command;
    }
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
