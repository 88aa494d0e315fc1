// Debug output on POSIX systems: standard error, where a developer running the program from a
// terminal sees it.
#include <cstdio>

#include "platform/os/debug_output.h"
#include "platform/os/utf8.h"

namespace os::detail {

void WriteSystemDebugOutput(const std::wstring& text) {
    const std::string bytes = os::ToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

}  // namespace os::detail
