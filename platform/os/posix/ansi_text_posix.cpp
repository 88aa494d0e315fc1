/*
 * Widens text byte by byte, so 0xE9 becomes U+00E9; text over kMaxAnsiTextLength comes back empty.
 */
#include "platform/os/ansi_text.h"

namespace os {

std::wstring AnsiToWide(std::string_view text) {
    if (text.size() > kMaxAnsiTextLength) return {};
    std::wstring wide;
    wide.reserve(text.size());
    // Through unsigned char first, as a negative char would sign-extend.
    for (const char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

}  // namespace os
