/*
 * Builds two fixed-layout answers in zero-initialised arrays, so bytes not set here stay zero;
 * only the INQUIRY answer depends on the settings.
 */
#include "emulator/inquiry.h"

#include <algorithm>
#include <cstring>

namespace emu {

std::array<std::uint8_t, kInquiryLength> InquiryData(const Settings& settings) {
    std::array<std::uint8_t, kInquiryLength> d{};
    d[0] = 0x00;
    d[1] = settings.removable ? 0x80 : 0x00;
    d[2] = 0x05;   // SPC-3
    d[3] = 0x02;   // response data format 2
    // Counts the bytes after this one: 96 - 5 = 91.
    d[4] = static_cast<std::uint8_t>(kInquiryLength - 5);
    std::memcpy(&d[8], "EMULATED", 8);
    std::memcpy(&d[16], "USB-SATA BRIDGE ", 16);
    std::memcpy(&d[32], "0100", 4);
    // The cap keeps a long text inside its field; a shorter one leaves zeros behind it.
    const std::size_t n = std::min(settings.identify.size(), kMaxIdentifyLength);
    std::memcpy(&d[36], settings.identify.data(), n);
    return d;
}

std::array<std::uint8_t, kChipInfoLength> ChipInfo() {
    std::array<std::uint8_t, kChipInfoLength> info{};
    std::memcpy(info.data(), "BR719", 5);
    info[6] = 0x01;
    std::copy(kFlashJedecId.begin(), kFlashJedecId.end(), info.begin() + 8);
    // One byte holds at most 255 KiB; 256 would wrap to 0.
    info[11] = static_cast<std::uint8_t>(kFlashSize / 1024);
    return info;
}

}  // namespace emu
