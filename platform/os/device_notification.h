#pragma once
// Registration of a window for device arrival and removal, and the numbers that come with it.
// The numbers are the system's documented values, defined here once for all code above the
// platform layer.

#include <cstdint>
#include <functional>

namespace os {

inline constexpr unsigned kWmDeviceChange = 0x0219;               // WM_DEVICECHANGE
inline constexpr unsigned kDbtDeviceArrival = 0x8000;              // DBT_DEVICEARRIVAL
inline constexpr unsigned kDbtDeviceRemoveComplete = 0x8004;       // DBT_DEVICEREMOVECOMPLETE
inline constexpr std::uint32_t kDbtDevtypDeviceInterface = 5;      // DBT_DEVTYP_DEVICEINTERFACE
inline constexpr std::uint32_t kDeviceNotifyWindowHandle = 0;      // DEVICE_NOTIFY_WINDOW_HANDLE

// Registers `window` for the notifications that `filter` (a DEV_BROADCAST_* record as bytes)
// selects; returns the notification handle, or null on failure. On Windows this is
// RegisterDeviceNotificationW. Elsewhere there is no such service: the call returns a non-null
// dummy handle for a non-null window and filter (so that the programs' logic runs unchanged),
// null otherwise; no notification ever arrives there.
void* RegisterDeviceNotificationForWindow(void* window, const void* filter, std::uint32_t flags);

// A stand-in for the system's registration, for tests that play the system: it gets what
// RegisterDeviceNotificationForWindow got and returns the handle. An empty function puts the
// system's back. Process-wide.
using DeviceNotificationRegistrar = std::function<void*(void* window, const void* filter, std::uint32_t flags)>;
void SetDeviceNotificationStandIn(DeviceNotificationRegistrar registrar);

namespace detail {
// The system's registration, one per OS.
void* SystemRegisterDeviceNotification(void* window, const void* filter, std::uint32_t flags);
}  // namespace detail

}  // namespace os
