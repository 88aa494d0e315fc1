#include <windows.h>

#include <atomic>

#include "platform/os/console.h"

namespace os {
namespace {

std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    g_interrupted.store(true);
    return TRUE;
}

}  // namespace

bool IsTerminal(StandardStream stream) {
    const HANDLE handle = ::GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

void CatchInterrupt() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool InterruptRequested() { return g_interrupted.load(); }

// A write to a pipe without a reader fails with ERROR_NO_DATA; there is no signal to set aside.
void IgnoreBrokenPipe() {}

}  // namespace os
