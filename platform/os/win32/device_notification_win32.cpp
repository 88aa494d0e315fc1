#include <windows.h>
#include <dbt.h>

#include "platform/os/device_notification.h"

static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);
static_assert(os::kWmDeviceChange == WM_DEVICECHANGE);
static_assert(os::kDbtDeviceArrival == DBT_DEVICEARRIVAL);
static_assert(os::kDbtDeviceRemoveComplete == DBT_DEVICEREMOVECOMPLETE);

namespace os {

void* detail::SystemRegisterDeviceNotification(void* window, const void* filter, std::uint32_t flags) {
    if (window == nullptr || filter == nullptr) return nullptr;
    // The system reads the filter through a non-const pointer but does not write it.
    return ::RegisterDeviceNotificationW(static_cast<HWND>(window), const_cast<void*>(filter),
                                         flags);
}

}  // namespace os
