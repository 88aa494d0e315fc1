/*
 * Converts the disk's settings to and from key = value text. ParseAtaSetting takes one key at a
 * time and checks the value before storing it, so a refused line leaves the settings as they were;
 * FormatAtaSettings writes the keys back in the same notation. The name tables are indexed by enum
 * value in both directions, so their order must match the enums in the header. A new key has to go
 * into IsAtaSettingKey, the parser and the formatter alike.
 */
#include "emulator/ata_settings.h"
#include "emulator/state.h"

#include <algorithm>

namespace emu {
namespace {

constexpr std::string_view kAtaFaultNames[kAtaFaultCount] = {
    "no-ata-pass-through", "ata-stall", "smart-attribute-failing", "smart-status-failing", "crc-errors", "slow-link",
};
constexpr std::string_view kSenseNames[] = {"descriptor", "fixed", "fixed-shifted"};
constexpr std::string_view kSmartNames[] = {"enabled", "disabled", "unsupported"};

// Returns false so that a caller can report and leave in one statement; error may be null when the
// reason isn't wanted.
bool Fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Returns a view into the caller's text, not a copy. A carriage return is cut at the end only,
// where a line with Windows line endings leaves one.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}


// ATA text: printable ASCII that fits its words.
bool AtaText(std::string_view value, std::size_t most) {
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7E. Empty text passes.
    return value.size() <= most &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

std::string_view AtaFaultName(AtaFault fault) { return kAtaFaultNames[static_cast<unsigned>(fault)]; }

// The match is exact, including case; the index of the name is the enum value.
std::optional<AtaFault> ParseAtaFault(std::string_view name) {
    for (unsigned i = 0; i < kAtaFaultCount; ++i)
        if (kAtaFaultNames[i] == name) return static_cast<AtaFault>(i);
    return std::nullopt;
}

std::string_view AtaSenseFormName(AtaSenseForm form) { return kSenseNames[static_cast<unsigned>(form)]; }

void AtaSettings::Set(AtaFault fault, bool on) {
    // SlowLink has the value 5, so its bit is 0x20.
    const unsigned bit = 1u << static_cast<unsigned>(fault);
    faults = on ? (faults | bit) : (faults & ~bit);
}

bool IsAtaSettingKey(std::string_view key) {
    for (const std::string_view k : {"ata-model", "ata-serial", "ata-firmware", "ata-capacity", "ata-logical-sector",
                                     "ata-sata-generation", "ata-rotation", "ata-smart", "ata-sense", "ata-crc-errors",
                                     "ata-faults"})
        if (k == key) return true;
    return false;
}

bool ParseAtaSetting(AtaSettings& ata, std::string_view key, std::string_view value, std::string* error) {
    value = Trim(value);
    const std::string what = std::string(key) + " = " + std::string(value);
    // Tried for every key, but only the numeric ones look at the outcome.
    const auto number = ParseCount(value);
    if (key == "ata-model" || key == "ata-serial" || key == "ata-firmware") {
        // These are the sizes of the IDENTIFY fields at two characters a word: 20, 10 and 4 words.
        const std::size_t most = key == "ata-model" ? 40 : key == "ata-serial" ? 20 : 8;
        if (!AtaText(value, most))
            return Fail(error, std::string(key) + " must be at most " + std::to_string(most) + " printable characters: " + what);
        (key == "ata-model" ? ata.model : key == "ata-serial" ? ata.serial : ata.firmware) = std::string(value);
    } else if (key == "ata-capacity") {
        // 2^57 bytes are 2^48 sectors of 512 bytes, the reach of a 48-bit sector count. 0 passes
        // the test and selects the bridge's capacity.
        if (!number || *number % 512 != 0 || *number > (std::uint64_t{1} << 57))
            return Fail(error, "ata-capacity must be bytes in whole 512-byte sectors, 0 for the bridge's: " + what);
        ata.capacity = *number;
    } else if (key == "ata-logical-sector") {
        if (!number || (*number != 512 && *number != 4096)) return Fail(error, "ata-logical-sector must be 512 or 4096: " + what);
        ata.logicalSector = static_cast<std::uint32_t>(*number);
    } else if (key == "ata-sata-generation") {
        if (!number || *number < 1 || *number > 3) return Fail(error, "ata-sata-generation must be 1, 2 or 3: " + what);
        ata.sataGeneration = static_cast<unsigned>(*number);
    } else if (key == "ata-rotation") {
        // Refuses 2 to 1024 as well as anything above 65534, so what is stored fits the 16-bit
        // word 217.
        if (!number || *number > 0xFFFE || (*number > 1 && *number < 0x401))
            return Fail(error, "ata-rotation must be 0, 1 (solid state) or 1025 to 65534 rpm: " + what);
        ata.rotation = static_cast<unsigned>(*number);
    } else if (key == "ata-smart") {
        const auto it = std::find(std::begin(kSmartNames), std::end(kSmartNames), value);
        if (it == std::end(kSmartNames)) return Fail(error, "ata-smart must be enabled, disabled or unsupported: " + what);
        // The position in the name table is the enum value.
        ata.smart = static_cast<AtaSmart>(it - std::begin(kSmartNames));
    } else if (key == "ata-sense") {
        const auto it = std::find(std::begin(kSenseNames), std::end(kSenseNames), value);
        if (it == std::end(kSenseNames)) return Fail(error, "ata-sense must be descriptor, fixed or fixed-shifted: " + what);
        ata.sense = static_cast<AtaSenseForm>(it - std::begin(kSenseNames));
    } else if (key == "ata-crc-errors") {
        // The limit matches the six raw bytes that SmartDataSector writes for an attribute.
        if (!number || *number >> 48 != 0) return Fail(error, "ata-crc-errors must be a count below 2^48: " + what);
        ata.crcErrors = *number;
    } else if (key == "ata-faults") {
        // Collected apart and stored only at the end, so an unknown name leaves the old faults in
        // force. The list replaces them rather than adding to them: "ata-stall, slow-link" gives
        // 0x22, and an empty value clears them all.
        unsigned faults = 0;
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view item = Trim(rest.substr(0, comma));
            // After the last item comma is npos, and npos + 1 wraps to 0: without this case rest
            // would stay the same and the loop would not end.
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (item.empty()) continue;
            const auto fault = ParseAtaFault(item);
            if (!fault) return Fail(error, "unknown ATA fault: " + std::string(item));
            faults |= 1u << static_cast<unsigned>(*fault);
        }
        ata.faults = faults;
    } else {
        return Fail(error, "unknown setting: " + std::string(key));
    }
    return true;
}

std::string FormatAtaSettings(const AtaSettings& ata) {
    std::string out;
    out += "ata-model = " + ata.model + "\n";
    out += "ata-serial = " + ata.serial + "\n";
    out += "ata-firmware = " + ata.firmware + "\n";
    out += "ata-capacity = " + std::to_string(ata.capacity) + "\n";
    out += "ata-logical-sector = " + std::to_string(ata.logicalSector) + "\n";
    out += "ata-sata-generation = " + std::to_string(ata.sataGeneration) + "\n";
    out += "ata-rotation = " + std::to_string(ata.rotation) + "\n";
    out += "ata-smart = " + std::string(kSmartNames[static_cast<unsigned>(ata.smart)]) + "\n";
    out += "ata-sense = " + std::string(AtaSenseFormName(ata.sense)) + "\n";
    out += "ata-crc-errors = " + std::to_string(ata.crcErrors) + "\n";
    out += "ata-faults =";
    // The space comes with the first fault, so with none set the line ends right after the equals
    // sign.
    const char* separator = " ";
    for (unsigned i = 0; i < kAtaFaultCount; ++i) {
        if (!ata.Has(static_cast<AtaFault>(i))) continue;
        out += separator;
        out += kAtaFaultNames[i];
        separator = ", ";
    }
    out += "\n";
    return out;
}

}  // namespace emu
