#pragma once
// The SCSI ATA PASS-THROUGH commands that carry an ATA command through a USB-to-SATA bridge (T10's
// SCSI/ATA Translation): the 16-byte form (opcode 85h) and the 12-byte one (A1h), for the few ATA
// commands the drive set sends, non-data and PIO data-in of one 512-byte sector.
//
// ATA PASS-THROUGH(16):                         ATA PASS-THROUGH(12):
//   0  85h                                        0  A1h
//   1  protocol << 1 (bit 0 EXTEND, 0 here)       1  protocol << 1
//   2  OFF_LINE 7:6, CK_COND 5, T_TYPE 4,         2  as (16)
//      T_DIR 3, BYT_BLOK 2, T_LENGTH 1:0
//   3, 4  FEATURES 15:8, 7:0                      3  FEATURES
//   5, 6  COUNT 15:8, 7:0                         4  COUNT
//   7, 8  LBA 31:24, 7:0 (low)                    5  LBA 7:0 (low)
//   9, 10 LBA 39:32, 15:8 (mid)                   6  LBA 15:8 (mid)
//   11, 12 LBA 47:40, 23:16 (high)                7  LBA 23:16 (high)
//   13 DEVICE, 14 COMMAND, 15 CONTROL             8  DEVICE, 9 COMMAND, 10 reserved, 11 CONTROL
//
// A data-in command moves one sector: T_DIR 1 (from the device), BYT_BLOK 1 and T_TYPE 0 (the
// length counts 512-byte blocks), T_LENGTH 2 (the length is in COUNT), COUNT 1: byte 2 = 0Eh. A
// non-data command has T_LENGTH 0 and no data; RETURN STATUS sets CK_COND (byte 2 = 20h) so that
// the device's answer registers come back in the sense data even when the command succeeds.

#include <cstdint>

#include "bridge/block_commands.h"

inline constexpr std::uint8_t kOpAtaPassThrough16 = 0x85;
inline constexpr std::uint8_t kOpAtaPassThrough12 = 0xA1;

// The SAT protocol field values the drive set uses.
enum class AtaProtocol : std::uint8_t { kNonData = 3, kPioDataIn = 4 };

// One ATA command with 28-bit registers (none of the commands here needs more).
struct AtaCommand {
    AtaProtocol protocol = AtaProtocol::kNonData;
    bool checkCondition = false;   // CK_COND: return the registers in the sense data
    std::uint8_t features = 0;
    std::uint8_t count = 0;
    std::uint8_t lbaLow = 0;
    std::uint8_t lbaMid = 0;
    std::uint8_t lbaHigh = 0;
    std::uint8_t device = 0;
    std::uint8_t command = 0;

    // Data bytes the command moves: one sector for PIO data-in, none otherwise.
    std::uint32_t DataBytes() const { return protocol == AtaProtocol::kPioDataIn ? 512u : 0u; }
};

// 16 or 12 bytes as the table above shows.
CommandBlock AtaPassThroughCdb(const AtaCommand& command, int form);

inline constexpr std::uint8_t kAtaIdentifyDevice = 0xEC;
inline constexpr std::uint8_t kAtaSmart = 0xB0;
inline constexpr std::uint8_t kSmartReadData = 0xD0;
inline constexpr std::uint8_t kSmartReadThresholds = 0xD1;
inline constexpr std::uint8_t kSmartReturnStatus = 0xDA;
// SMART commands carry this key in LBA mid/high; RETURN STATUS answers it (good) or F4h/2Ch.
inline constexpr std::uint8_t kSmartKeyMid = 0x4F;
inline constexpr std::uint8_t kSmartKeyHigh = 0xC2;

// IDENTIFY DEVICE: PIO data-in, one sector.
AtaCommand IdentifyDeviceCommand();
// SMART READ DATA: PIO data-in, one sector; FEATURES D0h, the key in LBA mid/high.
AtaCommand SmartReadDataCommand();
// SMART READ ATTRIBUTE THRESHOLDS: as READ DATA with FEATURES D1h and LBA low 1 (the sector number
// the older standards that define it name).
AtaCommand SmartReadThresholdsCommand();
// SMART RETURN STATUS: non-data with CK_COND; FEATURES DAh, the key in LBA mid/high.
AtaCommand SmartReturnStatusCommand();
