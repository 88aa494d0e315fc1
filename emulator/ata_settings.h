#pragma once
// The emulated enclosure's disk as ATA sees it behind a SAT-capable bridge: its identity, the
// capacity it has (which may differ from what the bridge reports), its link and its SMART faults.
// Kept in the enclosure's settings.txt as keys of their own (all beginning "ata-"):
//   ata-model, ata-serial, ata-firmware    IDENTIFY's text fields (serial: empty = from the name)
//   ata-capacity                           bytes; 0 = the capacity the bridge reports
//   ata-logical-sector                     512 or 4096: the disk's own logical sector
//   ata-sata-generation                    1, 2 or 3: the highest the disk supports, and negotiates
//   ata-rotation                           rpm (word 217); 1 = solid state
//   ata-smart                              enabled, disabled or unsupported
//   ata-sense                              descriptor, fixed or fixed-shifted: how the bridge
//                                          returns the ATA registers in sense data
//   ata-crc-errors                         attribute 199's raw count so far
//   ata-faults                             comma-separated, below
// Faults:
//   no-ata-pass-through       both ATA PASS-THROUGH opcodes refused: ILLEGAL REQUEST, 20h/00h
//   ata-stall                 every ATA PASS-THROUGH command gets no answer (the port times it out)
//   smart-attribute-failing   attribute 5 (pre-failure) at its threshold
//   smart-status-failing      SMART RETURN STATUS answers F4h/2Ch (threshold exceeded)
//   crc-errors                attribute 199 counts one interface CRC error per MiB moved by READ
//                             and WRITE
//   slow-link                 the link negotiated at generation 1 (1.5 Gb/s) below what is supported

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emu {

enum class AtaFault : unsigned {
    NoPassThrough,
    Stall,
    FailingAttribute,
    FailingStatus,
    CrcErrors,
    SlowLink,
};
inline constexpr unsigned kAtaFaultCount = 6;
std::string_view AtaFaultName(AtaFault fault);
std::optional<AtaFault> ParseAtaFault(std::string_view name);

enum class AtaSenseForm { Descriptor, Fixed, FixedShifted };
std::string_view AtaSenseFormName(AtaSenseForm form);

enum class AtaSmart { Enabled, Disabled, Unsupported };

struct AtaSettings {
    std::string model = "EMULATED SATA DISK";
    std::string serial{};                // empty: made from the enclosure's name
    std::string firmware = "EMU1.00";
    std::uint64_t capacity = 0;          // bytes; 0: the bridge's capacity
    std::uint32_t logicalSector = 512;
    unsigned sataGeneration = 3;
    unsigned rotation = 7200;
    AtaSmart smart = AtaSmart::Enabled;
    AtaSenseForm sense = AtaSenseForm::Descriptor;
    std::uint64_t crcErrors = 0;
    unsigned faults = 0;                 // bit (1 << AtaFault)

    bool Has(AtaFault fault) const { return (faults >> static_cast<unsigned>(fault)) & 1u; }
    void Set(AtaFault fault, bool on);
};

// Whether `key` is one of the keys above.
bool IsAtaSettingKey(std::string_view key);
// One key = value of the list above into `ata`; false (and the reason in `error`) for a bad value.
bool ParseAtaSetting(AtaSettings& ata, std::string_view key, std::string_view value, std::string* error);
// The lines of settings.txt for the keys above, each ending in a newline.
std::string FormatAtaSettings(const AtaSettings& ata);

}  // namespace emu
