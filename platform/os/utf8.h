#pragma once
// Wide text as UTF-8, the same on every system.

#include <string>
#include <string_view>

namespace os {

// The UTF-8 bytes of wide text (UTF-16 where wchar_t has 16 bits, code points where it has 32).
// Units that are no Unicode scalar value (a lone surrogate, a value beyond U+10FFFF) become U+FFFD.
std::string ToUtf8(std::wstring_view text);

// Wide text from UTF-8 bytes. A byte sequence that is no UTF-8 (a stray or missing continuation
// byte, an overlong form, a surrogate, a value beyond U+10FFFF) becomes one U+FFFD per byte.
std::wstring FromUtf8(std::string_view bytes);

}  // namespace os
