#pragma once
// The sense data a device returns with CHECK CONDITION, reduced to what decides what to do next:
// the sense key and the additional sense code with its qualifier; and, for an ATA PASS-THROUGH
// command, the ATA registers the disk answered with.

#include <cstddef>
#include <cstdint>

// Sense data, fixed (70h/71h) or descriptor (72h/73h) format.
struct SenseSummary {
    bool valid = false;
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
};
SenseSummary ParseSense(const std::uint8_t* sense, std::size_t length);

inline constexpr std::uint8_t kSenseKeyRecoveredError = 0x01;
inline constexpr std::uint8_t kSenseKeyNotReady = 0x02;
inline constexpr std::uint8_t kSenseKeyIllegalRequest = 0x05;
inline constexpr std::uint8_t kSenseKeyUnitAttention = 0x06;
inline constexpr std::uint8_t kSenseKeyAbortedCommand = 0x0B;

// Where the ATA registers of an ATA PASS-THROUGH answer were found.
enum class AtaSenseLayout {
    kNone,          // no registers in the sense data
    kDescriptor,    // the ATA status return descriptor (09h) of descriptor sense
    kFixed,         // fixed sense as SAT lays it out: error, status, device, count in bytes 3-6
                    // (the INFORMATION field), LBA low, mid, high in bytes 9-11
    kFixedShifted,  // fixed sense with error, status, device, count in bytes 8-11 and LBA low, mid,
                    // high in bytes 17-19 (as some Linux kernels' ATA translation answered)
};

inline constexpr std::uint8_t kAtaStatusError = 0x01;   // ERR
inline constexpr std::uint8_t kAtaStatusReady = 0x40;   // DRDY
inline constexpr std::uint8_t kAtaStatusBusy = 0x80;    // BSY
inline constexpr std::uint8_t kAtaErrorAbort = 0x04;    // ABRT

struct AtaRegisters {
    AtaSenseLayout layout = AtaSenseLayout::kNone;
    std::uint8_t error = 0;
    std::uint8_t status = 0;
    std::uint8_t device = 0;
    std::uint8_t count = 0;
    bool lbaKnown = false;   // the LBA bytes lie within the sense data returned
    std::uint8_t lbaLow = 0;
    std::uint8_t lbaMid = 0;
    std::uint8_t lbaHigh = 0;

    bool Found() const { return layout != AtaSenseLayout::kNone; }
    // The disk ended the command with an error (ERR in its status).
    bool CommandError() const { return Found() && (status & kAtaStatusError) != 0; }
};

// The ATA registers in the sense data of an ATA PASS-THROUGH command. In descriptor sense they are
// the ATA status return descriptor's. Fixed sense comes in two layouts (AtaSenseLayout); which one
// the bytes follow is decided from the bytes alone: the VALID bit (byte 0, bit 7) marks SAT's, and
// otherwise the layout whose status byte reads as a status the disk can end a command with (DRDY
// set, BSY clear) while the other's does not. kNone when neither does, or the sense data holds no
// ATA registers at all (a plain ILLEGAL REQUEST, say).
AtaRegisters ParseAtaRegisters(const std::uint8_t* sense, std::size_t length);

// "fixed", "fixed (shifted)", "descriptor", "none".
const char* AtaSenseLayoutName(AtaSenseLayout layout);
