/*
 * Registers a real, never shown window for USB device and then disk notifications, expecting a
 * registration that the system accepts back each time.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <initializer_list>

#include "bridge/device_notification.h"

namespace {

TEST(WinDeviceNotification, RegistersAWindowForUsbDevicesAndDisks) {
    HWND window = CreateWindowExW(0, L"STATIC", L"bridge notification test", WS_POPUP, 0, 0, 10,
                                  10, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);

    for (void* (*registerFor)(void*) : {&RegisterUsbDeviceNotification, &RegisterDiskDeviceNotification}) {
        // Each registration is undone before the next is made, and both before their window is
        // destroyed.
        void* registration = registerFor(window);
        EXPECT_NE(registration, nullptr) << GetLastError();
        if (registration != nullptr) {
            EXPECT_TRUE(UnregisterDeviceNotification(registration));
        }
    }
    DestroyWindow(window);
}

}  // namespace
