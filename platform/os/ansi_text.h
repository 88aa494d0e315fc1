#pragma once
// 8-bit text of the system's ANSI code page (as vendor libraries hand it out) to 16-bit text.

#include <string>
#include <string_view>

namespace os {

// Converts with the system's ANSI code page. Where the system has none (the posix build), each
// byte becomes the code point of the same value. Bytes the code page cannot map come out as the
// system's replacement character; the conversion itself never fails.
std::wstring AnsiToWide(std::string_view text);

}  // namespace os
