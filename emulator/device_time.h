#pragma once
// The time the emulated enclosures of this process spent working, as a device would count it:
// inside READ and WRITE commands of the disk, and with the serial flash busy. A benchmark compares
// a command's total time with it.

#include <cstdint>

namespace emu {

struct DeviceTime {
    std::uint64_t diskUs = 0;        // inside READ (10/16) and WRITE (10/16), slow-disk included
    std::uint64_t flashBusyMs = 0;   // the busy times of the erases and programs that started
    std::uint64_t TotalUs() const { return diskUs + flashBusyMs * 1000; }
};

// Since the process started or the last reset. Thread-safe.
DeviceTime CountedDeviceTime();
void ResetDeviceTime();

void AddDiskTime(std::uint64_t microseconds);
void AddFlashBusyTime(std::uint64_t milliseconds);

}  // namespace emu
