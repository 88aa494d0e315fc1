/*
 * Turns the speeds of a passed disk test into one line of text when either direction falls below a
 * floor that is set.
 */
#include "disktest/speed_floor.h"

#include <cstdio>

std::optional<std::string> CheckSpeedFloor(const DiskTestResult& result, const SpeedFloor& floor) {
    if (!result.Passed()) return std::nullopt;
    const double write = result.WriteMBps();
    const double read = result.ReadMBps();
    // A floor of 0 is skipped, and a speed exactly at its floor passes.
    const bool slow = (floor.minWriteMBps > 0 && write < floor.minWriteMBps) ||
                      (floor.minReadMBps > 0 && read < floor.minReadMBps);
    if (!slow) return std::nullopt;
    char line[160];
    std::snprintf(line, sizeof line, "Too slow: write %.1f MB/s (minimum %.1f), read %.1f MB/s (minimum %.1f)", write,
                  floor.minWriteMBps, read, floor.minReadMBps);
    return std::string(line);
}
