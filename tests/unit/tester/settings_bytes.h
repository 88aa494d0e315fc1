#pragma once
// Tessaro's settings files as bytes, built without the INI store's own code, for the unit and the
// end-to-end tests alike.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro_test {

// A file as the INI store writes it: each line followed by CR LF, in 16-bit units, low byte first.
inline std::vector<unsigned char> IniBytes(std::initializer_list<std::u16string_view> lines) {
    std::vector<unsigned char> bytes;
    for (const std::u16string_view line : lines) {
        for (const char16_t unit : std::u16string(line) + u"\r\n") {
            bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
            bytes.push_back(static_cast<unsigned char>(unit >> 8));
        }
    }
    return bytes;
}

}  // namespace tessaro_test
