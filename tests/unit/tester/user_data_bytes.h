#pragma once
// The user-data block that Start Test must leave at flash address 0x8000, built here byte by byte
// without the tester's own code, for the unit and the end-to-end tests alike.

#include <cstdint>
#include <string>
#include <vector>

namespace tessaro_test {

// The bridge's template: IDs 6B2D/4719, descriptors of "123456789012345678",
// "987654321098765432109" and "0123456789AB"; then 384 zero bytes.
inline constexpr std::uint8_t kUserDataTemplate[128] = {
    0x2D, 0x6B, 0x19, 0x47, 0xFF, 0xFF, 0x0A, 0x0B, 0x03, 0x01, 0xFF, 0x00, 0x26, 0x03, 0x31, 0x00,
    0x32, 0x00, 0x33, 0x00, 0x34, 0x00, 0x35, 0x00, 0x36, 0x00, 0x37, 0x00, 0x38, 0x00, 0x39, 0x00,
    0x30, 0x00, 0x31, 0x00, 0x32, 0x00, 0x33, 0x00, 0x34, 0x00, 0x35, 0x00, 0x36, 0x00, 0x37, 0x00,
    0x38, 0x00, 0xFF, 0x00, 0x2C, 0x03, 0x39, 0x00, 0x38, 0x00, 0x37, 0x00, 0x36, 0x00, 0x35, 0x00,
    0x34, 0x00, 0x33, 0x00, 0x32, 0x00, 0x31, 0x00, 0x30, 0x00, 0x39, 0x00, 0x38, 0x00, 0x37, 0x00,
    0x36, 0x00, 0x35, 0x00, 0x34, 0x00, 0x33, 0x00, 0x32, 0x00, 0x31, 0x00, 0x30, 0x00, 0x39, 0x00,
    0x1A, 0x03, 0x30, 0x00, 0x31, 0x00, 0x32, 0x00, 0x33, 0x00, 0x34, 0x00, 0x35, 0x00, 0x36, 0x00,
    0x37, 0x00, 0x38, 0x00, 0x39, 0x00, 0x41, 0x00, 0x42, 0x00, 0x00, 0x00, 0x08, 0xB6, 0x4A, 0x4D,
};

// The UTF-16 code units of a text, whatever the width of wchar_t.
inline std::u16string Utf16(const std::wstring& text) {
    std::u16string units;
    for (const wchar_t c : text) {
        const auto code = static_cast<std::uint32_t>(c);
        if (code > 0xFFFF) {
            units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
    }
    return units;
}

// The template with the IDs low byte first and each text as a string descriptor: 2 × units + 2,
// type 3 (kept), the units low byte first; the template's bytes after a shorter text stay.
inline std::vector<std::uint8_t> UserDataBytes(std::uint16_t vid, std::uint16_t pid,
                                               const std::wstring& manufacturer,
                                               const std::wstring& product,
                                               const std::wstring& serial) {
    std::vector<std::uint8_t> block(std::begin(kUserDataTemplate), std::end(kUserDataTemplate));
    block.resize(512, 0x00);
    block[0] = static_cast<std::uint8_t>(vid);
    block[1] = static_cast<std::uint8_t>(vid >> 8);
    block[2] = static_cast<std::uint8_t>(pid);
    block[3] = static_cast<std::uint8_t>(pid >> 8);
    const auto put = [&](std::size_t at, const std::wstring& text) {
        const std::u16string units = Utf16(text);
        block[at] = static_cast<std::uint8_t>(2 * units.size() + 2);
        for (std::size_t i = 0; i < units.size(); ++i) {
            block[at + 2 + 2 * i] = static_cast<std::uint8_t>(units[i]);
            block[at + 3 + 2 * i] = static_cast<std::uint8_t>(units[i] >> 8);
        }
    };
    put(12, manufacturer);
    put(52, product);
    put(96, serial);
    return block;
}

}  // namespace tessaro_test
