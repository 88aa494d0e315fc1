#pragma once
// The emulated enclosures on disk. Each one is a folder under the root named by BRIDGE_EMULATOR:
//   <root>/<name>/settings.txt   key = value lines (see FormatSettings)
//   <root>/<name>/flash.bin      the serial flash, 65536 bytes, erased bytes read 0xFF
//   <root>/<name>/disk.img       the disk behind the bridge, sparse segment files of the capacity
//                                (disk_image.h)
// The programs' libraries and the control tool read these files afresh on every call, so a change
// made by one process is seen by the next call of another.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/ata_settings.h"

namespace emu {

inline constexpr const char* kRootVariable = "BRIDGE_EMULATOR";
inline constexpr std::size_t kFlashSize = 65536;
inline constexpr std::size_t kSectorSize = 4096;
inline constexpr std::uint32_t kTagRecordAddress = 0x9000;
inline constexpr std::size_t kTagRecordBytes = 512;
inline constexpr std::uint32_t kBlockSize = 512;         // the default logical block length
inline constexpr std::uint32_t kLargeBlockSize = 4096;   // the other one a disk can have
inline constexpr std::uint64_t kMaxDiskBlocks = std::uint64_t{1} << 36;
inline constexpr std::uint64_t kDefaultCapacity = 64ull << 20;
inline constexpr std::size_t kMaxIdentifyLength = 20;   // INQUIRY bytes 36 to 55
inline constexpr std::size_t kMaxUsbIdLength = 200;
inline constexpr std::size_t kMaxTagBytes = 64;
inline constexpr std::string_view kUsbIdPrefix = "usb\\vid_6b2d&pid_7206";

enum class Fault : unsigned {
    StuckBusy,     // flash status bit 0 never clears
    EraseNoop,     // sector and chip erase leave the data as it was
    CorruptRead,   // every flash read returns one wrong byte
    NoDrive,       // GetDriveList leaves this enclosure out
    UsbIdFail,     // GetUsbIdList returns -1
    EraseFail,     // sector and chip erase return -1 and change nothing
    ScsiFail,      // every SCSI command fails at the system call
    DiskCorrupt,   // one byte of each READ is wrong
    UnplugMidIo,   // the next READ/WRITE stops half way and the enclosure detaches
    BusyIgnoresProgram,   // programming while the flash is busy changes nothing
    WriteProtect,         // every WRITE gets CHECK CONDITION, DATA PROTECT, write protected
    UnitAttention,        // the next command gets CHECK CONDITION, UNIT ATTENTION, reset; clears itself
    // A bridge that answers the next READ as done with nothing of its blocks in it; each clears
    // itself after that READ:
    ReadNoData,           // all bytes reported moved, none put into the caller's buffer
    ReadStale,            // the bridge's buffer as the last command left it: that command's data
    ReadShort,            // the first half of the blocks, the rest reported as a residual (GOOD)
};
inline constexpr unsigned kFaultCount = 15;

// Faults of the disk's address decoding, each with its own value (none of them set by default).
// What a bridge with a wrong firmware image or a counterfeit disk does with an LBA:
//   lba-truncate BITS             every LBA keeps only its low BITS bits (1..63)
//   fake-capacity BLOCKS MODE     the disk keeps only its first BLOCKS blocks; past them writes
//                                 wrap (go to LBA modulo BLOCKS) or are dropped and read back as
//                                 zeros, as the data that was there before, or as a medium error
//   address-bit BIT 0|1           bit BIT (0..63) of every LBA stuck at 0 (dropped) or at 1
// They apply in that order, bit first, to every block of a READ or WRITE (10 or 16) after the
// command was checked against the capacity the disk reports. A block sent past the image's end by
// a stuck bit gets CHECK CONDITION, ILLEGAL REQUEST, LBA out of range.
enum class LostWrites { Wrap, Zeros, Old, Error };

// When the physical-drive port completes an enclosure's SCSI commands:
//   at-once      within the call that issues it, as a port with no asynchronous form does
//   worker       later, on a worker thread of the drive, in the order they were issued: the
//                caller gets "pending" and waits for the completion, and may issue the next
//                command meanwhile
//   later-first  as worker, but of two commands in flight the later one completes first
// The mode of an opened drive is the one its settings held when it was opened.
enum class Completion { AtOnce, Worker, LaterFirst };
std::string_view CompletionName(Completion completion);
std::optional<Completion> ParseCompletion(std::string_view name);

struct AddressFaults {
    unsigned lbaTruncateBits = 0;          // 0: off
    std::uint64_t fakeCapacityBlocks = 0;  // 0: off
    LostWrites fakeCapacityMode = LostWrites::Wrap;
    int addressBit = -1;                   // -1: off
    unsigned addressBitValue = 0;

    bool Any() const { return lbaTruncateBits != 0 || fakeCapacityBlocks != 0 || addressBit >= 0; }
};

// Where one block of a READ or WRITE goes under the address faults.
struct BlockMapping {
    enum Kind {
        kBlock,     // to block `lba` of the image
        kDropped,   // a write that goes nowhere; a read gives zeros
        kOld,       // a write that goes nowhere; a read gives the image's block `lba` (the old data)
        kError,     // a write that goes nowhere; a read is a medium error
        kOutside,   // past the image's end: LBA out of range
    } kind = kBlock;
    std::uint64_t lba = 0;
};
BlockMapping MapBlock(const AddressFaults& faults, std::uint64_t lba, std::uint64_t totalBlocks);

std::string_view FaultName(Fault fault);
std::optional<Fault> ParseFault(std::string_view name);

// Settings of one enclosure. An aggregate, so tests can write CreateEnclosure("a", {.letter = 'F'}).
// Empty usbId and tag mean "the defaults for the enclosure's name" when an enclosure is created.
struct Settings {
    char letter = 'E';
    std::string usbId{};
    std::string identify = "b719";
    bool removable = false;
    std::uint64_t capacity = kDefaultCapacity;   // bytes, whole blocks, at most kMaxDiskBlocks of them
    std::uint32_t blockSize = kBlockSize;        // logical block length: 512 or 4096
    bool attached = true;
    std::vector<std::uint8_t> tag{};             // what the bridge's tag command answers
    unsigned busySectorEraseMs = 60;
    unsigned busyChipEraseMs = 700;
    unsigned busyProgramMs = 20;
    // A bridge that begins an erase or a program this long after it took it: until then the status
    // reads ready and the flash holds its old data. 0 begins at once.
    unsigned flashStartMs = 0;
    // The becoming-ready fault: this many more commands get CHECK CONDITION, NOT READY, becoming
    // ready (02/04/01), each one counting it down; 0 is a disk that is ready.
    unsigned becomingReadyCommands = 0;
    // The slow-disk fault: every READ and WRITE (10 or 16) takes this long before it moves its
    // data; 0 is a disk at full speed.
    unsigned slowDiskMs = 0;
    unsigned faults = 0;                         // bit (1 << Fault)
    // The system the enclosure is plugged into has a file system of its disk mounted: the
    // physical-drive port's in-use check says so, and a command that would overwrite the disk
    // refuses it unless forced.
    bool mounted = false;
    Completion completion = Completion::AtOnce;
    AddressFaults address{};                     // kept in the faults line, after the others
    AtaSettings ata{};                           // the disk's ATA side (ata_settings.h)

    bool Has(Fault fault) const { return (faults >> static_cast<unsigned>(fault)) & 1u; }
    void Set(Fault fault, bool on);
};

// FNV-1a: a stable seed from the enclosure's name, so that what is made from it (the tag records,
// the tag, the disk's serial number and WWN) looks the same every time.
std::uint32_t NameSeed(std::string_view name);
// A decimal count of at most 19 digits, nothing else; none for any other text.
std::optional<std::uint64_t> ParseCount(std::string_view text);
std::string DefaultUsbId(std::string_view name);
std::vector<std::uint8_t> DefaultTag(std::string_view name);
// The 512 bytes of tag records a new enclosure carries at 0x9000: 32 records of 16 bytes
// (0x54, index, 12 bytes of tag identifier, CRC-16 of the first 14 bytes, big-endian). The
// identifier bytes lie in 0x10..0xEF, so bytes 38 to 41 are never all 0xFF nor all 0x00.
std::array<std::uint8_t, kTagRecordBytes> TagRecords(std::string_view name);

// One address fault as the faults line and the control tool give it: "lba-truncate 32",
// "fake-capacity 2097152 zeros", "address-bit 20 1", or the name and "off" to clear it.
bool ParseAddressFault(std::string_view item, AddressFaults& faults, std::string* error = nullptr);
// The address faults that are set, each as ParseAddressFault reads it.
std::vector<std::string> FormatAddressFaults(const AddressFaults& faults);

std::string FormatSettings(const Settings& settings);
// Unknown keys are ignored (a newer tool may add some); a bad value is an error, and so is a
// capacity that is not whole blocks of the block size or more than kMaxDiskBlocks of them.
bool ParseSettings(std::string_view text, Settings& settings, std::string* error = nullptr);
// Value parsers shared by the settings file and the control tool.
bool ParseSetting(Settings& settings, std::string_view key, std::string_view value,
                  std::string* error = nullptr);
// Empty when the capacity and the block size go together, otherwise why not.
std::string CheckDiskGeometry(const Settings& settings);
// "64M", "3T", "512", "1G" (binary units K, M, G, T, optionally followed by "iB" or "B").
std::optional<std::uint64_t> ParseSize(std::string_view text);
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text);
std::string FormatHex(const std::uint8_t* bytes, std::size_t count);
bool IsValidName(std::string_view name);

class Enclosure {
public:
    Enclosure(std::filesystem::path dir, Settings settings);

    std::string Name() const;
    const std::filesystem::path& Dir() const { return dir_; }
    std::filesystem::path SettingsPath() const { return dir_ / "settings.txt"; }
    std::filesystem::path FlashPath() const { return dir_ / "flash.bin"; }
    // The disk's first segment (DiskImage reads all of them).
    std::filesystem::path DiskPath() const { return dir_ / "disk.img"; }

    Settings& settings() { return settings_; }
    const Settings& settings() const { return settings_; }

    // Writes the settings file as a whole (temporary file and rename).
    bool Save() const;
    // Reads the settings file again; false (and unchanged) when it cannot be read.
    bool Reload();

    // Direct access to the flash image, without busy state or faults (control tool, tests).
    bool ReadFlash(std::uint32_t address, std::uint8_t* buffer, std::size_t length) const;
    bool WriteFlash(std::uint32_t address, const std::uint8_t* data, std::size_t length) const;
    std::vector<std::uint8_t> FlashImage() const;   // all 65536 bytes, empty on failure
    // Erases the tag sector and writes the default records again.
    bool FillTagRecords() const;
    // Makes the disk's segments hold settings().capacity (sparse; data below the size is kept).
    bool ResizeDisk() const;

private:
    std::filesystem::path dir_;
    Settings settings_;
};

class Store {
public:
    explicit Store(std::filesystem::path root);
    // The store named by BRIDGE_EMULATOR, or none when the variable is not set or empty.
    static std::optional<Store> FromEnvironment();

    const std::filesystem::path& Root() const { return root_; }
    // Names of the enclosure folders (those holding a settings file), sorted.
    std::vector<std::string> Names() const;
    std::optional<Enclosure> Load(std::string_view name) const;
    // The attached enclosures in name order.
    std::vector<Enclosure> Attached() const;
    // Creates the folder, flash.bin, disk.img and settings; fails when the name is taken or not
    // valid. Empty usbId and tag in settings are replaced by the name's defaults.
    std::optional<Enclosure> Create(std::string_view name, Settings settings,
                                    std::string* error = nullptr) const;

private:
    std::filesystem::path root_;
};

// The value of BRIDGE_EMULATOR as a path (wide on Windows), empty when unset.
std::filesystem::path RootFromEnvironment();

}  // namespace emu
