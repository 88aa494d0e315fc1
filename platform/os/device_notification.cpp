#include "platform/os/device_notification.h"

#include <utility>

#include "platform/os/test_seam.h"

namespace os {
namespace {

detail::TestSeam<void*(void*, const void*, std::uint32_t)> g_registrar;

}  // namespace

void SetDeviceNotificationStandIn(DeviceNotificationRegistrar registrar) { g_registrar.Set(std::move(registrar)); }

void* RegisterDeviceNotificationForWindow(void* window, const void* filter, std::uint32_t flags) {
    const DeviceNotificationRegistrar standIn = g_registrar.Get();
    return standIn ? standIn(window, filter, flags) : detail::SystemRegisterDeviceNotification(window, filter, flags);
}

}  // namespace os
