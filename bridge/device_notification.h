#pragma once
// Registration of a dialog window for USB device arrival and removal. The dialogs react to the
// device-change message (os::kWmDeviceChange) with the event codes os::kDbtDeviceArrival and
// os::kDbtDeviceRemoveComplete, from platform/os/device_notification.h.

#include <array>
#include <cstdint>

#include "platform/os/device_notification.h"

// The registration filter: a wide-character DEV_BROADCAST_DEVICEINTERFACE for the USB device
// interface class, as the 32 bytes the system reads.
std::array<std::uint8_t, 32> UsbDeviceInterfaceFilter();

// Registers `window` for arrivals and removals of USB devices; returns the notification handle,
// or null when the system refused.
void* RegisterUsbDeviceNotification(void* window);
