#pragma once
// The system's device notifications played by the test: each registration a program makes is
// recorded, and an arrival or removal of a device goes, as Windows sends it, only to the windows
// registered for that device's interface class.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/device_notification.h"
#include "platform/ui/headless/driver.h"

namespace test_notifications {

using Filter = std::array<std::uint8_t, 32>;

// The registration records as the system reads them: size 32, device interface (5), reserved, the
// class GUID in the system's layout, an empty name.
inline constexpr Filter kUsbDeviceFilter = {
    0x20, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x10, 0xBF, 0xDC, 0xA5, 0x30, 0x65, 0xD2, 0x11,   // A5DCBF10-6530-11D2-
    0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED,   // 901F-00C04FB951ED
    0x00, 0x00, 0x00, 0x00};
inline constexpr Filter kDiskFilter = {
    0x20, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x07, 0x63, 0xF5, 0x53, 0xBF, 0xB6, 0xD0, 0x11,   // 53F56307-B6BF-11D0-
    0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1F, 0xB8, 0xB5,   // 94F2-00A0C91FB8B5
    0x00, 0x00, 0x00, 0x00};

struct Registration {
    void* window;
    Filter filter;   // the 32 bytes the system would read
    std::uint32_t flags;
};

class FakeDeviceNotifications {
public:
    FakeDeviceNotifications() {
        os::SetDeviceNotificationStandIn([this](void* window, const void* filter, std::uint32_t flags) -> void* {
            Registration r{window, {}, flags};
            std::memcpy(r.filter.data(), filter, r.filter.size());
            registrations_.push_back(r);
            return &registrations_;   // any non-null handle
        });
    }
    ~FakeDeviceNotifications() { os::SetDeviceNotificationStandIn({}); }
    FakeDeviceNotifications(const FakeDeviceNotifications&) = delete;
    FakeDeviceNotifications& operator=(const FakeDeviceNotifications&) = delete;

    const std::vector<Registration>& Registrations() const { return registrations_; }

    // Whether the window asked, for notifications to its window handle, for exactly the USB
    // device and the disk interfaces, in that order, each record byte for byte.
    void ExpectUsbAndDiskFor(ui::Hwnd window) const {
        ASSERT_EQ(registrations_.size(), 2u);
        for (const Registration& r : registrations_) {
            EXPECT_EQ(r.window, static_cast<void*>(window));
            EXPECT_EQ(r.flags, os::kDeviceNotifyWindowHandle);
        }
        EXPECT_EQ(registrations_[0].filter, kUsbDeviceFilter);
        EXPECT_EQ(registrations_[1].filter, kDiskFilter);
    }

    // The device-change message for a device of the interface class that `ofClass` names
    // (kUsbDeviceFilter, kDiskFilter), sent to the driver's window when it registered for that
    // class. The number of messages sent (0 or 1).
    int Deliver(ui::headless::Driver& d, const Filter& ofClass, unsigned event) {
        const bool registered = std::any_of(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
            return r.window == static_cast<void*>(d.Window()) &&
                   std::equal(r.filter.begin() + 12, r.filter.begin() + 28, ofClass.begin() + 12);
        });
        if (!registered) return 0;
        d.Send(ui::kWmDeviceChange, event, 0);
        return 1;
    }

private:
    std::vector<Registration> registrations_;
};

}  // namespace test_notifications
