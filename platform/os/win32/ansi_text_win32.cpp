/*
 * Turns text in the system's ANSI code page into wide text with two calls, the first to measure
 * and the second to convert.
 */
#include <windows.h>

#include "platform/os/ansi_text.h"

namespace os {

std::wstring AnsiToWide(std::string_view text) {
    // Refused input and a failed conversion look the same to the caller as empty text.
    if (text.empty() || text.size() > kMaxAnsiTextLength) return {};
    const int length = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), needed);
    return wide;
}

}  // namespace os
