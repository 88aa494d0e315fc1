#pragma once
// bridgetool as a function of its arguments and its surroundings, so that tests run it whole on
// emulated enclosures: the port its drive set uses, the two output streams, whether standard error
// is a terminal, the clock the progress is timed on, the wait between tag polls and the default seed.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/os/scsi_port.h"
#include "platform/os/steady_clock.h"

struct ToolContext {
    os::ScsiPort& port;
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
    os::SteadyClock& clock;
    // Waits that long; false when the user asked to stop (Ctrl-C) before or meanwhile.
    std::function<bool(unsigned milliseconds)> wait;
    // Called before read-tag --watch starts polling: from then on Ctrl-C ends the watch cleanly.
    std::function<void()> catchInterrupt;
    std::function<std::uint64_t()> defaultSeed;
};

// Runs the command line (without the program's name); returns the exit code.
int RunBridgeTool(const std::vector<std::string>& args, ToolContext& context);
