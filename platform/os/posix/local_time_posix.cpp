#include <time.h>

#include "platform/os/wall_clock.h"

namespace os {

LocalTime LocalTimeAt(std::int64_t seconds) {
    const auto when = static_cast<time_t>(seconds);
    struct tm local {};
    // localtime_r, unlike localtime, leaves no state that another thread could overwrite.
    if (::localtime_r(&when, &local) == nullptr) return {};
    return {true,          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
            local.tm_min,  local.tm_sec,         static_cast<int>(local.tm_gmtoff / 60)};
}

}  // namespace os
