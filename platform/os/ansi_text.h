#pragma once
// 8-bit text of the system's ANSI code page (as vendor libraries hand it out) to 16-bit text.

#include <cstddef>
#include <string>
#include <string_view>

namespace os {

// Converts with the system's ANSI code page. Where the system has none (the posix build), each
// byte becomes the code point of the same value. Bytes the code page cannot map come out as the
// system's replacement character. A text longer than INT_MAX bytes, more than the system's
// conversion can take, is refused whole: the result is empty.
std::wstring AnsiToWide(std::string_view text);

// The longest text AnsiToWide converts.
inline constexpr std::size_t kMaxAnsiTextLength = 0x7FFFFFFF;   // INT_MAX

}  // namespace os
