// The debug output's test seam, the same on every OS.
#include "platform/os/debug_output.h"

#include <utility>

#include "platform/os/test_seam.h"

namespace os {
namespace {
detail::TestSeam<void(const std::wstring&)> g_sink;
}  // namespace

void SetDebugOutputSink(DebugOutputSink sink) { g_sink.Set(std::move(sink)); }

void DebugOutput(const std::wstring& text) {
    if (const DebugOutputSink sink = g_sink.Get()) {
        sink(text);
    } else {
        detail::WriteSystemDebugOutput(text);
    }
}

}  // namespace os
