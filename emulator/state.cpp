/*
 * Turns the on-disk folders of emulated enclosures into Settings objects and back, and works out
 * where a faulty disk would send each block. Store finds a folder under its root and hands out
 * Enclosure values, each with its own copy of the settings; a change reaches the disk only through
 * Save, and Reload replaces the copy with what the file says. All settings text goes through
 * FormatSettings and ParseSettings, and Create runs its input through both before it writes a
 * file. Name, default tag and flash tag records are tied together by NameSeed, so equal names give
 * equal bytes.
 */
#include "emulator/state.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "emulator/disk_image.h"
#include "emulator/file.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace emu {
namespace fs = std::filesystem;

namespace {

// The position in this table is the Fault value and also the bit number in Settings::faults, so
// the order must follow the enum. The strings are what settings files hold: renaming one makes
// files that use the old word fail to parse.
constexpr std::string_view kFaultNames[kFaultCount] = {
    "stuck-busy", "erase-noop", "corrupt-read", "no-drive",     "usbid-fail",
    "erase-fail", "scsi-fail",  "disk-corrupt", "unplug-mid-io", "busy-ignores-program",
    "write-protect", "unit-attention", "read-no-data", "read-stale", "read-short",
};

// The result is a view into the caller's text, so it lives no longer than that text. The cast to
// unsigned char is needed because isspace is undefined for negative values, which a plain char
// above 0x7F can have.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// A linear congruential step that relies on unsigned wrap-around modulo 2^32. The low bits of such
// a generator repeat after short periods (bit 0 just alternates), so they are shifted out and 24
// bits remain.
std::uint32_t NextRandom(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Bitwise CRC-16, high bit first, polynomial 0x1021, start value 0xFFFF, no final XOR. The nine
// characters "123456789" give 0x29B1, which is a quick check after any change.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        // The byte enters at the top of the register because the loop below shifts left and tests
        // bit 15. The casts cut the int results back to 16 bits.
        crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Returns false so that a parser can set the message and leave in one statement. A null error is
// allowed and drops the message.
bool Fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Case matters: "yes" is accepted and "Yes" is not.
std::optional<bool> ParseBool(std::string_view value) {
    if (value == "yes" || value == "true" || value == "1" || value == "on") return true;
    if (value == "no" || value == "false" || value == "0" || value == "off") return false;
    return std::nullopt;
}

std::optional<unsigned> ParseUnsigned(std::string_view value) {
    // Nine digits give at most 999999999, which fits 32 bits, so the loop needs no overflow test.
    // Leading zeros count towards the nine.
    if (value.empty() || value.size() > 9) return std::nullopt;
    unsigned result = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        result = result * 10 + static_cast<unsigned>(c - '0');
    }
    return result;
}

}  // namespace

// The XOR comes before the multiplication, and the product wraps modulo 2^32. A change here alters
// the default tag of enclosures whose settings lack a tag line, while the records already in their
// flash.bin stay as they were.
std::uint32_t NameSeed(std::string_view name) {
    std::uint32_t h = 2166136261u;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// The value indexes the table unchecked, so it must be below kFaultCount.
std::string_view FaultName(Fault fault) { return kFaultNames[static_cast<unsigned>(fault)]; }

std::optional<Fault> ParseFault(std::string_view name) {
    for (unsigned i = 0; i < kFaultCount; ++i)
        if (kFaultNames[i] == name) return static_cast<Fault>(i);
    return std::nullopt;
}

namespace {

// Indexed by LostWrites, so the order must follow that enum. ParseAddressFault walks the same four
// entries, and FormatAddressFaults prints from them.
constexpr std::string_view kLostWritesNames[] = {"wrap", "zeros", "old", "error"};

// Splits at runs of white space. The words are views into text and must not outlive it; blank text
// gives an empty vector.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    while (true) {
        text = Trim(text);
        if (text.empty()) return words;
        std::size_t end = 0;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        words.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
}


}  // namespace

std::optional<std::uint64_t> ParseCount(std::string_view text) {
    // Nineteen nines are still below 2^64, about 1.8e19, so the sum below cannot overflow. Signs
    // and blanks are refused, not skipped.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

// Each stage works on the result of the one before, so their order shows in the answer. With bit
// 20 stuck at 1 and 16 bits kept, block 5 first becomes 1048581 and is then cut back to 5.
BlockMapping MapBlock(const AddressFaults& faults, std::uint64_t lba, std::uint64_t totalBlocks) {
    if (faults.addressBit >= 0) {
        const std::uint64_t bit = std::uint64_t{1} << faults.addressBit;
        lba = faults.addressBitValue ? (lba | bit) : (lba & ~bit);
    }
    // The mask keeps the low bits: with 8 bits, 0x1234 becomes 0x34. The count must stay below 64,
    // since a 64-bit value cannot be shifted by 64; ParseAddressFault holds it to 63.
    if (faults.lbaTruncateBits != 0) lba &= (std::uint64_t{1} << faults.lbaTruncateBits) - 1;
    const std::uint64_t kept = faults.fakeCapacityBlocks;
    if (kept != 0 && lba >= kept) {
        switch (faults.fakeCapacityMode) {
        // Wrapping goes on to the range check at the end: with 100 blocks kept, block 250 lands on
        // block 50.
        case LostWrites::Wrap: lba %= kept; break;
        // Dropped and error blocks return without a look at totalBlocks, so a block beyond both
        // limits is reported as dropped or as an error, not as outside the image.
        case LostWrites::Zeros: return {BlockMapping::kDropped, lba};
        // The old data must come from the image, so this mode does check that the block exists
        // there.
        case LostWrites::Old: return {lba < totalBlocks ? BlockMapping::kOld : BlockMapping::kOutside, lba};
        case LostWrites::Error: return {BlockMapping::kError, lba};
        }
    }
    // Still needed after wrapping, because fakeCapacityBlocks may be larger than the image.
    return {lba < totalBlocks ? BlockMapping::kBlock : BlockMapping::kOutside, lba};
}

// Changes only the fields of the fault it names, and only once all its words have passed, so
// several items can be gathered into one AddressFaults and a refused item leaves it untouched.
bool ParseAddressFault(std::string_view item, AddressFaults& faults, std::string* error) {
    const auto words = Words(item);
    if (words.empty()) return Fail(error, "empty fault");
    const std::string_view name = words[0];
    const bool off = words.size() == 2 && words[1] == "off";
    if (name == "lba-truncate") {
        if (off) {
            faults.lbaTruncateBits = 0;
            return true;
        }
        // The word count is tested before words[1] is read; a wrong count becomes an empty result
        // and ends in the same error as a bad number.
        const auto bits = words.size() == 2 ? ParseCount(words[1]) : std::nullopt;
        if (!bits || *bits < 1 || *bits > 63) return Fail(error, "lba-truncate needs BITS 1 to 63 or off: " + std::string(item));
        faults.lbaTruncateBits = static_cast<unsigned>(*bits);
    } else if (name == "fake-capacity") {
        if (off) {
            faults.fakeCapacityBlocks = 0;
            return true;
        }
        const auto blocks = words.size() == 3 ? ParseCount(words[1]) : std::nullopt;
        std::optional<LostWrites> mode;
        // The size test in the loop condition keeps words[2] from being read when there is no
        // third word. The mode stays empty when no name matches.
        for (unsigned i = 0; words.size() == 3 && i < 4; ++i)
            if (words[2] == kLostWritesNames[i]) mode = static_cast<LostWrites>(i);
        // Zero blocks is refused because 0 in the field means that the fault is off.
        if (!blocks || *blocks == 0 || !mode)
            return Fail(error, "fake-capacity needs BLOCKS (1 or more) and wrap, zeros, old or error, or off: " + std::string(item));
        faults.fakeCapacityBlocks = *blocks;
        faults.fakeCapacityMode = *mode;
    } else if (name == "address-bit") {
        if (off) {
            faults.addressBit = -1;
            return true;
        }
        const auto bit = words.size() == 3 ? ParseCount(words[1]) : std::nullopt;
        // Reading words[2] is valid here because bit holds a value only when there were exactly
        // three words. Bit 0 is a real choice, which is why the off value is -1 and not 0.
        if (!bit || *bit > 63 || (words[2] != "0" && words[2] != "1"))
            return Fail(error, "address-bit needs BIT 0 to 63 and 0 or 1, or off: " + std::string(item));
        faults.addressBit = static_cast<int>(*bit);
        faults.addressBitValue = words[2] == "1" ? 1 : 0;
    } else {
        return Fail(error, "unknown fault: " + std::string(item));
    }
    return true;
}

// An item must keep a space in it, as ParseSetting tells address faults from plain ones by that
// space.
std::vector<std::string> FormatAddressFaults(const AddressFaults& faults) {
    std::vector<std::string> items;
    if (faults.lbaTruncateBits != 0) items.push_back("lba-truncate " + std::to_string(faults.lbaTruncateBits));
    if (faults.fakeCapacityBlocks != 0)
        items.push_back("fake-capacity " + std::to_string(faults.fakeCapacityBlocks) + " " +
                        std::string(kLostWritesNames[static_cast<unsigned>(faults.fakeCapacityMode)]));
    if (faults.addressBit >= 0)
        items.push_back("address-bit " + std::to_string(faults.addressBit) + " " + std::to_string(faults.addressBitValue));
    return items;
}

void Settings::Set(Fault fault, bool on) {
    const unsigned bit = 1u << static_cast<unsigned>(fault);
    faults = on ? (faults | bit) : (faults & ~bit);
}

std::string DefaultUsbId(std::string_view name) {
    std::string id(kUsbIdPrefix);
    id += '\\';
    id += name;
    return id;
}

// Derived from TagRecords and not generated separately, so the default tag setting agrees with the
// records that Create writes to flash for the same name.
std::vector<std::uint8_t> DefaultTag(std::string_view name) {
    const auto records = TagRecords(name);
    // The bridge's reader sees the first record's tag: its first five identifier bytes.
    return std::vector<std::uint8_t>(records.begin() + 2, records.begin() + 7);
}

std::array<std::uint8_t, kTagRecordBytes> TagRecords(std::string_view name) {
    std::array<std::uint8_t, kTagRecordBytes> out{};
    // One generator state runs through all the records, so each record continues the sequence
    // instead of repeating the first one's bytes.
    std::uint32_t state = NameSeed(name);
    for (std::size_t record = 0; record < kTagRecordBytes / 16; ++record) {
        std::uint8_t* r = out.data() + record * 16;
        r[0] = 0x54;
        r[1] = static_cast<std::uint8_t>(record);
        // The remainder is 0 to 223, so the sum runs from 0x10 to 0xEF.
        for (int i = 2; i < 14; ++i) r[i] = static_cast<std::uint8_t>(0x10 + NextRandom(state) % 0xE0);
        // The index and identifier bytes must be in place first, since the CRC covers bytes 0 to
        // 13. It is stored high byte first.
        const std::uint16_t crc = Crc16(r, 14);
        r[14] = static_cast<std::uint8_t>(crc >> 8);
        r[15] = static_cast<std::uint8_t>(crc & 0xFF);
    }
    return out;
}

// The suffix must follow the digits directly and may be in either case. "64M", "64MB" and "64mib"
// all give 64 * 2^20 = 67108864; "64 M" is refused because the blank stays in the suffix.
std::optional<std::uint64_t> ParseSize(std::string_view text) {
    text = Trim(text);
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 15) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    std::string suffix;
    for (const char c : text.substr(digits)) suffix += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "MIB" loses two characters here and "MB" one in the next branch, so both end as "M". A lone
    // "B" has one character, passes both tests and is accepted below as plain bytes.
    if (suffix.size() >= 2 && suffix.substr(suffix.size() - 2) == "IB") suffix.resize(suffix.size() - 2);
    else if (suffix.size() == 2 && suffix.back() == 'B') suffix.pop_back();
    unsigned shift = 0;
    if (suffix.empty() || suffix == "B") shift = 0;
    else if (suffix == "K") shift = 10;
    else if (suffix == "M") shift = 20;
    else if (suffix == "G") shift = 30;
    else if (suffix == "T") shift = 40;
    else return std::nullopt;
    // Tested before shifting, so no bits are lost: for T the shift is 40 and the largest value is
    // 2^22, giving 2^62 bytes.
    if (value > (std::uint64_t{1} << (62 - shift))) return std::nullopt;
    return value << shift;
}

// Separators may stand between bytes but not inside one: "54A3" and "54:A3" give the same two
// bytes, "5 4" gives none. Empty text is a valid empty list, so a caller that needs bytes must
// test for that.
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    // Holds the first digit of a byte until the second arrives; -1 means that no byte is open. For
    // "54" it holds 5, and the byte becomes 5 * 16 + 4 = 84.
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == ':' || c == '-' || c == ',' || c == '\t') {
            if (high >= 0) return std::nullopt;   // an odd digit inside a byte
            continue;
        }
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    // A digit left over at the end means an odd number of digits.
    if (high >= 0) return std::nullopt;
    return bytes;
}

// Writes two digits per byte with one blank between bytes, a form ParseHex reads back; no bytes
// give an empty string.
std::string FormatHex(const std::uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The name becomes a folder directly under the root, so path separators must not pass. Refusing a
// leading dot also rules out "." and "..".
bool IsValidName(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

std::string_view CompletionName(Completion completion) {
    switch (completion) {
    case Completion::AtOnce:
        return "at-once";
    case Completion::Worker:
        return "worker";
    case Completion::LaterFirst:
        return "later-first";
    }
    // Reached only for a value outside the enumerators, for instance one made by a cast.
    return "at-once";
}

std::optional<Completion> ParseCompletion(std::string_view name) {
    // Goes through CompletionName so the words are spelled in one place. A new mode must be added
    // to this list too, or its name can be written but not read back.
    for (const Completion c : {Completion::AtOnce, Completion::Worker, Completion::LaterFirst})
        if (CompletionName(c) == name) return c;
    return std::nullopt;
}

// Handles one key. Outside the ATA branch, which hands the work over, the settings change only
// after the value has passed its checks. Capacity against block size is not settled here, so a
// caller that sets either one directly needs CheckDiskGeometry afterwards.
bool ParseSetting(Settings& s, std::string_view key, std::string_view value, std::string* error) {
    value = Trim(value);
    const std::string what = std::string(key) + " = " + std::string(value);
    if (key == "letter") {
        if (value.size() != 1 || !std::isalpha(static_cast<unsigned char>(value[0])))
            return Fail(error, "letter must be one letter A to Z: " + what);
        s.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
    } else if (key == "usb-id") {
        // An empty id is refused, so a file that wants the default must leave the line out instead
        // of leaving the value blank.
        if (value.empty() || value.size() > kMaxUsbIdLength)
            return Fail(error, "usb-id must be 1 to " + std::to_string(kMaxUsbIdLength) + " characters: " + what);
        s.usbId = std::string(value);
    } else if (key == "identify") {
        if (value.size() > kMaxIdentifyLength)
            return Fail(error, "identify must be at most " + std::to_string(kMaxIdentifyLength) + " characters: " + what);
        s.identify = std::string(value);
    } else if (key == "removable" || key == "attached" || key == "mounted") {
        const auto b = ParseBool(value);
        if (!b) return Fail(error, std::string(key) + " must be yes or no: " + what);
        (key == "removable" ? s.removable : key == "attached" ? s.attached : s.mounted) = *b;
    } else if (key == "capacity") {
        const auto size = ParseSize(value);
        // The size is held against the larger block length because the block-size line may still
        // follow: 2^36 blocks of 4096 bytes are 256T. The stricter limit for 512-byte blocks comes
        // with CheckDiskGeometry.
        if (!size || *size < kBlockSize || *size % kBlockSize != 0 || *size / kLargeBlockSize > kMaxDiskBlocks)
            return Fail(error, "capacity must be a size in whole 512-byte blocks up to 256T (e.g. 64M, 3T): " + what);
        s.capacity = *size;
    } else if (key == "block-size") {
        const auto size = ParseUnsigned(value);
        if (!size || (*size != kBlockSize && *size != kLargeBlockSize))
            return Fail(error, "block-size must be 512 or 4096: " + what);
        s.blockSize = static_cast<std::uint32_t>(*size);
    } else if (key == "tag") {
        const auto bytes = ParseHex(value);
        // ParseHex accepts empty text, so emptiness has to be tested separately.
        if (!bytes || bytes->empty() || bytes->size() > kMaxTagBytes)
            return Fail(error, "tag must be 1 to " + std::to_string(kMaxTagBytes) + " hexadecimal bytes: " + what);
        s.tag = *bytes;
    } else if (key == "busy-sector-erase-ms" || key == "busy-chip-erase-ms" || key == "busy-program-ms") {
        const auto ms = ParseUnsigned(value);
        if (!ms || *ms > 600000) return Fail(error, key.data() + std::string(" must be 0 to 600000 milliseconds: ") + std::string(value));
        (key == "busy-sector-erase-ms" ? s.busySectorEraseMs
         : key == "busy-chip-erase-ms" ? s.busyChipEraseMs
                                       : s.busyProgramMs) = *ms;
    } else if (key == "flash-start-ms") {
        const auto ms = ParseUnsigned(value);
        if (!ms || *ms > 600000) return Fail(error, "flash-start-ms must be 0 to 600000 milliseconds: " + std::string(value));
        s.flashStartMs = static_cast<unsigned>(*ms);
    } else if (key == "becoming-ready-commands") {
        const auto count = ParseUnsigned(value);
        if (!count || *count > 1000000)
            return Fail(error, "becoming-ready-commands must be 0 to 1000000: " + std::string(value));
        s.becomingReadyCommands = static_cast<unsigned>(*count);
    } else if (key == "completion") {
        const auto completion = ParseCompletion(value);
        if (!completion) return Fail(error, "completion must be at-once, worker or later-first: " + what);
        s.completion = *completion;
    } else if (key == "slow-disk-ms") {
        const auto ms = ParseUnsigned(value);
        if (!ms || *ms > 600000) return Fail(error, "slow-disk-ms must be 0 to 600000 milliseconds: " + std::string(value));
        s.slowDiskMs = static_cast<unsigned>(*ms);
    } else if (IsAtaSettingKey(key)) {
        return ParseAtaSetting(s.ata, key, value, error);
    } else if (key == "faults") {
        // Both sets start empty, so the line replaces all earlier faults instead of adding to
        // them; an empty value clears everything.
        unsigned faults = 0;
        AddressFaults address;
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            // When there is no comma, substr takes the rest of the text and the next line ends the
            // loop.
            const std::string_view item = Trim(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            // Doubled and trailing commas are harmless: "no-drive,,scsi-fail," gives two faults.
            if (item.empty()) continue;
            // Plain fault names contain no space, while an address fault needs at least one value
            // after its name.
            if (item.find(' ') != std::string_view::npos) {
                if (!ParseAddressFault(item, address, error)) return false;
                continue;
            }
            const auto fault = ParseFault(item);
            if (!fault) return Fail(error, "unknown fault: " + std::string(item));
            faults |= 1u << static_cast<unsigned>(*fault);
        }
        // Stored only when the whole list has been read, so one bad item leaves the former faults
        // in place.
        s.faults = faults;
        s.address = address;
    } else {
        return Fail(error, "unknown setting: " + std::string(key));
    }
    return true;
}

// A field that is to survive Save and Reload needs a line here and a branch in ParseSetting. The
// result can be parsed again only if usbId and tag are filled, as the parser refuses both when
// empty.
std::string FormatSettings(const Settings& s) {
    std::string out = "# Emulated bridge enclosure (see emulator/README.md)\n";
    out += "letter = " + std::string(1, s.letter) + "\n";
    out += "usb-id = " + s.usbId + "\n";
    out += "identify = " + s.identify + "\n";
    out += std::string("removable = ") + (s.removable ? "yes" : "no") + "\n";
    out += "capacity = " + std::to_string(s.capacity) + "\n";
    out += "block-size = " + std::to_string(s.blockSize) + "\n";
    out += std::string("attached = ") + (s.attached ? "yes" : "no") + "\n";
    out += std::string("mounted = ") + (s.mounted ? "yes" : "no") + "\n";
    out += "tag = " + FormatHex(s.tag.data(), s.tag.size()) + "\n";
    out += "busy-sector-erase-ms = " + std::to_string(s.busySectorEraseMs) + "\n";
    out += "busy-chip-erase-ms = " + std::to_string(s.busyChipEraseMs) + "\n";
    out += "busy-program-ms = " + std::to_string(s.busyProgramMs) + "\n";
    out += "flash-start-ms = " + std::to_string(s.flashStartMs) + "\n";
    out += "becoming-ready-commands = " + std::to_string(s.becomingReadyCommands) + "\n";
    out += "slow-disk-ms = " + std::to_string(s.slowDiskMs) + "\n";
    out += "completion = " + std::string(CompletionName(s.completion)) + "\n";
    out += "faults =";
    // The first item gets a blank and later ones a comma and a blank, so without faults the line
    // ends right after the equals sign.
    const char* separator = " ";
    for (unsigned i = 0; i < kFaultCount; ++i) {
        if (s.Has(static_cast<Fault>(i))) {
            out += separator;
            out += kFaultNames[i];
            separator = ", ";
        }
    }
    for (const auto& item : FormatAddressFaults(s.address)) {
        out += separator;
        out += item;
        separator = ", ";
    }
    out += "\n";
    out += FormatAtaSettings(s.ata);
    return out;
}

// Works on a copy and hands it over at the end, so an error leaves the caller's settings as they
// were. Keys missing from the text keep the values passed in.
bool ParseSettings(std::string_view text, Settings& settings, std::string* error) {
    Settings parsed = settings;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        line = Trim(line);
        if (line.empty() || line.front() == '#') continue;
        // Only the first equals sign separates, so a value may contain more of them.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return Fail(error, "line " + std::to_string(lineNumber) + ": no '='");
        const std::string_view key = Trim(line.substr(0, eq));
        const std::string_view value = Trim(line.substr(eq + 1));
        std::string message;
        if (!ParseSetting(parsed, key, value, &message)) {
            // Unknown keys are recognised by the start of ParseSetting's message, so that wording
            // must stay in step with this test. An unknown fault name has a different message and
            // remains an error.
            if (message.rfind("unknown setting", 0) == 0) continue;
            return Fail(error, "line " + std::to_string(lineNumber) + ": " + message);
        }
    }
    // Checked after the last line, so capacity and block-size may come in either order.
    const std::string geometry = CheckDiskGeometry(parsed);
    if (!geometry.empty()) return Fail(error, geometry);
    settings = std::move(parsed);
    return true;
}

// The block size is the divisor and must not be 0. A capacity of 64T fails with 512-byte blocks,
// being 2^37 of them, but passes with 4096-byte blocks, being 2^34.
std::string CheckDiskGeometry(const Settings& s) {
    if (s.capacity % s.blockSize != 0)
        return "capacity " + std::to_string(s.capacity) + " is not whole blocks of " + std::to_string(s.blockSize) + " bytes";
    if (s.capacity / s.blockSize > kMaxDiskBlocks)
        return "capacity " + std::to_string(s.capacity) + " is more than 2^36 blocks of " + std::to_string(s.blockSize) +
               " bytes";
    return {};
}

// ---- Enclosure ----

Enclosure::Enclosure(fs::path dir, Settings settings) : dir_(std::move(dir)), settings_(std::move(settings)) {}

// The folder name is the enclosure's identity and the seed of its defaults. A path that ends in a
// separator has an empty filename, so dir_ must not end in one.
std::string Enclosure::Name() const { return dir_.filename().string(); }

bool Enclosure::Save() const { return ReplaceWholeFile(SettingsPath(), FormatSettings(settings_)); }

bool Enclosure::Reload() {
    std::string text;
    if (!ReadWholeFile(SettingsPath(), text)) return false;
    // Starts from the built-in defaults, not from settings_, so a key missing from the file falls
    // back to its default and unsaved changes are lost.
    Settings fresh;
    if (!ParseSettings(text, fresh)) return false;
    // Filled in after parsing, because the default depends on the folder name, which the parser
    // does not know.
    if (fresh.usbId.empty()) fresh.usbId = DefaultUsbId(Name());
    if (fresh.tag.empty()) fresh.tag = DefaultTag(Name());
    settings_ = std::move(fresh);
    return true;
}

bool Enclosure::ReadFlash(std::uint32_t address, std::uint8_t* buffer, std::size_t length) const {
    // Comparing the address first keeps the subtraction from wrapping, and no sum is formed that
    // could overflow. At address 0xFFFF one byte is left, so a length of 2 is refused.
    if (address > kFlashSize || length > kFlashSize - address) return false;
    File file;
    if (!file.Open(FlashPath(), false)) return false;
    // A short read counts as a failure, for example when flash.bin is smaller than it should be.
    return file.ReadAt(address, buffer, length) == static_cast<std::int64_t>(length);
}

// The bytes are handed to the file as given, not combined with the old contents, so bits can go
// from 0 to 1 without an erase first.
bool Enclosure::WriteFlash(std::uint32_t address, const std::uint8_t* data, std::size_t length) const {
    if (address > kFlashSize || length > kFlashSize - address) return false;
    File file;
    if (!file.Open(FlashPath(), true)) return false;
    return file.WriteAt(address, data, length);
}

std::vector<std::uint8_t> Enclosure::FlashImage() const {
    std::vector<std::uint8_t> image(kFlashSize);
    if (!ReadFlash(0, image.data(), image.size())) image.clear();
    return image;
}

// Builds the whole 4096-byte sector in memory: 512 bytes of records, then 3584 bytes of 0xFF. The
// records come from the folder name, so a tag changed in the settings does not appear in them.
bool Enclosure::FillTagRecords() const {
    std::vector<std::uint8_t> sector(kSectorSize, 0xFF);
    const auto records = TagRecords(Name());
    std::copy(records.begin(), records.end(), sector.begin());
    return WriteFlash(kTagRecordAddress, sector.data(), sector.size());
}

// Uses the capacity held in memory and does not save it; a caller that changes the capacity needs
// Save as well.
bool Enclosure::ResizeDisk() const { return DiskImage::SetCapacity(dir_, settings_.capacity); }

// ---- Store ----

Store::Store(fs::path root) : root_(std::move(root)) {}

fs::path RootFromEnvironment() {
#if defined(_WIN32)
    // Read the process environment itself: a DLL's own C runtime keeps a copy taken at load.
    wchar_t buffer[32768];
    // The wide literal repeats kRootVariable and must change together with it.
    const DWORD n = GetEnvironmentVariableW(L"BRIDGE_EMULATOR", buffer, 32768);
    // The call returns 0 for an unset or empty variable, and the needed size when the buffer is
    // too small; both are treated as no root.
    if (n == 0 || n >= 32768) return {};
    return fs::path(std::wstring(buffer, n));
#else
    const char* value = std::getenv(kRootVariable);
    if (value == nullptr || *value == '\0') return {};
    return fs::path(value);
#endif
}

// Tests only that the variable has a value. A root that does not exist still gives a Store, whose
// Names is empty and whose Create makes the folder.
std::optional<Store> Store::FromEnvironment() {
    fs::path root = RootFromEnvironment();
    if (root.empty()) return std::nullopt;
    return Store(std::move(root));
}

std::vector<std::string> Store::Names() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable root from throwing. A failure part way
    // ends the loop with the names found so far.
    fs::directory_iterator it(root_, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Separate from ec, so that a failed check on one entry does not end the whole listing.
        std::error_code fileError;
        const std::string name = it->path().filename().string();
        if (IsValidName(name) && fs::is_regular_file(it->path() / "settings.txt", fileError))
            names.push_back(name);
    }
    // Directory iteration has no specified order; sorting gives callers the same sequence each
    // time.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<Enclosure> Store::Load(std::string_view name) const {
    if (!IsValidName(name)) return std::nullopt;
    // The default settings are only a placeholder until Reload has read the file.
    Enclosure enclosure(root_ / std::string(name), Settings{});
    if (!enclosure.Reload()) return std::nullopt;
    return enclosure;
}

std::vector<Enclosure> Store::Attached() const {
    std::vector<Enclosure> attached;
    for (const std::string& name : Names()) {
        auto enclosure = Load(name);
        // An enclosure whose settings no longer parse, or whose folder went away after Names
        // listed it, is left out without an error.
        if (enclosure && enclosure->settings().attached) attached.push_back(std::move(*enclosure));
    }
    return attached;
}

std::optional<Enclosure> Store::Create(std::string_view name, Settings settings, std::string* error) const {
    if (!IsValidName(name)) {
        Fail(error, "not a valid enclosure name (letters, digits, '-', '_', '.'; at most 64): " + std::string(name));
        return std::nullopt;
    }
    // The defaults must be filled in before the check below, since the parser refuses an empty
    // usb-id or tag.
    if (settings.usbId.empty()) settings.usbId = DefaultUsbId(name);
    if (settings.tag.empty()) settings.tag = DefaultTag(name);
    // Validate through the same parser the file is read with, so a created enclosure always loads.
    Settings check;
    std::string message;
    if (!ParseSettings(FormatSettings(settings), check, &message)) {
        Fail(error, message);
        return std::nullopt;
    }
    const fs::path dir = root_ / std::string(name);
    std::error_code ec;
    fs::create_directories(root_, ec);
    // Tests for the settings file and not the folder, the same mark by which Names recognises an
    // enclosure.
    if (fs::exists(dir / "settings.txt", ec)) {
        Fail(error, "an enclosure of that name exists: " + std::string(name));
        return std::nullopt;
    }
    // An existing directory is not an error for this call, so a folder left behind by an attempt
    // that failed before Save can be filled again. A root that could not be created shows up here
    // as well.
    fs::create_directory(dir, ec);
    if (ec) {
        Fail(error, "cannot create " + dir.string() + ": " + ec.message());
        return std::nullopt;
    }
    // The settings are moved away here, so the capacity is read through enclosure from now on.
    Enclosure enclosure(dir, std::move(settings));
    // The image is an erased flash of 65536 bytes with the name's records laid over it at 0x9000,
    // the same records FillTagRecords restores later.
    std::string flash(kFlashSize, '\xFF');
    const auto records = TagRecords(name);
    std::copy(records.begin(), records.end(), flash.begin() + kTagRecordAddress);
    // The settings file goes last: a folder without it is not an enclosure yet.
    if (!ReplaceWholeFile(enclosure.FlashPath(), flash) ||
        !CreateSizedFile(enclosure.DiskPath(), 0) || !DiskImage::SetCapacity(dir, enclosure.settings().capacity) ||
        !enclosure.Save()) {
        Fail(error, "cannot write the files of " + dir.string());
        return std::nullopt;
    }
    return enclosure;
}

}  // namespace emu
