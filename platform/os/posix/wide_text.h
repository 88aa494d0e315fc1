#pragma once
// The system's file names as wide text on POSIX systems, where wchar_t holds a Unicode code point
// and file names are UTF-8 bytes (os::ToUtf8 goes the other way). Shared by the posix
// implementations only.

#include <filesystem>
#include <string>

#include "platform/os/utf8.h"

namespace os::posix {

// A system file name as wide text; throws when its bytes are no UTF-8.
inline std::wstring FromPath(const std::filesystem::path& path) {
    const std::u32string text = path.u32string();
    return std::wstring(text.begin(), text.end());
}

}  // namespace os::posix
