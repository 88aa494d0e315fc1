#include "emulator/flash.h"

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/file.h"

namespace emu::flash {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_busyMutex;
std::map<std::filesystem::path, Clock::time_point> g_busyUntil;
Clock::duration g_advanced{};   // see AdvanceTime

// The flash's time; the caller holds g_busyMutex.
Clock::time_point Now() { return Clock::now() + g_advanced; }

void SetBusy(const Enclosure& enclosure, unsigned milliseconds) {
    std::lock_guard<std::mutex> lock(g_busyMutex);
    g_busyUntil[enclosure.Dir()] = Now() + std::chrono::milliseconds(milliseconds);
}

bool InRange(std::int64_t address, std::int64_t length) {
    return address >= 0 && length >= 0 && address <= static_cast<std::int64_t>(kFlashSize) &&
           length <= static_cast<std::int64_t>(kFlashSize) - address;
}

int FillErased(const Enclosure& enclosure, std::uint32_t address, std::size_t length, unsigned busyMs) {
    const Settings& s = enclosure.settings();
    if (s.Has(Fault::EraseFail)) return -2;
    if (!s.Has(Fault::EraseNoop)) {
        const std::vector<std::uint8_t> erased(length, 0xFF);
        if (!enclosure.WriteFlash(address, erased.data(), erased.size())) return -1;
    }
    SetBusy(enclosure, busyMs);
    return 0;
}

}  // namespace

int Read(const Enclosure& enclosure, std::int64_t address, std::uint8_t* buffer, std::int64_t length) {
    if (buffer == nullptr || !InRange(address, length)) return -1;
    if (length == 0) return 0;
    // A chip busy with an erase or a write does not drive the bus: it reads as erased bytes.
    if ((Status(enclosure) & kStatusBusy) != 0) {
        std::memset(buffer, 0xFF, static_cast<std::size_t>(length));
        return 0;
    }
    if (!enclosure.ReadFlash(static_cast<std::uint32_t>(address), buffer, static_cast<std::size_t>(length)))
        return -1;
    if (enclosure.settings().Has(Fault::CorruptRead)) buffer[length / 2] ^= 0x01;
    return 0;
}

int Program(const Enclosure& enclosure, std::int64_t address, const std::uint8_t* data, std::int64_t length) {
    if (data == nullptr || !InRange(address, length)) return -1;
    if (length == 0) return 0;
    if (enclosure.settings().Has(Fault::BusyIgnoresProgram) && (Status(enclosure) & kStatusBusy) != 0)
        return 0;
    const auto at = static_cast<std::uint32_t>(address);
    const auto count = static_cast<std::size_t>(length);
    std::vector<std::uint8_t> cells(count);
    if (!enclosure.ReadFlash(at, cells.data(), count)) return -1;
    for (std::size_t i = 0; i < count; ++i) cells[i] &= data[i];
    if (!enclosure.WriteFlash(at, cells.data(), count)) return -1;
    SetBusy(enclosure, enclosure.settings().busyProgramMs);
    return 0;
}

int SectorErase(const Enclosure& enclosure, std::int64_t address) {
    if (!InRange(address, 1)) return -1;
    const auto start = static_cast<std::uint32_t>(static_cast<std::uint32_t>(address) / kSectorSize * kSectorSize);
    return FillErased(enclosure, start, kSectorSize, enclosure.settings().busySectorEraseMs);
}

int ChipErase(const Enclosure& enclosure) {
    return FillErased(enclosure, 0, kFlashSize, enclosure.settings().busyChipEraseMs);
}

std::uint8_t Status(const Enclosure& enclosure) {
    if (enclosure.settings().Has(Fault::StuckBusy)) return kStatusBusy;
    std::lock_guard<std::mutex> lock(g_busyMutex);
    const auto it = g_busyUntil.find(enclosure.Dir());
    if (it == g_busyUntil.end()) return 0;
    if (Now() < it->second) return kStatusBusy;
    g_busyUntil.erase(it);
    return 0;
}

void ClearBusy(const Enclosure& enclosure) {
    std::lock_guard<std::mutex> lock(g_busyMutex);
    g_busyUntil.erase(enclosure.Dir());
}

void AdvanceTime(unsigned milliseconds) {
    std::lock_guard<std::mutex> lock(g_busyMutex);
    g_advanced += std::chrono::milliseconds(milliseconds);
}

}  // namespace emu::flash
