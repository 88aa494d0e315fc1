#include <windows.h>

#include "platform/os/wall_clock.h"

namespace os {
namespace {
// FILETIME counts 100-nanosecond units from 1601-01-01; the Unix epoch is this many seconds later.
constexpr std::int64_t kEpochOffsetSeconds = 11644473600LL;
constexpr std::int64_t kUnitsPerSecond = 10000000LL;
}  // namespace

TimeOfDay LocalTimeOfDay(std::int64_t seconds) {
    const auto units = static_cast<ULONGLONG>((seconds + kEpochOffsetSeconds) * kUnitsPerSecond);
    FILETIME utcFile{static_cast<DWORD>(units & 0xFFFFFFFFu), static_cast<DWORD>(units >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    // The zone's rules for that date, not the bias in force today.
    if (!FileTimeToSystemTime(&utcFile, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return {};
    return {local.wHour, local.wMinute, local.wSecond};
}

}  // namespace os
