// The disk test of Start Test: the disk test component on the first drive of the drive set, with
// the lines the operator reads.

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

}  // namespace

bool CTessaroDlg::RunDiskTest(int sizeMb) {
    // A Read Tag worker that is still in its round waits until the test is done.
    std::lock_guard<std::mutex> lock(m_driveSetLock);
    CDiskTest test(m_driveSet, 0);

    // A READ CAPACITY that fails leaves its answer zeroed, so the capacity shows as 0.
    const DiskCapacity capacity = test.ReadCapacity();
    std::uint32_t lastLba = 0;
    switch (capacity.kind) {
        case DiskCapacity::kLastLba32:
            lastLba = static_cast<std::uint32_t>(capacity.lastLba);
            // Unsigned, so that a disk of 2^31 blocks or more shows its real size.
            Log((L"Capacity is " + std::to_wstring(lastLba)).c_str());
            break;
        case DiskCapacity::kBeyond32Bits:
            Log(L"Capacity large than 32bit!");
            break;
        case DiskCapacity::kUnknown:
            Log(L"Read Capacity ERROR!");
            break;
    }
    if (lastLba == 0) return false;

    Log((L"====== Start Test ======  " + TimeStamp()).c_str());
    Log((L"Test Size " + std::to_wstring(sizeMb) + L"MB").c_str());

    const DiskTestResult result = test.Run(lastLba, sizeMb, m_testPattern);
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
