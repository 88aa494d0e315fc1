#include "emulator/flash.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/device_time.h"
#include "emulator/file.h"

namespace emu::flash {
namespace {

using Clock = std::chrono::steady_clock;

// An erase or a program the bridge has taken; it changes the flash when it starts.
struct Operation {
    bool program = false;
    std::uint32_t address = 0;
    std::size_t length = 0;
    std::vector<std::uint8_t> data;   // the bytes of a program
    unsigned busyMs = 0;
    Clock::time_point startAt;
};

// Everything below is guarded by g_mutex, file accesses of the flash operations included, so that
// a command's worker and another thread of the process see the operations in one order.
std::mutex g_mutex;
std::map<std::filesystem::path, Clock::time_point> g_busyUntil;
std::map<std::filesystem::path, std::deque<Operation>> g_notStarted;
Clock::duration g_advanced{};   // see AdvanceTime
bool g_frozen = false;          // see FreezeTime
Clock::time_point g_frozenAt{};

Clock::time_point Now() { return (g_frozen ? g_frozenAt : Clock::now()) + g_advanced; }

bool BusyAt(const Enclosure& enclosure, Clock::time_point when) {
    if (enclosure.settings().Has(Fault::StuckBusy)) return true;
    const auto it = g_busyUntil.find(enclosure.Dir());
    return it != g_busyUntil.end() && when < it->second;
}

// The operation reaches the chip: its data change, then busy for its time from its start.
int Start(const Enclosure& enclosure, const Operation& op) {
    const Settings& s = enclosure.settings();
    if (op.program) {
        if (s.Has(Fault::BusyIgnoresProgram) && BusyAt(enclosure, op.startAt)) return 0;
        std::vector<std::uint8_t> cells(op.length);
        if (!enclosure.ReadFlash(op.address, cells.data(), op.length)) return -1;
        for (std::size_t i = 0; i < op.length; ++i) cells[i] &= op.data[i];
        if (!enclosure.WriteFlash(op.address, cells.data(), op.length)) return -1;
    } else if (!s.Has(Fault::EraseNoop)) {
        const std::vector<std::uint8_t> erased(op.length, 0xFF);
        if (!enclosure.WriteFlash(op.address, erased.data(), erased.size())) return -1;
    }
    const Clock::time_point until = op.startAt + std::chrono::milliseconds(op.busyMs);
    Clock::time_point& busyUntil = g_busyUntil[enclosure.Dir()];
    if (busyUntil < until) busyUntil = until;
    AddFlashBusyTime(op.busyMs);
    return 0;
}

// Starts the operations whose start time has come, in the order the bridge took them.
void StartDue(const Enclosure& enclosure) {
    const auto it = g_notStarted.find(enclosure.Dir());
    if (it == g_notStarted.end()) return;
    const Clock::time_point now = Now();
    auto& queue = it->second;
    while (!queue.empty() && queue.front().startAt <= now) {
        Start(enclosure, queue.front());
        queue.pop_front();
    }
    if (queue.empty()) g_notStarted.erase(it);
}

// The bridge takes the operation: it starts at once, or flash-start-ms later.
int Take(const Enclosure& enclosure, Operation op) {
    std::lock_guard<std::mutex> lock(g_mutex);
    StartDue(enclosure);
    const unsigned delayMs = enclosure.settings().flashStartMs;
    op.startAt = Now() + std::chrono::milliseconds(delayMs);
    const auto waiting = g_notStarted.find(enclosure.Dir());
    if (waiting == g_notStarted.end()) {
        if (delayMs == 0) return Start(enclosure, op);
    } else if (op.startAt < waiting->second.back().startAt) {
        op.startAt = waiting->second.back().startAt;   // never before one taken earlier
    }
    g_notStarted[enclosure.Dir()].push_back(std::move(op));
    return 0;
}

bool InRange(std::int64_t address, std::int64_t length) {
    return address >= 0 && length >= 0 && address <= static_cast<std::int64_t>(kFlashSize) &&
           length <= static_cast<std::int64_t>(kFlashSize) - address;
}

int Erase(const Enclosure& enclosure, std::uint32_t address, std::size_t length, unsigned busyMs) {
    if (enclosure.settings().Has(Fault::EraseFail)) return -2;
    Operation op;
    op.address = address;
    op.length = length;
    op.busyMs = busyMs;
    return Take(enclosure, std::move(op));
}

}  // namespace

int Read(const Enclosure& enclosure, std::int64_t address, std::uint8_t* buffer, std::int64_t length) {
    if (buffer == nullptr || !InRange(address, length)) return -1;
    if (length == 0) return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    StartDue(enclosure);
    // A chip busy with an erase or a write does not drive the bus: it reads as erased bytes.
    if (BusyAt(enclosure, Now())) {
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
    Operation op;
    op.program = true;
    op.address = static_cast<std::uint32_t>(address);
    op.length = static_cast<std::size_t>(length);
    op.data.assign(data, data + length);
    op.busyMs = enclosure.settings().busyProgramMs;
    return Take(enclosure, std::move(op));
}

int SectorErase(const Enclosure& enclosure, std::int64_t address) {
    if (!InRange(address, 1)) return -1;
    const auto start = static_cast<std::uint32_t>(static_cast<std::uint32_t>(address) / kSectorSize * kSectorSize);
    return Erase(enclosure, start, kSectorSize, enclosure.settings().busySectorEraseMs);
}

int ChipErase(const Enclosure& enclosure) {
    return Erase(enclosure, 0, kFlashSize, enclosure.settings().busyChipEraseMs);
}

std::uint8_t Status(const Enclosure& enclosure) {
    std::lock_guard<std::mutex> lock(g_mutex);
    StartDue(enclosure);
    if (BusyAt(enclosure, Now())) return kStatusBusy;
    g_busyUntil.erase(enclosure.Dir());
    return 0;
}

void ClearBusy(const Enclosure& enclosure) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_busyUntil.erase(enclosure.Dir());
    g_notStarted.erase(enclosure.Dir());
}

void FreezeTime(bool frozen) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (frozen == g_frozen) return;
    // The time goes on from where it stood, so that running operations keep their deadlines.
    if (frozen) g_frozenAt = Clock::now();
    else g_advanced += g_frozenAt - Clock::now();
    g_frozen = frozen;
}

void AdvanceTime(unsigned milliseconds) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_advanced += std::chrono::milliseconds(milliseconds);
}

}  // namespace emu::flash
