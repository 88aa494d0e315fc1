#include <windows.h>

#include "platform/os/steady_clock.h"

namespace os {
namespace {

class Win32SteadyClock final : public SteadyClock {
public:
    Win32SteadyClock() {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);  // never fails from Windows XP on
        m_frequency = static_cast<std::uint64_t>(frequency.QuadPart);
    }

    std::uint64_t NowUs() override {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        const auto ticks = static_cast<std::uint64_t>(counter.QuadPart);
        // Whole seconds and the rest apart, so that ticks × 10^6 cannot overflow.
        return ticks / m_frequency * 1000000u + ticks % m_frequency * 1000000u / m_frequency;
    }

private:
    std::uint64_t m_frequency;
};

}  // namespace

SteadyClock& detail::OwnSteadyClock() {
    static Win32SteadyClock clock;
    return clock;
}

}  // namespace os
