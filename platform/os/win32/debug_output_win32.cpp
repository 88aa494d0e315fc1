// Debug output on Windows: the debugger's output (DebugView, a debugger attached to the program).
#include <windows.h>

#include "platform/os/debug_output.h"

namespace os::detail {

void WriteSystemDebugOutput(const std::wstring& text) { ::OutputDebugStringW(text.c_str()); }

}  // namespace os::detail
