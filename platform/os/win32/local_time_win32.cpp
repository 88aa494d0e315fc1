#include <windows.h>

#include "platform/os/wall_clock.h"

namespace os {
namespace {
// FILETIME counts 100-nanosecond units from 1601-01-01; the Unix epoch is this many seconds later.
constexpr std::int64_t kEpochOffsetSeconds = 11644473600LL;
constexpr std::int64_t kUnitsPerSecond = 10000000LL;

std::int64_t Units(const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}
}  // namespace

LocalTime LocalTimeAt(std::int64_t seconds) {
    const auto units = static_cast<ULONGLONG>((seconds + kEpochOffsetSeconds) * kUnitsPerSecond);
    const FILETIME utcFile{static_cast<DWORD>(units & 0xFFFFFFFFu), static_cast<DWORD>(units >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    FILETIME localFile{};
    // The zone's rules for that date, not the bias in force today.
    if (!FileTimeToSystemTime(&utcFile, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        !SystemTimeToFileTime(&local, &localFile))
        return {};
    const auto offset = static_cast<int>((Units(localFile) - Units(utcFile)) / kUnitsPerSecond / 60);
    return {true, local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, offset};
}

}  // namespace os
