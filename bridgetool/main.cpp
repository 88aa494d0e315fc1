// bridgetool's entry: the system's port, standard output and error, the console's Ctrl-C.

#include <iostream>
#include <string>
#include <vector>

#include "bridgetool/tool.h"
#include "platform/os/console.h"
#include "platform/os/wall_clock.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    ToolContext context{os::PhysicalDrivePort(),
                        std::cout,
                        std::cerr,
                        os::IsTerminal(os::StandardStream::kError),
                        os::SystemSteadyClock(),
                        os::SleepUnlessInterrupted,
                        os::CatchInterrupt,
                        [] { return static_cast<std::uint64_t>(os::CurrentTimeSeconds()); }};
    return RunBridgeTool(args, context);
}
