// The disk test of Start Test: the disk test component on the first drive of the drive set, with
// the lines the operator reads.

#include <cctype>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>

#include "platform/os/wall_clock.h"
#include "disktest/disk_check.h"
#include "tester/tessarodlg.h"

namespace {

// The local time as "hh:mm:ss".
std::wstring TimeStamp() {
    const os::TimeOfDay now = os::LocalTimeOfDay(os::CurrentTimeSeconds());
    wchar_t text[16];
    std::swprintf(text, std::size(text), L"%02d:%02d:%02d", now.hour, now.minute, now.second);
    return text;
}

// "Block length 520 bytes, not 512 or 4096: nothing written.": what made the capacity answer
// unusable, as one log line.
std::wstring CapacityProblemLine(const DriveCapacity& capacity) {
    std::string problem = DescribeCapacityProblem(capacity);
    if (!problem.empty()) problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
    return std::wstring(problem.begin(), problem.end()) + L": nothing written.";
}

}  // namespace

bool CTessaroDlg::RunDiskTest(int sizeMb) {
    // A Read Tag worker that is still in its round waits until the test is done.
    std::lock_guard<std::mutex> lock(m_driveSetLock);
    // The test is a run of its own: a disk spinning up may be waited for again.
    m_driveSet.BeginRun();
    CDiskTest test(m_driveSet, 0);
    test.SetProgress([this](DiskTestPhase, std::uint64_t, std::uint64_t) { KeepLineClaim(); });

    // A READ CAPACITY that fails leaves its answer zeroed, so the capacity shows as 0. An answer
    // the drive set cannot use (its block length, a short or impossible answer) is named instead.
    const DriveCapacity capacity = test.ReadCapacity();
    if (capacity.check == CapacityCheck::kCommandFailed || capacity.Usable()) {
        // Unsigned and 64-bit, so that a disk of 2^31 blocks or more shows its real size.
        const std::uint64_t lastLba = capacity.Usable() ? capacity.lastLba : 0;
        Log((L"Capacity is " + std::to_wstring(lastLba)).c_str());
        if (lastLba == 0) return false;
    } else {
        Log(L"Read Capacity ERROR!");
        Log(CapacityProblemLine(capacity).c_str());
        return false;
    }

    Log((L"====== Start Test ======  " + TimeStamp()).c_str());
    Log((L"Test Size " + std::to_wstring(sizeMb) + L"MB").c_str());

    const DiskTestResult result = test.Run(capacity, sizeMb, m_testPattern);
    m_lastDiskTest = result;
    switch (result.verdict) {
        case DiskTestVerdict::kSizeOutOfRange:
        case DiskTestVerdict::kNoMemory:
            Log(L"Buffer allocate error!");
            return false;
        case DiskTestVerdict::kDiskTooSmall:
            Log((L"Disk too small for a " + std::to_wstring(sizeMb) + L"MB test: nothing written.")
                    .c_str());
            break;
        case DiskTestVerdict::kBadCapacity:
            Log(CapacityProblemLine(capacity).c_str());
            break;
        case DiskTestVerdict::kPassed:
            Log(L"Write/Read OK.");
            break;
        case DiskTestVerdict::kMismatch:
        case DiskTestVerdict::kWriteFailed:
        case DiskTestVerdict::kReadFailed:
            Log(L"Write/Read ERROR!");
            break;
    }
    Log((L"====== End Test =======  " + TimeStamp()).c_str());
    return result.Passed();
}
