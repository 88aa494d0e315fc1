#include <time.h>

#include "platform/os/wall_clock.h"

namespace os {

TimeOfDay LocalTimeOfDay(std::int64_t seconds) {
    const time_t when = static_cast<time_t>(seconds);
    tm local{};
    // localtime_r, unlike localtime, leaves no state that another thread could overwrite.
    if (localtime_r(&when, &local) == nullptr) return {};
    return {local.tm_hour, local.tm_min, local.tm_sec};
}

}  // namespace os
