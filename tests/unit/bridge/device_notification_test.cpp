/*
 * Pins the two device notification filters, for USB devices and for disks, byte for byte as the
 * fixed 32-byte records that are handed to the system.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "bridge/device_notification.h"

namespace {

TEST(UsbDeviceInterfaceFilter, IsTheWideDeviceInterfaceRecordForTheUsbDeviceClass) {
    // 12 header bytes, 16 of class GUID, 2 of name and 2 of padding make the 32 in the size field.
    // The GUID's first three fields are little-endian, so A5DCBF10 is stored as 10 BF DC A5; its
    // last eight bytes keep their written order.
    const std::array<std::uint8_t, 32> expected = {
        0x20, 0x00, 0x00, 0x00,                          // size 32
        0x05, 0x00, 0x00, 0x00,                          // device interface
        0x00, 0x00, 0x00, 0x00,                          // reserved
        0x10, 0xBF, 0xDC, 0xA5, 0x30, 0x65, 0xD2, 0x11,  // A5DCBF10-6530-11D2-
        0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED,  // 901F-00C04FB951ED
        0x00, 0x00,                                      // empty name
        0x00, 0x00};                                     // padding
    EXPECT_EQ(UsbDeviceInterfaceFilter(), expected);
}

TEST(DiskDeviceInterfaceFilter, IsTheWideDeviceInterfaceRecordForTheDiskClass) {
    // Differs from the USB record only in the class GUID.
    const std::array<std::uint8_t, 32> expected = {
        0x20, 0x00, 0x00, 0x00,                          // size 32
        0x05, 0x00, 0x00, 0x00,                          // device interface
        0x00, 0x00, 0x00, 0x00,                          // reserved
        0x07, 0x63, 0xF5, 0x53, 0xBF, 0xB6, 0xD0, 0x11,  // 53F56307-B6BF-11D0-
        0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1F, 0xB8, 0xB5,  // 94F2-00A0C91FB8B5
        0x00, 0x00,                                      // empty name
        0x00, 0x00};                                     // padding
    EXPECT_EQ(DiskDeviceInterfaceFilter(), expected);
}

}  // namespace
