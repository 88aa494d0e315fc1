#pragma once
// The emulated enclosure's disk as SCSI sees it, for the physical-drive port: when
// BRIDGE_EMULATOR is set, the attached enclosures are drives 0, 1, ... in the order of their names,
// and each command is answered from the enclosure's settings and disk.img.
//
// Answers:
//   12 INQUIRY (EVPD 0)           standard data (inquiry.h): removable bit, identify text at 36
//   25 READ CAPACITY(10)          last LBA (0xFFFFFFFF from 0xFFFFFFFF up), the block length
//   9E/10 READ CAPACITY(16)       last LBA (8 bytes), the block length, the rest zero (32 bytes)
//   28 READ(10), 2A WRITE(10)     the disk image in blocks of the block length (512 or 4096),
//                                 32-bit LBA, 16-bit block count
//   88 READ(16), 8A WRITE(16)     the same with a 64-bit LBA and a 32-bit block count; for both
//                                 forms the transfer length must be the block count's bytes
//   FF 7B                         the tag bytes of the settings, zero-filled to the length
//   FF 04 7F                      the chip information block (inquiry.h), zero-filled
//   85 / A1 ATA PASS-THROUGH      the disk's ATA side (ata_disk.h)
// Anything else: CHECK CONDITION with fixed-format sense, ILLEGAL REQUEST (ASC 20h invalid
// command, 24h invalid field in CDB or a READ/WRITE transfer length that is not the block count's
// bytes, 21h LBA out of range), and no data moved.
// Faults: scsi-fail (every command fails at the system call), disk-corrupt (one byte of each
// READ flipped), unplug-mid-io (the next READ/WRITE moves half of its data, the enclosure
// detaches and the command fails at the system call; the fault clears itself), write-protect
// (every WRITE gets CHECK CONDITION, DATA PROTECT, ASC 27h, and writes nothing), read-no-data,
// read-stale and read-short (the next READ is answered GOOD with nothing of its blocks put into
// the caller's buffer, with the data of the command before it, or with the first half of its
// blocks and the rest as a residual; each clears itself), and the address
// faults of state.h (lba-truncate, fake-capacity, address-bit; a read of a block that
// fake-capacity ... error lost gets CHECK CONDITION, MEDIUM ERROR, ASC 11h, and moves nothing).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/disk_image.h"
#include "emulator/state.h"

namespace emu {

// Windows system error codes (the drive set reports 0xFF00 plus the code).
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorDeviceNotConnected = 1167;

inline constexpr std::uint8_t kScsiGood = 0x00;
inline constexpr std::uint8_t kScsiCheckCondition = 0x02;

struct ScsiResult {
    bool systemError = false;          // the system call failed; nothing below is valid
    std::uint32_t systemErrorCode = 0;
    std::uint8_t scsiStatus = kScsiGood;
    std::uint8_t sense[24] = {};       // fixed-format sense data on CHECK CONDITION
    std::uint32_t transferred = 0;     // data bytes moved
    // No answer at all (the ata-stall fault): the port lets the command's time-out pass and fails
    // it as the system does, kErrorSemTimeout; the drive then takes no further command until it is
    // opened again, as the system's ports give such a drive up.
    bool stalled = false;
};

inline constexpr std::uint32_t kErrorSemTimeout = 121;

// Names of the attached enclosures under BRIDGE_EMULATOR, sorted; drive n is the n-th.
std::vector<std::string> AttachedEnclosureNames();
// The folder of the enclosure with that name under BRIDGE_EMULATOR (empty when unset).
std::filesystem::path EnclosureDirectory(const std::string& name);

// One opened emulated drive. The settings are read again whenever the settings file changes and
// the disk image stays open, so a command costs about what the file access costs. Commands from
// several threads are serialised.
class ScsiDisk {
public:
    explicit ScsiDisk(std::filesystem::path enclosureDir);
    ScsiDisk(const ScsiDisk&) = delete;
    ScsiDisk& operator=(const ScsiDisk&) = delete;

    const std::filesystem::path& Dir() const { return dir_; }
    ScsiResult Execute(const std::uint8_t* cdb, std::size_t cdbLength, bool dataIn, std::uint8_t* data,
                       std::uint32_t length);

private:
    bool RefreshSettings();
    ScsiResult ExecuteLocked(const std::uint8_t* cdb, std::size_t cdbLength, bool dataIn, std::uint8_t* data,
                             std::uint32_t length);
    ScsiResult Transfer(bool write, std::uint64_t lba, std::uint32_t blocks, bool dataIn, std::uint8_t* data,
                        std::uint32_t length);
    std::optional<ScsiResult> MoveMapped(bool write, std::uint64_t lba, std::uint32_t blocks, std::uint8_t* data);

    std::filesystem::path dir_;
    std::mutex mutex_;
    Enclosure enclosure_;
    bool loaded_ = false;
    std::int64_t settingsTime_ = 0;     // the settings file's modification time, system ticks
    std::uint64_t settingsSize_ = 0;
    DiskImage disk_;
    // The bridge's data buffer: the data the last commands moved, in or out (a stale READ's data).
    std::vector<std::uint8_t> bridgeBuffer_;
    bool movedData_ = true;   // the command being answered put its data into the buffer
    bool givenUp_ = false;          // a command stalled: the drive answers no more
    std::uint64_t crcPending_ = 0;  // bytes moved toward the next interface CRC error (crc-errors)
};

// One command on the enclosure in that folder (opens and closes it; ScsiDisk for many commands).
ScsiResult ExecuteScsi(const std::filesystem::path& enclosureDir, const std::uint8_t* cdb, std::size_t cdbLength,
                       bool dataIn, std::uint8_t* data, std::uint32_t length);

}  // namespace emu
