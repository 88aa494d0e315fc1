#pragma once
// Registration of a dialog window for device arrival and removal. The dialogs react to the
// device-change message (os::kWmDeviceChange) with the event codes os::kDbtDeviceArrival and
// os::kDbtDeviceRemoveComplete, from platform/os/device_notification.h.
//
// Two device interface classes are registered. The USB device's arrival comes when the USB device
// starts, usually before the disk stack has made the enclosure's physical drive, so a search then
// finds nothing; the disk's own arrival comes once the drive exists and searches again.

#include <array>
#include <cstdint>

#include "platform/os/device_notification.h"

// The registration filters: wide-character DEV_BROADCAST_DEVICEINTERFACE records, as the 32 bytes
// the system reads, for the USB device interface class (GUID_DEVINTERFACE_USB_DEVICE) and the disk
// interface class (GUID_DEVINTERFACE_DISK).
std::array<std::uint8_t, 32> UsbDeviceInterfaceFilter();
std::array<std::uint8_t, 32> DiskDeviceInterfaceFilter();

// Registers `window` for arrivals and removals of USB devices, or of disks; returns the
// notification handle, or null when the system refused.
void* RegisterUsbDeviceNotification(void* window);
void* RegisterDiskDeviceNotification(void* window);
