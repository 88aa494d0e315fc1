#include "bridge/device_notification.h"

namespace {

using Filter = std::array<std::uint8_t, 32>;

void PutLe32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutLe16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Layout: size (4), device type (4), reserved (4), class GUID (16), name (one wide NUL), padded to
// 32. The GUID in the system's layout: three little-endian fields, then eight bytes as written.
Filter DeviceInterfaceFilter(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3,
                             const std::uint8_t (&data4)[8]) {
    Filter filter{};
    PutLe32(&filter[0], static_cast<std::uint32_t>(filter.size()));
    PutLe32(&filter[4], os::kDbtDevtypDeviceInterface);
    PutLe32(&filter[8], 0);
    PutLe32(&filter[12], data1);
    PutLe16(&filter[16], data2);
    PutLe16(&filter[18], data3);
    for (int i = 0; i < 8; ++i) filter[20 + i] = data4[i];
    return filter;
}

void* Register(void* window, const Filter& bytes) {
    // The system reads the record as 32-bit fields; keep it aligned for them.
    alignas(8) Filter filter = bytes;
    return os::RegisterDeviceNotificationForWindow(window, filter.data(), os::kDeviceNotifyWindowHandle);
}

}  // namespace

Filter UsbDeviceInterfaceFilter() {
    // A5DCBF10-6530-11D2-901F-00C04FB951ED
    constexpr std::uint8_t kTail[8] = {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED};
    return DeviceInterfaceFilter(0xA5DCBF10u, 0x6530, 0x11D2, kTail);
}

Filter DiskDeviceInterfaceFilter() {
    // 53F56307-B6BF-11D0-94F2-00A0C91FB8B5
    constexpr std::uint8_t kTail[8] = {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1F, 0xB8, 0xB5};
    return DeviceInterfaceFilter(0x53F56307u, 0xB6BF, 0x11D0, kTail);
}

void* RegisterUsbDeviceNotification(void* window) { return Register(window, UsbDeviceInterfaceFilter()); }

void* RegisterDiskDeviceNotification(void* window) { return Register(window, DiskDeviceInterfaceFilter()); }
