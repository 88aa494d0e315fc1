#pragma once
// The emulated disk's ATA side, as a SAT-capable bridge passes it through: ATA PASS-THROUGH(16)
// (85h) and (12) (A1h) with IDENTIFY DEVICE (ECh) and SMART (B0h: READ DATA D0h, READ THRESHOLDS
// D1h, RETURN STATUS DAh), built from the enclosure's settings (ata_settings.h).
//
// Answers: a PIO data-in command (one 512-byte sector: T_DIR in, BYT_BLOK, T_LENGTH in COUNT,
// COUNT 1) moves the sector with GOOD status; a non-data command ends GOOD, or with CK_COND
// CHECK CONDITION, RECOVERED ERROR, 00h/1Dh (ATA pass-through information available) and the
// registers; a command the disk does not carry out (another ATA command, SMART without its key
// 4Fh/C2h, SMART disabled or unsupported) CHECK CONDITION, ABORTED COMMAND, error 04h (ABRT),
// status 51h. The registers come in the sense form of the setting ata-sense: the ATA status
// return descriptor (descriptor), SAT's fixed layout (fixed), or fixed with error, status, device
// and count in bytes 8-11 (fixed-shifted). A CDB whose fields do not fit (another protocol, a
// length other than the command's) gets ILLEGAL REQUEST, 24h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "emulator/scsi.h"
#include "emulator/state.h"

namespace emu {

using AtaSector = std::array<std::uint8_t, 512>;

// What the disk answers to IDENTIFY DEVICE, SMART READ DATA and READ THRESHOLDS: the settings of
// the enclosure named `name` (the serial number and WWN default to ones made from the name).
AtaSector IdentifySector(const Settings& settings, std::string_view name);
AtaSector SmartDataSector(const Settings& settings);
AtaSector SmartThresholdsSector();

// One ATA PASS-THROUGH command (cdb[0] 85h or A1h) on the enclosure. ata-stall answers nothing
// (ScsiResult::stalled), no-ata-pass-through refuses it as an unknown opcode.
ScsiResult AtaPassThrough(const Settings& settings, std::string_view name, const std::uint8_t* cdb,
                          std::size_t cdbLength, bool dataIn, std::uint8_t* data, std::uint32_t length);

// The crc-errors fault: counts `moved` bytes of a READ or WRITE into `pending` and one interface
// CRC error into settings.ata.crcErrors for each whole MiB; true when the count changed.
bool CountCrcErrors(Settings& settings, std::uint64_t& pending, std::uint32_t moved);

}  // namespace emu
