#pragma once
// The lowest speeds a disk test may show: a unit whose USB 3 contact is bad falls back to USB 2
// speed and still writes and reads back every byte. Speeds are the result's own: timed over the
// commands only, in megabytes of 1,048,576 bytes per second.

#include <optional>
#include <string>

#include "disktest/disk_check.h"

struct SpeedFloor {
    double minWriteMBps = 0;   // 0: not checked
    double minReadMBps = 0;

    bool Any() const { return minWriteMBps > 0 || minReadMBps > 0; }
};

// For a test that passed and was slower than a floor that is set: the line that says so, with the
// measured speed and the floor of both directions, e.g. "Too slow: write 21.4 MB/s (minimum 30.0),
// read 88.0 MB/s (minimum 30.0)". Nothing otherwise.
std::optional<std::string> CheckSpeedFloor(const DiskTestResult& result, const SpeedFloor& floor);
