#pragma once
// Answers that the emulated bridge gives both through SCSI and through the vendor library.

#include <array>
#include <cstdint>

#include "emulator/state.h"

namespace emu {

inline constexpr std::size_t kInquiryLength = 96;
// Standard INQUIRY data: peripheral device type 0 (direct access), byte 1 bit 7 the removable
// bit, vendor "EMULATED", product "USB-SATA BRIDGE", revision "0100", and the identify text at
// byte 36 (the start of the vendor-specific area), zero-padded to byte 55.
std::array<std::uint8_t, kInquiryLength> InquiryData(const Settings& settings);

inline constexpr std::size_t kChipInfoLength = 16;
// The bridge's chip information (vendor library BRGetChipInfo, SCSI FF 04 7F):
// bytes 0..5 "BR719\0", byte 6 chip revision 0x01, byte 7 0, bytes 8..10 the serial flash's
// JEDEC identifier, byte 11 the flash size in KiB (64), bytes 12..15 0.
std::array<std::uint8_t, kChipInfoLength> ChipInfo();

inline constexpr std::array<std::uint8_t, 3> kFlashJedecId{0xEF, 0x30, 0x10};

}  // namespace emu
