/*
 * Registers nothing: two non-null arguments yield the address of one shared static, otherwise
 * null.
 */
#include "platform/os/device_notification.h"

namespace os {

void* detail::SystemRegisterDeviceNotification(void* window, const void* filter, std::uint32_t flags) {
    (void)flags;
    if (window == nullptr || filter == nullptr) return nullptr;
    static int dummyRegistration;
    return &dummyRegistration;
}

}  // namespace os
