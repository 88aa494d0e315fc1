// The speed floor: which results it fails and the line it gives, character for character.
#include <gtest/gtest.h>

#include "disktest/speed_floor.h"

namespace {

// 2048 blocks of 512 bytes (1 MiB) each way: 1 MiB in 40 ms is 25.0 MB/s.
DiskTestResult Result(DiskTestVerdict verdict, std::uint64_t writeUs, std::uint64_t readUs) {
    DiskTestResult r;
    r.verdict = verdict;
    r.area.blockCount = 2048;
    // Writes are counted in blocks and reads in bytes, so both lines must describe the same
    // amount: 2048 * 512 = 1 << 20. An MB here is 2^20 bytes, which is why 40000 us gives 25.0 and
    // not 26.2.
    r.blocksWritten = 2048;
    r.bytesRead = 1u << 20;
    r.writeMicroseconds = writeUs;
    r.readMicroseconds = readUs;
    return r;
}

TEST(SpeedFloor, FailsAPassedTestBelowEitherFloor) {
    struct Case {
        const char* name;
        DiskTestVerdict verdict;
        std::uint64_t writeUs, readUs;
        // Write minimum first, then read; a 0 leaves that direction unchecked, and {} leaves both
        // so.
        SpeedFloor floor;
        const char* line;   // nullptr: no failure
    };
    // A speed equal to its floor passes, as in "both fast enough". "just below" shows that the
    // unrounded speed is compared: 1 MiB in 40001 us is about 24.9994, which fails although it
    // prints as 25.0.
    const Case cases[] = {
        {"off", DiskTestVerdict::kPassed, 40000, 40000, {}, nullptr},
        {"both fast enough", DiskTestVerdict::kPassed, 40000, 20000, {25.0, 50.0}, nullptr},
        {"write slow", DiskTestVerdict::kPassed, 80000, 20000, {25.0, 30.0},
         "Too slow: write 12.5 MB/s (minimum 25.0), read 50.0 MB/s (minimum 30.0)"},
        {"read slow, write not checked", DiskTestVerdict::kPassed, 1000000, 100000, {0, 30.0},
         "Too slow: write 1.0 MB/s (minimum 0.0), read 10.0 MB/s (minimum 30.0)"},
        {"write slow, read not checked", DiskTestVerdict::kPassed, 100000, 1000000, {30.0, 0},
         "Too slow: write 10.0 MB/s (minimum 30.0), read 1.0 MB/s (minimum 0.0)"},
        {"just below", DiskTestVerdict::kPassed, 40001, 40000, {25.0, 25.0},
         "Too slow: write 25.0 MB/s (minimum 25.0), read 25.0 MB/s (minimum 25.0)"},
        {"a failed test keeps its own reason", DiskTestVerdict::kMismatch, 80000, 80000, {25.0, 25.0}, nullptr},
    };
    for (const Case& c : cases) {
        const auto line = CheckSpeedFloor(Result(c.verdict, c.writeUs, c.readUs), c.floor);
        // The streamed *line is evaluated only when the expectation fails, that is, when line
        // holds a value, so an empty optional is not dereferenced.
        if (c.line == nullptr)
            EXPECT_FALSE(line) << c.name << ": " << *line;
        else
            EXPECT_EQ(line.value_or("(none)"), c.line) << c.name;
    }
}

}  // namespace
