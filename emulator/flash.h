#pragma once
// The serial flash of an emulated enclosure as the vendor library drives it: NOR semantics,
// 4096-byte sectors, a busy bit that stays set for the configured time after an erase or a
// program, and the flash faults of the settings.
//
// The data change takes effect when the operation starts: at once, or flash-start-ms after the
// bridge took it (a bridge that begins a command late; until then the status reads ready and the
// flash holds its old data, and later operations start after it, in the order taken). The status
// reports the operation as running until its deadline, and reads meanwhile give 0xFF bytes, as a
// real chip's bus does while it is busy. Deadlines and operations not yet started are kept per
// process (a program polls the status of the operations it started itself), keyed by the
// enclosure's folder; an operation not yet started when the process ends never starts.

#include <cstdint>

#include "emulator/state.h"

namespace emu::flash {

inline constexpr std::uint8_t kStatusBusy = 0x01;

// Results: 0 on success, -1 for bad arguments or a failed file access, -2 for the erase-fail fault.
int Read(const Enclosure& enclosure, std::int64_t address, std::uint8_t* buffer, std::int64_t length);
// Programming can only clear bits: each byte becomes old AND data, as on a NOR flash. Writing
// over programmed bytes without an erase therefore leaves the AND of both. With the
// busy-ignores-program fault, programming while the flash is busy changes nothing.
int Program(const Enclosure& enclosure, std::int64_t address, const std::uint8_t* data, std::int64_t length);
// Erases the 4096-byte sector that holds the address.
int SectorErase(const Enclosure& enclosure, std::int64_t address);
int ChipErase(const Enclosure& enclosure);
// The status byte: bit 0 set while an operation runs (always with stuck-busy).
std::uint8_t Status(const Enclosure& enclosure);
// Ends any running operation at once and drops those not yet started (the bridge resets).
void ClearBusy(const Enclosure& enclosure);
// Moves this process's flash time on, as if that much time had passed: a test whose flash waits
// sleep on a fake clock lets the busy times run out with its sleeps.
void AdvanceTime(unsigned milliseconds);
// While frozen, this process's flash time moves only by AdvanceTime: a test on a fake clock then
// sees the busy times end at exactly the sleep they end in, however long its polls take.
void FreezeTime(bool frozen);

}  // namespace emu::flash
