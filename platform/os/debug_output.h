#pragma once
// Trace lines for a developer, which an operator never sees: the debugger's output on Windows
// (OutputDebugStringW), standard error elsewhere.

#include <functional>
#include <string>

namespace os {

// Writes the text as it is; no line end is added.
void DebugOutput(const std::wstring& text);

// Test seam: while a sink is set, DebugOutput hands its text to the sink instead of the system.
// An empty sink (the default) restores the system's output. Process-wide.
using DebugOutputSink = std::function<void(const std::wstring& text)>;
void SetDebugOutputSink(DebugOutputSink sink);

namespace detail {
// The system's own output, per OS.
void WriteSystemDebugOutput(const std::wstring& text);
}  // namespace detail

}  // namespace os
