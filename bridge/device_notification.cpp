#include "bridge/device_notification.h"

namespace {

void PutLe32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutLe16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::array<std::uint8_t, 32> UsbDeviceInterfaceFilter() {
    // Layout: size (4), device type (4), reserved (4), class GUID (16), name (one wide NUL),
    // padded to 32. The GUID is A5DCBF10-6530-11D2-901F-00C04FB951ED, the USB device interface
    // class, in the system's layout: three little-endian fields, then eight bytes as written.
    std::array<std::uint8_t, 32> filter{};
    PutLe32(&filter[0], static_cast<std::uint32_t>(filter.size()));
    PutLe32(&filter[4], os::kDbtDevtypDeviceInterface);
    PutLe32(&filter[8], 0);
    PutLe32(&filter[12], 0xA5DCBF10u);
    PutLe16(&filter[16], 0x6530);
    PutLe16(&filter[18], 0x11D2);
    constexpr std::uint8_t kTail[8] = {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED};
    for (int i = 0; i < 8; ++i) filter[20 + i] = kTail[i];
    return filter;
}

void* RegisterUsbDeviceNotification(void* window) {
    // The system reads the record as 32-bit fields; keep it aligned for them.
    alignas(8) std::array<std::uint8_t, 32> filter = UsbDeviceInterfaceFilter();
    return os::RegisterDeviceNotificationForWindow(window, filter.data(),
                                                  os::kDeviceNotifyWindowHandle);
}
