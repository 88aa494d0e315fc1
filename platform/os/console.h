#pragma once
// What a command-line program needs of its console: whether an output goes to a terminal (where a
// progress line may redraw itself) or to a file or pipe, and Ctrl-C as a request to stop that the
// program answers in its own time instead of being ended at once.

namespace os {

enum class StandardStream { kOutput, kError };

// True when the stream is a terminal (a console on Windows), false for a file or a pipe.
bool IsTerminal(StandardStream stream);

// From the first call on, Ctrl-C (and Ctrl-Break on Windows, SIGTERM elsewhere) only sets the flag
// that InterruptRequested reads.
void CatchInterrupt();
bool InterruptRequested();

// Sleeps for `milliseconds` unless an interrupt is requested before or meanwhile; false then.
bool SleepUnlessInterrupted(unsigned milliseconds);

// From the call on, a write to a pipe whose reader has gone fails like any other failed write,
// for the program to notice and report, instead of ending the program (SIGPIPE on POSIX systems;
// Windows behaves so anyway).
void IgnoreBrokenPipe();

}  // namespace os
