// The debug output's test seam, the same on every OS.
#include "platform/os/debug_output.h"

#include <mutex>
#include <utility>

namespace os {
namespace {
std::mutex g_sinkMutex;
DebugOutputSink g_sink;
}  // namespace

void SetDebugOutputSink(DebugOutputSink sink) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = std::move(sink);
}

void DebugOutput(const std::wstring& text) {
    DebugOutputSink sink;
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink) {
        sink(text);
    } else {
        detail::WriteSystemDebugOutput(text);
    }
}

}  // namespace os
