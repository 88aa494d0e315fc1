#pragma once
// Wide text and the system's file names on POSIX systems, where wchar_t holds a Unicode code
// point and file names are UTF-8 bytes. Shared by the posix implementations only.

#include <filesystem>
#include <string>

namespace os::posix {

// The UTF-8 bytes of the text. Units that are no Unicode scalar value (lone surrogates, values
// beyond U+10FFFF) become U+FFFD.
inline std::string ToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t unit : text) {
        auto c = static_cast<char32_t>(unit);
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A system file name as wide text; throws when its bytes are no UTF-8.
inline std::wstring FromPath(const std::filesystem::path& path) {
    const std::u32string text = path.u32string();
    return std::wstring(text.begin(), text.end());
}

}  // namespace os::posix
