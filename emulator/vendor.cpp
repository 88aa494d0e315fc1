// The substitute bridge vendor library: the 48 exported names of the 60 slots in
// bridge/vendor_api.h, working on the emulated enclosures under BRIDGE_EMULATOR.
// emulator/README.md lists what each entry point does.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "bridge/vendor_api.h"
#include "emulator/exports.h"
#include "emulator/flash.h"
#include "emulator/inquiry.h"
#include "emulator/state.h"

namespace {

using emu::Enclosure;

// Results of this library: 0 success, -1 unknown device or bad argument, -2 the operation failed
// (erase-fail fault, file access), -3 not supported by the emulated bridge.
constexpr int kOk = 0;
constexpr int kNoDevice = -1;
constexpr int kFailed = -2;
constexpr int kNotSupported = -3;

std::optional<Enclosure> ByLetter(BrLetter letter) {
    const auto store = emu::Store::FromEnvironment();
    if (!store) return std::nullopt;
    const char wanted = static_cast<char>(std::toupper(letter));
    for (auto& enclosure : store->Attached())
        if (enclosure.settings().letter == wanted) return std::move(enclosure);
    return std::nullopt;
}

// The identifier text is compared up to its NUL; no identifier is longer than kMaxUsbIdLength,
// so the caller's text is never read beyond that.
std::optional<Enclosure> ById(BrUsbId id) {
    if (id == nullptr) return std::nullopt;
    std::size_t length = 0;
    while (length <= emu::kMaxUsbIdLength && id[length] != '\0') ++length;
    if (length > emu::kMaxUsbIdLength) return std::nullopt;
    const std::string_view text(id, length);
    const auto store = emu::Store::FromEnvironment();
    if (!store) return std::nullopt;
    for (auto& enclosure : store->Attached())
        if (enclosure.settings().usbId == text) return std::move(enclosure);
    return std::nullopt;
}

int CopyOut(const std::uint8_t* from, std::size_t count, BrByte* to, int length) {
    if (to == nullptr || length < 0) return kNoDevice;
    const std::size_t n = std::min(count, static_cast<std::size_t>(length));
    if (n > 0 && from != nullptr) std::memcpy(to, from, n);
    std::memset(to + n, 0, static_cast<std::size_t>(length) - n);
    return kOk;
}

// ATACB: the 24-byte block names the command at byte 19; the bridge reports its status at byte 8,
// bit 2 meaning the command failed. Command 0xFA reads the bridge's current tag bytes (the same
// bytes as SCSI FF 7B), zero-filled to the length asked for.
int Atacb(const Enclosure& enclosure, BrByte* block, BrByte* data, int length) {
    if (block == nullptr || length < 0 || (length > 0 && data == nullptr)) return kNoDevice;
    std::uint32_t declared = 0;
    std::memcpy(&declared, block + 4, 4);   // little-endian on every target we build for
    block[8] = static_cast<BrByte>(block[8] & ~0x04);
    if (block[19] != 0xFA || declared != static_cast<std::uint32_t>(length)) {
        block[8] = static_cast<BrByte>(block[8] | 0x04);
        return kOk;
    }
    const auto& tag = enclosure.settings().tag;
    return CopyOut(tag.data(), tag.size(), data, length);
}

int Inquiry(const Enclosure& enclosure, BrByte* data, int length) {
    const auto answer = emu::InquiryData(enclosure.settings());
    return CopyOut(answer.data(), answer.size(), data, length);
}

int Status(const Enclosure& enclosure, BrByte* status, int length) {
    if (status == nullptr || length < 1) return kNoDevice;
    status[0] = emu::flash::Status(enclosure);
    return kOk;
}

int ReadId(BrByte* id, int length) { return CopyOut(emu::kFlashJedecId.data(), emu::kFlashJedecId.size(), id, length); }

int Reset(const Enclosure& enclosure) {
    emu::flash::ClearBusy(enclosure);
    return kOk;
}

int SafeRemove(Enclosure& enclosure) {
    enclosure.settings().attached = false;
    return enclosure.Save() ? kOk : kFailed;
}

// ATA IDENTIFY DEVICE data of the disk behind the bridge: model text (words 27..46), 28-bit and
// 48-bit sector counts (words 60..61, 100..103), LBA48 supported (word 83 bit 10).
int SataInfo(const Enclosure& enclosure, BrByte* info, int length) {
    std::uint8_t id[512] = {};
    const char model[41] = "EMULATED DISK                           ";
    for (int i = 0; i < 40; i += 2) {   // ATA strings hold two characters per word, swapped
        id[54 + i] = static_cast<std::uint8_t>(model[i + 1]);
        id[54 + i + 1] = static_cast<std::uint8_t>(model[i]);
    }
    const std::uint64_t sectors = enclosure.settings().capacity / emu::kBlockSize;
    const std::uint64_t sectors28 = std::min<std::uint64_t>(sectors, 0x0FFFFFFF);
    for (int i = 0; i < 4; ++i) id[120 + i] = static_cast<std::uint8_t>(sectors28 >> (8 * i));
    id[167] = 0x04;
    for (int i = 0; i < 8; ++i) id[200 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
    return CopyOut(id, sizeof id, info, length);
}

}  // namespace

#define EMU_EXPORT extern "C" BR_CDECL

// ---- Group 1: lists and ATACB ----

// The letters of the attached enclosures in name order, one byte each, at most `count` of them;
// enclosures with the no-drive fault are left out. Returns the number written.
EMU_EXPORT int GetDriveList(BrByte* list, int count) {
    if (list == nullptr || count < 0) return kNoDevice;
    const auto store = emu::Store::FromEnvironment();
    if (!store) return 0;
    int written = 0;
    for (const auto& enclosure : store->Attached()) {
        if (written == count) break;
        if (enclosure.settings().Has(emu::Fault::NoDrive)) continue;
        list[written++] = static_cast<BrByte>(enclosure.settings().letter);
    }
    return written;
}

// The identifiers of the attached enclosures in name order, each followed by a NUL, within
// `length` bytes, and one more NUL when it fits. Returns their number; -1 when no enclosure is
// attached, one of them has the usbid-fail fault, or not even the first identifier fits.
EMU_EXPORT int GetUsbIdList(char* list, int length) {
    if (list == nullptr || length <= 0) return -1;
    const auto store = emu::Store::FromEnvironment();
    if (!store) return -1;
    const auto attached = store->Attached();
    if (attached.empty()) return -1;
    for (const auto& enclosure : attached)
        if (enclosure.settings().Has(emu::Fault::UsbIdFail)) return -1;
    std::size_t used = 0;
    int written = 0;
    for (const auto& enclosure : attached) {
        const std::string& id = enclosure.settings().usbId;
        if (used + id.size() + 1 > static_cast<std::size_t>(length)) break;
        std::memcpy(list + used, id.c_str(), id.size() + 1);
        used += id.size() + 1;
        ++written;
    }
    if (written == 0) return -1;
    if (used < static_cast<std::size_t>(length)) list[used] = '\0';
    return written;
}

EMU_EXPORT int ATACBExecute(BrLetter letter, BrByte* block, BrByte* data, int length, int /*flags*/) {
    const auto e = ByLetter(letter);
    return e ? Atacb(*e, block, data, length) : kNoDevice;
}
EMU_EXPORT int ATACBExecuteEx(BrUsbId id, BrByte* block, BrByte* data, int length, int /*flags*/) {
    const auto e = ById(id);
    return e ? Atacb(*e, block, data, length) : kNoDevice;
}

// ---- Group 2: safe removal (the enclosure detaches) ----

EMU_EXPORT int BRSafeRemove(BrLetter letter) {
    auto e = ByLetter(letter);
    return e ? SafeRemove(*e) : kNoDevice;
}
EMU_EXPORT int BRSafeRemoveEx(BrUsbId id) {
    auto e = ById(id);
    return e ? SafeRemove(*e) : kNoDevice;
}

// ---- Group 3: hardware resets (a running flash operation ends) ----

EMU_EXPORT int BR715CHWReset(BrLetter letter) { const auto e = ByLetter(letter); return e ? Reset(*e) : kNoDevice; }
EMU_EXPORT int BR715CHWResetEx(BrUsbId id) { const auto e = ById(id); return e ? Reset(*e) : kNoDevice; }
EMU_EXPORT int BR719CHWReset(BrLetter letter) { const auto e = ByLetter(letter); return e ? Reset(*e) : kNoDevice; }
EMU_EXPORT int BR719CHWResetEx(BrUsbId id) { const auto e = ById(id); return e ? Reset(*e) : kNoDevice; }
EMU_EXPORT int BR719BHWReset(BrLetter letter) { const auto e = ByLetter(letter); return e ? Reset(*e) : kNoDevice; }
EMU_EXPORT int BR719BHWResetEx(BrUsbId id) { const auto e = ById(id); return e ? Reset(*e) : kNoDevice; }

// ---- Groups 4 and 5: chip information, buttons, parallel flash, SATA ----

EMU_EXPORT int BRGetChipInfo(BrLetter letter, BrByte* info, int length) {
    if (!ByLetter(letter)) return kNoDevice;
    const auto chip = emu::ChipInfo();
    return CopyOut(chip.data(), chip.size(), info, length);
}
// The emulated enclosure has no buttons: the layout and the status read as zeros.
EMU_EXPORT int BRGetButtonLayout(BrLetter letter, BrByte* layout, int length) {
    return ByLetter(letter) ? CopyOut(nullptr, 0, layout, length) : kNoDevice;
}
EMU_EXPORT int BRGetButtonStatus(BrLetter letter, BrByte* status, int length) {
    return ByLetter(letter) ? CopyOut(nullptr, 0, status, length) : kNoDevice;
}
// Nor has it a parallel flash.
EMU_EXPORT int BRParallelFlashCommandCode(BrLetter letter, BrByte*, int) { return ByLetter(letter) ? kNotSupported : kNoDevice; }
EMU_EXPORT int BRParallelFlashErase(BrLetter letter, int) { return ByLetter(letter) ? kNotSupported : kNoDevice; }
EMU_EXPORT int BRParallelFlashRead(BrLetter letter, int, BrByte*, int) { return ByLetter(letter) ? kNotSupported : kNoDevice; }
EMU_EXPORT int BRParallelFlashProgramming(BrLetter letter, int, BrByte*, int) { return ByLetter(letter) ? kNotSupported : kNoDevice; }
EMU_EXPORT int BRParallelFlahStatus(BrLetter letter, BrByte*, int) { return ByLetter(letter) ? kNotSupported : kNoDevice; }
EMU_EXPORT int BRChange2InRom(BrLetter letter) { return ByLetter(letter) ? kOk : kNoDevice; }
EMU_EXPORT int BRGetSATAInfo(BrLetter letter, BrByte* info, int length) {
    const auto e = ByLetter(letter);
    return e ? SataInfo(*e, info, length) : kNoDevice;
}
EMU_EXPORT int BRATAPassThrough(BrLetter letter, BrByte*, BrByte*, int, int) { return ByLetter(letter) ? kNotSupported : kNoDevice; }
// SMART: the disk reports no threshold exceeded.
EMU_EXPORT int BRSMARTReturnStatus(BrLetter letter, BrByte* status, int length) {
    return ByLetter(letter) ? CopyOut(nullptr, 0, status, length) : kNoDevice;
}

// ---- Group 6: serial flash by drive letter ----

EMU_EXPORT int BRInquiry(BrLetter letter, BrByte* data, int length) {
    const auto e = ByLetter(letter);
    return e ? Inquiry(*e, data, length) : kNoDevice;
}
EMU_EXPORT int BRSerialFlashRead(BrLetter letter, int address, BrByte* buffer, int length) {
    const auto e = ByLetter(letter);
    return e ? emu::flash::Read(*e, address, buffer, length) : kNoDevice;
}
EMU_EXPORT int BRSerialFlashProgramming(BrLetter letter, int address, BrByte* data, int length) {
    const auto e = ByLetter(letter);
    return e ? emu::flash::Program(*e, address, data, length) : kNoDevice;
}
EMU_EXPORT int BRSerialFlashStatus(BrLetter letter, BrByte* status, int length) {
    const auto e = ByLetter(letter);
    return e ? Status(*e, status, length) : kNoDevice;
}
EMU_EXPORT int BRSerialFlashChipErase(BrLetter letter) {
    const auto e = ByLetter(letter);
    return e ? emu::flash::ChipErase(*e) : kNoDevice;
}
EMU_EXPORT int BRSerialFlashSectorErase(BrLetter letter, int address) {
    const auto e = ByLetter(letter);
    return e ? emu::flash::SectorErase(*e, address) : kNoDevice;
}
EMU_EXPORT int BRSerialFlashReadID(BrLetter letter, BrByte* id, int length) {
    return ByLetter(letter) ? ReadId(id, length) : kNoDevice;
}
// Raw SPI command access is not emulated.
EMU_EXPORT int BRSerialFlashVenderWrCMD(BrLetter letter, BrByte*, int) { return ByLetter(letter) ? kNotSupported : kNoDevice; }
EMU_EXPORT int BRSerialFlashVenderReadData(BrLetter letter, BrByte*, int) { return ByLetter(letter) ? kNotSupported : kNoDevice; }
EMU_EXPORT int BRSerialFlashVenderWriteData(BrLetter letter, BrByte*, int) { return ByLetter(letter) ? kNotSupported : kNoDevice; }
// Type 1: an SPI serial flash.
EMU_EXPORT int BRSerialFlashType(BrLetter letter) { return ByLetter(letter) ? 1 : kNoDevice; }

// ---- Group 7: serial flash by identifier ----

EMU_EXPORT int BRInquiryEx(BrUsbId id, BrByte* data, int length) {
    const auto e = ById(id);
    return e ? Inquiry(*e, data, length) : kNoDevice;
}
EMU_EXPORT int BRSerialFlashReadEx(BrUsbId id, int address, BrByte* buffer, int length) {
    const auto e = ById(id);
    return e ? emu::flash::Read(*e, address, buffer, length) : kNoDevice;
}
EMU_EXPORT int BRSerialFlashProgrammingEx(BrUsbId id, int address, BrByte* data, int length) {
    const auto e = ById(id);
    return e ? emu::flash::Program(*e, address, data, length) : kNoDevice;
}
EMU_EXPORT int BRSerialFlashStatusEx(BrUsbId id, BrByte* status, int length) {
    const auto e = ById(id);
    return e ? Status(*e, status, length) : kNoDevice;
}
EMU_EXPORT int BRSerialFlashChipEraseEx(BrUsbId id) {
    const auto e = ById(id);
    return e ? emu::flash::ChipErase(*e) : kNoDevice;
}
EMU_EXPORT int BRSerialFlashSectorEraseEx(BrUsbId id, int address) {
    const auto e = ById(id);
    return e ? emu::flash::SectorErase(*e, address) : kNoDevice;
}
EMU_EXPORT int BRSerialFlashReadIDEx(BrUsbId id, BrByte* flashId, int length) {
    return ById(id) ? ReadId(flashId, length) : kNoDevice;
}
EMU_EXPORT int BRSerialFlashVenderWrCMDEx(BrUsbId id, BrByte*, int) { return ById(id) ? kNotSupported : kNoDevice; }
EMU_EXPORT int BRSerialFlashVenderReadDataEx(BrUsbId id, BrByte*, int) { return ById(id) ? kNotSupported : kNoDevice; }
EMU_EXPORT int BRSerialFlashVenderWriteDataEx(BrUsbId id, BrByte*, int) { return ById(id) ? kNotSupported : kNoDevice; }
EMU_EXPORT int BRSerialFlashTypeEx(BrUsbId id) { return ById(id) ? 1 : kNoDevice; }

// ---- Group 8: disk standby timer (accepted; the emulated disk never spins down) ----

EMU_EXPORT int BR715HDDStandbyTimer(BrLetter letter, int minutes) {
    return ByLetter(letter) && minutes >= 0 ? kOk : kNoDevice;
}
EMU_EXPORT int BR715HDDStandbyTimerEx(BrUsbId id, int minutes) {
    return ById(id) && minutes >= 0 ? kOk : kNoDevice;
}

// ---- The export table, checked against the slot list at compile time ----

namespace {

#define EMU_SLOT_TYPE(group, member, exportName, signature) , BrFn_##member
using SlotTypes = std::tuple<void BRIDGE_API_SLOTS(EMU_SLOT_TYPE)>;   // index 0 is a placeholder
#undef EMU_SLOT_TYPE

#define EMU_SLOT_NAME(group, member, exportName, signature) exportName,
constexpr std::string_view kSlotExportNames[] = {BRIDGE_API_SLOTS(EMU_SLOT_NAME)};
#undef EMU_SLOT_NAME
constexpr std::size_t kSlotCount = std::size(kSlotExportNames);
static_assert(kSlotCount == 60);

// Every slot that is resolved by `name` must have the type of our function of that name.
template <typename Fn, std::size_t... I>
constexpr bool SlotsOfNameHaveType(std::string_view name, std::index_sequence<I...>) {
    return ((kSlotExportNames[I] != name || std::is_same_v<Fn, std::tuple_element_t<I + 1, SlotTypes>>) && ...);
}

#define EMU_OUR_EXPORTS(X) \
    X(GetDriveList) X(GetUsbIdList) X(ATACBExecute) X(ATACBExecuteEx) X(BRSafeRemove) X(BRSafeRemoveEx) \
    X(BR715CHWReset) X(BR715CHWResetEx) X(BR719CHWReset) X(BR719CHWResetEx) X(BR719BHWReset) X(BR719BHWResetEx) \
    X(BRGetChipInfo) X(BRGetButtonLayout) X(BRGetButtonStatus) X(BRParallelFlashCommandCode) \
    X(BRParallelFlashErase) X(BRParallelFlashRead) X(BRParallelFlashProgramming) X(BRParallelFlahStatus) \
    X(BRChange2InRom) X(BRGetSATAInfo) X(BRATAPassThrough) X(BRSMARTReturnStatus) \
    X(BRInquiry) X(BRSerialFlashRead) X(BRSerialFlashProgramming) X(BRSerialFlashStatus) \
    X(BRSerialFlashChipErase) X(BRSerialFlashSectorErase) X(BRSerialFlashReadID) X(BRSerialFlashVenderWrCMD) \
    X(BRSerialFlashVenderReadData) X(BRSerialFlashVenderWriteData) X(BRSerialFlashType) \
    X(BRInquiryEx) X(BRSerialFlashReadEx) X(BRSerialFlashProgrammingEx) X(BRSerialFlashStatusEx) \
    X(BRSerialFlashChipEraseEx) X(BRSerialFlashSectorEraseEx) X(BRSerialFlashReadIDEx) \
    X(BRSerialFlashVenderWrCMDEx) X(BRSerialFlashVenderReadDataEx) X(BRSerialFlashVenderWriteDataEx) \
    X(BRSerialFlashTypeEx) X(BR715HDDStandbyTimer) X(BR715HDDStandbyTimerEx)

#define EMU_CHECK_TYPE(fn) \
    static_assert(SlotsOfNameHaveType<decltype(fn)>(#fn, std::make_index_sequence<kSlotCount>{}), \
                  #fn " does not have the signature of its slot");
EMU_OUR_EXPORTS(EMU_CHECK_TYPE)
#undef EMU_CHECK_TYPE

#define EMU_TABLE_ENTRY(fn) emu::Export{#fn, reinterpret_cast<os::RawProc>(&fn)},
const emu::Export kVendorExports[] = {EMU_OUR_EXPORTS(EMU_TABLE_ENTRY)};
#undef EMU_TABLE_ENTRY

#define EMU_NAME(fn) std::string_view(#fn),
constexpr std::string_view kOurNames[] = {EMU_OUR_EXPORTS(EMU_NAME)};
#undef EMU_NAME

constexpr bool EveryIsSlotName() {
    for (const auto ours : kOurNames)
        if (std::find(std::begin(kSlotExportNames), std::end(kSlotExportNames), ours) == std::end(kSlotExportNames))
            return false;
    return true;
}
constexpr bool EverySlotExported() {
    for (const auto slot : kSlotExportNames)
        if (std::find(std::begin(kOurNames), std::end(kOurNames), slot) == std::end(kOurNames)) return false;
    return true;
}
static_assert(EveryIsSlotName(), "an export that is no slot's name");
static_assert(EverySlotExported(), "a slot's export name is not exported");
static_assert(std::size(kOurNames) == 48);

}  // namespace

namespace emu {
std::span<const Export> VendorExports() { return kVendorExports; }
}  // namespace emu
