/*
 * Adds up device work in two process-wide atomic counters that any thread may raise.
 */
#include "emulator/device_time.h"

#include <atomic>

namespace emu {
namespace {

std::atomic<std::uint64_t> g_diskUs{0};
std::atomic<std::uint64_t> g_flashBusyMs{0};

}  // namespace

// The counters are loaded one after the other, so together they are no single instant.
DeviceTime CountedDeviceTime() {
    DeviceTime time;
    time.diskUs = g_diskUs.load();
    time.flashBusyMs = g_flashBusyMs.load();
    return time;
}

void ResetDeviceTime() {
    g_diskUs = 0;
    g_flashBusyMs = 0;
}

void AddDiskTime(std::uint64_t microseconds) { g_diskUs += microseconds; }
void AddFlashBusyTime(std::uint64_t milliseconds) { g_flashBusyMs += milliseconds; }

}  // namespace emu
