// enclosure: creates and controls the emulated enclosures under BRIDGE_EMULATOR.
// Exit codes: 0 done, 1 the action failed (no such enclosure, file access), 2 bad command line.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/flash.h"
#include "emulator/state.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "usage: enclosure COMMAND ...   (enclosures live in folders under $BRIDGE_EMULATOR)\n"
    "  create NAME [--letter L] [--usb-id TEXT] [--identify TEXT] [--capacity SIZE | --blocks N]\n"
    "              [--block-size 512|4096] [--removable] [--detached] [--tag HEX]\n"
    "  plug NAME | unplug NAME        attach / detach (the Windows build broadcasts WM_DEVICECHANGE)\n"
    "  list                           one line per enclosure\n"
    "  show NAME                      settings, flash status and the first tag-record bytes\n"
    "  fill-tags NAME                 write the default tag records at 0x9000 again\n"
    "  fault NAME KIND on|off         KIND: stuck-busy erase-noop corrupt-read no-drive usbid-fail\n"
    "                                       erase-fail scsi-fail disk-corrupt unplug-mid-io\n"
    "                                       busy-ignores-program\n"
    "                                       write-protect unit-attention\n"
    "                                       read-no-data read-stale read-short\n"
    "  fault NAME becoming-ready N|off the next N commands answer NOT READY, becoming ready\n"
    "  fault NAME slow-disk MS|off    every READ/WRITE takes MS milliseconds (0 or off: full speed)\n"
    "  fault NAME lba-truncate BITS|off              every LBA keeps its low BITS bits\n"
    "  fault NAME fake-capacity BLOCKS wrap|zeros|old|error | off\n"
    "                                 past BLOCKS writes wrap, or are lost and read as zeros, the\n"
    "                                 old data or a medium error\n"
    "  fault NAME address-bit BIT 0|1 | off          that LBA bit stuck at 0 or 1\n"
    "  fault NAME KIND on|off         the disk's ATA side, KIND: no-ata-pass-through ata-stall\n"
    "                                       smart-attribute-failing smart-status-failing crc-errors\n"
    "                                       slow-link\n"
    "  fault NAME ata-sense descriptor|fixed|fixed-shifted\n"
    "                                 how the bridge returns the ATA registers in sense data\n"
    "  set-tag NAME HEX               the tag bytes the bridge reports (e.g. E2003412AB)\n"
    "  set NAME KEY VALUE             KEY: letter usb-id identify removable capacity block-size tag mounted\n"
    "                                      busy-sector-erase-ms busy-chip-erase-ms busy-program-ms\n"
    "                                      flash-start-ms\n"
    "                                      becoming-ready-commands slow-disk-ms\n"
    "                                      completion (at-once, worker or later-first)\n"
    "                                      ata-model ata-serial ata-firmware ata-capacity\n"
    "                                      ata-logical-sector ata-sata-generation ata-rotation\n"
    "                                      ata-smart (enabled, disabled or unsupported) ata-sense\n"
    "                                      ata-crc-errors\n"
    "SIZE: bytes or with K, M, G, T (binary), e.g. 64M, 3T; whole blocks of the block size (512 by\n"
    "default), at most 2^36 blocks. --blocks N: a capacity of N blocks of the block size.\n";

// Takes plain decimal digits without sign, space or suffix, from 1 up to kMaxDiskBlocks. Empty,
// zero and larger input give nullopt.
std::optional<std::uint64_t> ParseBlockCount(const std::string& text) {
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // At most 12 digits get this far, so the largest value is 999999999999, which fits 64 bits,
    // and stoull cannot throw.
    const std::uint64_t count = std::stoull(text);
    if (count == 0 || count > emu::kMaxDiskBlocks) return std::nullopt;
    return count;
}

// Returns the exit code so that a caller can report and leave in one statement. An empty message
// prints the whole help text.
int Usage(const std::string& message) {
    if (message.empty())
        std::cerr << kUsageText;
    else
        std::cerr << "enclosure: " << message << "\n(enclosure --help lists the commands)\n";
    return kUsage;
}

int Failure(const std::string& message) {
    std::cerr << "enclosure: " << message << "\n";
    return kFailed;
}

void BroadcastDeviceChange(bool arrival) {
#if defined(_WIN32)
    // What the system sends on a real plug-in or removal; top-level windows get it within ~20 ms.
    DWORD_PTR result = 0;
    // The timeout keeps a window that does not answer from blocking the tool forever; with a
    // broadcast it applies to each window in turn. The zero lParam means that no device
    // description goes with the message.
    SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, arrival ? 0x8000 : 0x8004, 0, SMTO_ABORTIFHUNG, 2000,
                        &result);
#else
    (void)arrival;
#endif
}

// Divides only while nothing is lost, so the text is exact: 67108864 becomes 65536K and then 64M,
// 1536 stays "1536" because it is no multiple of 1024, and 0 stays "0".
std::string FormatSize(std::uint64_t bytes) {
    static const char* units[] = {"", "K", "M", "G", "T"};
    int unit = 0;
    while (unit < 4 && bytes >= 1024 && bytes % 1024 == 0) {
        bytes /= 1024;
        ++unit;
    }
    return std::to_string(bytes) + units[unit];
}

std::string FaultList(const emu::Settings& s) {
    std::string out;
    // Piece by piece: GCC 12 at -O3 takes a sum of a literal and a temporary string for an
    // overlapping copy.
    const auto add = [&out](std::string_view item) {
        // The separator goes in front of each item but the first, so a number appended to out
        // directly after add belongs to the item just added, as in "becoming-ready 3".
        if (!out.empty()) out += ',';
        out += item;
    };
    for (unsigned i = 0; i < emu::kFaultCount; ++i) {
        if (s.Has(static_cast<emu::Fault>(i))) add(emu::FaultName(static_cast<emu::Fault>(i)));
    }
    if (s.becomingReadyCommands > 0) {
        add("becoming-ready ");
        out += std::to_string(s.becomingReadyCommands);
    }
    if (s.slowDiskMs > 0) {
        add("slow-disk ");
        out += std::to_string(s.slowDiskMs);
    }
    for (const auto& item : emu::FormatAddressFaults(s.address)) add(item);
    for (unsigned i = 0; i < emu::kAtaFaultCount; ++i) {
        if (s.ata.Has(static_cast<emu::AtaFault>(i))) add(emu::AtaFaultName(static_cast<emu::AtaFault>(i)));
    }
    return out.empty() ? "-" : out;
}

// Runs one command against one store. Commands that change an enclosure load its settings, edit
// the loaded copy and write them back with Save, so a return before Save leaves the stored
// settings as they were. Each command method prints its own result and returns the exit code.
class Tool {
public:
    explicit Tool(emu::Store store) : store_(std::move(store)) {}

    // Needs at least one argument, since args[0] is read unchecked; Main has handled the empty
    // list. The operand count is checked here, before a method indexes args.
    int Run(const std::vector<std::string>& args) {
        const std::string& command = args[0];
        const std::size_t operands = args.size() - 1;
        if (command == "list") return operands == 0 ? List() : Usage("list takes no arguments");
        if (command == "create") return operands >= 1 ? Create(args) : Usage("create needs a NAME");
        if (command == "plug" || command == "unplug")
            return operands == 1 ? Plug(args[1], command == "plug") : Usage(command + " needs exactly one NAME");
        if (command == "show") return operands == 1 ? Show(args[1]) : Usage("show needs exactly one NAME");
        if (command == "fill-tags") return operands == 1 ? FillTags(args[1]) : Usage("fill-tags needs exactly one NAME");
        if (command == "fault") {
            // becoming-ready and slow-disk take a number, the address faults their own values.
            const bool counted = operands >= 3 && (args[2] == "becoming-ready" || args[2] == "slow-disk" ||
                                                   args[2] == "ata-sense" || emu::ParseAtaFault(args[2]));
            // Address faults take a varying number of words, so they leave before the check for
            // exactly three operands: "fault box fake-capacity 1000 wrap" has four. An unknown
            // kind with enough operands goes this way too, and the address parser decides about
            // it.
            if (operands >= 3 && !counted && !emu::ParseFault(args[2])) return SetAddressFault(args);
            return operands == 3 ? SetFault(args[1], args[2], args[3])
                                 : Usage("fault needs NAME KIND on|off, NAME becoming-ready N|off or NAME slow-disk MS|off");
        }
        if (command == "set-tag") return operands == 2 ? Set(args[1], "tag", args[2]) : Usage("set-tag needs NAME HEX");
        if (command == "set") return operands == 3 ? Set(args[1], args[2], args[3]) : Usage("set needs NAME KEY VALUE");
        return Usage("unknown command: " + command);
    }

private:
    // Reports a failed load itself, so callers return kFailed without a second message.
    std::optional<emu::Enclosure> Find(const std::string& name) {
        auto enclosure = store_.Load(name);
        if (!enclosure) std::cerr << "enclosure: no enclosure named '" << name << "' under " << store_.Root().string() << "\n";
        return enclosure;
    }

    int List() {
        const auto names = store_.Names();
        if (names.empty()) {
            std::cout << "no enclosures under " << store_.Root().string() << "\n";
            return kOk;
        }
        for (const auto& name : names) {
            const auto e = store_.Load(name);
            if (!e) continue;
            const auto& s = e->settings();
            std::cout << name << "  " << s.letter << ":  " << (s.attached ? "attached" : "detached") << "  identify \""
                      << s.identify << "\"  " << FormatSize(s.capacity)
                      << (s.blockSize != emu::kBlockSize ? "  " + std::to_string(s.blockSize) + "-byte blocks" : "")
                      << (s.removable ? "  removable" : "")
                      << "  faults " << FaultList(s) << "\n";
        }
        return kOk;
    }

    // Collects the options into default settings, checks them as a whole and only then creates
    // anything on disk, so a bad option leaves no half-made enclosure behind.
    int Create(const std::vector<std::string>& args) {
        const std::string& name = args[1];
        if (!name.empty() && name[0] == '-') return Usage("create needs a NAME before its options");
        emu::Settings settings;
        std::string error;
        std::optional<std::string> blocks;
        for (std::size_t i = 2; i < args.size(); ++i) {
            const std::string& option = args[i];
            if (option == "--removable") {
                settings.removable = true;
                continue;
            }
            if (option == "--detached") {
                settings.attached = false;
                continue;
            }
            if (option == "--blocks") {
                if (i + 1 >= args.size()) return Usage(option + " needs a value");
                // Only the text is kept, because a later --block-size may still change what a
                // block is.
                blocks = args[++i];
                continue;
            }
            // Options that carry a value map to the setting keys of ParseSetting, so create and
            // set judge values by the same rules.
            const char* key = option == "--letter" ? "letter"
                              : option == "--usb-id" ? "usb-id"
                              : option == "--identify" ? "identify"
                              : option == "--capacity" ? "capacity"
                              : option == "--block-size" ? "block-size"
                              : option == "--tag" ? "tag"
                                                  : nullptr;
            if (key == nullptr) return Usage("unknown option: " + option);
            if (i + 1 >= args.size()) return Usage(option + " needs a value");
            if (!emu::ParseSetting(settings, key, args[++i], &error)) return Usage(error);
        }
        // The block count in the block size given, wherever the options stood.
        if (blocks) {
            const auto count = ParseBlockCount(*blocks);
            if (!count) return Usage("--blocks must be 1 to 2^36: " + *blocks);
            // Replaces any --capacity given as well. With --block-size 4096, --blocks 1000 makes
            // 4096000 bytes; the largest count, 2^36, times 4096 is 2^48, far inside 64 bits.
            settings.capacity = *count * settings.blockSize;
        }
        // Checked after the loop because capacity and block size must fit each other, which
        // neither option can tell alone.
        const std::string geometry = emu::CheckDiskGeometry(settings);
        if (!geometry.empty()) return Usage(geometry);
        if (!store_.Create(name, settings, &error)) {
            // A name that breaks the naming rule is a bad command line, exit code 2; a failure
            // with a valid name counts as a failed action, exit code 1.
            return emu::IsValidName(name) ? Failure(error) : Usage(error);
        }
        std::cout << "created " << name << " in " << (store_.Root() / name).string() << "\n";
        if (settings.attached) BroadcastDeviceChange(true);
        return kOk;
    }

    int Plug(const std::string& name, bool attach) {
        auto e = Find(name);
        if (!e) return kFailed;
        e->settings().attached = attach;
        if (!e->Save()) return Failure("cannot write the settings of " + name);
        // Sent after Save, so a program that reacts by reading the settings sees the new state.
        BroadcastDeviceChange(attach);
        std::cout << name << (attach ? " attached" : " detached") << "\n";
        return kOk;
    }

    int Show(const std::string& name) {
        const auto e = Find(name);
        if (!e) return kFailed;
        std::cout << "folder: " << e->Dir().string() << "\n" << emu::FormatSettings(e->settings());
        std::uint8_t records[48];
        if (e->ReadFlash(emu::kTagRecordAddress, records, sizeof records))
            std::cout << "flash 0x9000: " << emu::FormatHex(records, sizeof records) << "\n";
        else
            std::cout << "flash 0x9000: (cannot read flash.bin)\n";
        return kOk;
    }

    int FillTags(const std::string& name) {
        const auto e = Find(name);
        if (!e) return kFailed;
        if (!e->FillTagRecords()) return Failure("cannot write the flash of " + name);
        std::cout << "tag records written at 0x9000 of " << name << "\n";
        return kOk;
    }

    // Sorts the kind into its storage: becoming-ready, slow-disk and ata-sense are ordinary
    // settings and go through Set, ATA faults are flags in settings.ata, and the rest are flags in
    // the settings themselves.
    int SetFault(const std::string& name, const std::string& kind, const std::string& state) {
        // Off is stored as a count of 0, which FaultList leaves out: "becoming-ready off" becomes
        // "becoming-ready-commands 0".
        if (kind == "becoming-ready") return Set(name, "becoming-ready-commands", state == "off" ? "0" : state);
        if (kind == "slow-disk") return Set(name, "slow-disk-ms", state == "off" ? "0" : state);
        if (kind == "ata-sense") return Set(name, "ata-sense", state);
        if (const auto ataFault = emu::ParseAtaFault(kind)) {
            // The state is checked before the enclosure is loaded, so a misspelt state gives exit
            // code 2 even when the name does not exist either.
            if (state != "on" && state != "off") return Usage("fault state must be on or off: " + state);
            auto e = Find(name);
            if (!e) return kFailed;
            e->settings().ata.Set(*ataFault, state == "on");
            if (!e->Save()) return Failure("cannot write the settings of " + name);
            std::cout << name << ": " << kind << " " << state << "\n";
            return kOk;
        }
        const auto fault = emu::ParseFault(kind);
        if (!fault) return Usage("unknown fault: " + kind);
        if (state != "on" && state != "off") return Usage("fault state must be on or off: " + state);
        auto e = Find(name);
        if (!e) return kFailed;
        e->settings().Set(*fault, state == "on");
        if (!e->Save()) return Failure("cannot write the settings of " + name);
        std::cout << name << ": " << kind << " " << state << "\n";
        return kOk;
    }

    int SetAddressFault(const std::vector<std::string>& args) {
        std::string item;
        // Rebuilds the parser's text form from the words after the name: address-bit, 5 and 1
        // become "address-bit 5 1".
        for (std::size_t i = 2; i < args.size(); ++i) item += (i > 2 ? " " : "") + args[i];
        emu::AddressFaults faults;
        std::string error;
        // A first parse into an empty set of faults rejects bad wording before the enclosure is
        // looked up.
        if (!emu::ParseAddressFault(item, faults, &error)) return Usage(error);
        auto e = Find(args[1]);
        if (!e) return kFailed;
        if (!emu::ParseAddressFault(item, e->settings().address, &error)) return Usage(error);
        if (!e->Save()) return Failure("cannot write the settings of " + args[1]);
        std::cout << args[1] << ": " << item << "\n";
        return kOk;
    }

    // Shared by set, set-tag and the fault kinds that are stored as settings. Value, enclosure,
    // geometry, disk and settings are handled in that order, so each failure stops before the
    // later steps.
    int Set(const std::string& name, const std::string& key, const std::string& value) {
        // These keys have commands of their own; for attached, plug and unplug also send the
        // broadcast that a plain change of the setting would leave out.
        if (key == "attached" || key == "faults" || key == "ata-faults")
            return Usage("use plug/unplug or fault to change " + key);
        // Tries the value on throwaway settings first, so a bad key or value is reported as a
        // usage error without loading an enclosure.
        emu::Settings probe;
        std::string error;
        if (!emu::ParseSetting(probe, key, value, &error)) return Usage(error);
        auto e = Find(name);
        if (!e) return kFailed;
        emu::ParseSetting(e->settings(), key, value);
        // A value that is fine alone can clash with the stored ones, such as a block size against
        // the present capacity. The edited settings are dropped on return.
        const std::string geometry = emu::CheckDiskGeometry(e->settings());
        if (!geometry.empty()) return Usage(geometry);
        // The disk is resized before the settings are written: if resizing fails, this method has
        // not saved the new capacity.
        if (key == "capacity" && !e->ResizeDisk()) return Failure("cannot resize the disk of " + name);
        if (!e->Save()) return Failure("cannot write the settings of " + name);
        std::cout << name << ": " << key << " = " << value << "\n";
        return kOk;
    }

    emu::Store store_;
};

// Asking for help is a success and prints to standard output; an empty command line prints the
// same text to standard error with exit code 2. Both work without BRIDGE_EMULATOR, which is read
// only afterwards.
int Main(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        if (args.empty()) return Usage("");
        std::cout << kUsageText;
        return kOk;
    }
    auto store = emu::Store::FromEnvironment();
    if (!store) return Usage("BRIDGE_EMULATOR is not set: it names the folder that holds the enclosures");
    return Tool(std::move(*store)).Run(args);
}

}  // namespace

#if defined(_WIN32)
// Windows passes UTF-16 arguments; they become UTF-8 so that the rest of the program handles one
// kind of string on both platforms.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // With -1 as the input length the result counts the terminating zero: "abc" gives 4, and 0
        // means that the conversion failed.
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        // Leaves room for the text without its terminator, 3 characters for "abc". A failed
        // conversion gives an empty argument, which keeps the later ones at their positions.
        std::string arg(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    return Main(args);
}
#else
int main(int argc, char** argv) { return Main(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
