// The disk test of Start Test: the disk test component on the first drive of the drive set, with
// the lines the operator reads, and the speed floor it is held to when the settings set one.

#include <cctype>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "platform/os/wall_clock.h"
#include "disktest/disk_check.h"
#include "disktest/speed_floor.h"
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

// A speed setting: a decimal number of MB/s ("30", "27.5"), blanks around it allowed. Nothing for
// any other text, a sign or an exponent among them, so that a floor is never read as another one.
std::optional<double> ParseSpeed(const ui::CString& text) {
    const std::size_t first = text.find_first_not_of(L' ');
    if (first == ui::CString::npos) return std::nullopt;
    const std::size_t last = text.find_last_not_of(L' ');
    std::string number;
    for (std::size_t i = first; i <= last; ++i) {
        const wchar_t c = text[i];
        if ((c < L'0' || c > L'9') && c != L'.') return std::nullopt;
        number += static_cast<char>(c);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                              std::chars_format::fixed);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

}  // namespace

bool CTessaroDlg::DiskSpeedHolds() {
    SpeedFloor floor;
    const struct {
        const wchar_t* key;
        const ui::CString& text;
        double& minimum;
    } settings[] = {{L"MinWriteMBps", m_strMinWriteMBps, floor.minWriteMBps},
                    {L"MinReadMBps", m_strMinReadMBps, floor.minReadMBps}};
    for (const auto& setting : settings) {
        if (setting.text.empty()) continue;
        if (const std::optional<double> speed = ParseSpeed(setting.text)) {
            setting.minimum = *speed;
            continue;
        }
        // A floor the operator meant to set but mistyped: the run goes on without it, and says so.
        Log((setting.key + (L" \"" + setting.text) + L"\" is not a speed in MB/s: not checked.")
                .c_str());
    }
    if (!m_lastDiskTest) return true;
    const std::optional<std::string> slow = CheckSpeedFloor(*m_lastDiskTest, floor);
    if (!slow) return true;
    Log(std::wstring(slow->begin(), slow->end()).c_str());
    return false;
}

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
