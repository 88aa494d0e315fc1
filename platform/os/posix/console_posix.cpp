/*
 * Tells whether a standard stream is a terminal and turns SIGINT and SIGTERM into a flag. After
 * CatchInterrupt neither signal ends the program, so it must poll InterruptRequested; the flag is
 * never cleared.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/os/console.h"

namespace os {
namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int) { g_interrupted.store(true); }

}  // namespace

bool IsTerminal(StandardStream stream) {
    return ::isatty(stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

void CatchInterrupt() {
    // Zeroed flags leave out SA_RESTART, so a blocked read can return with EINTR.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() { return g_interrupted.load(); }

// Writing to a closed pipe then fails with EPIPE instead of ending the process.
void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace os
