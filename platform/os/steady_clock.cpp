// The monotonic clock with its test seam.
#include "platform/os/steady_clock.h"

#include <atomic>

namespace os {
namespace {
std::atomic<SteadyClock*> g_standIn{nullptr};
}  // namespace

void SetSteadyClock(SteadyClock* clock) { g_standIn = clock; }

SteadyClock& SystemSteadyClock() {
    SteadyClock* const standIn = g_standIn;
    return standIn != nullptr ? *standIn : detail::OwnSteadyClock();
}

}  // namespace os
