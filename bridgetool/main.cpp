// bridgetool's entry: the system's port, standard output and error, the console's Ctrl-C, and a
// closed pipe on standard output as a failed write (exit code 3) rather than an end by signal.

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "bridgetool/options.h"
#include "bridgetool/tool.h"
#include "platform/os/console.h"
#include "platform/os/wall_clock.h"

int main(int argc, char** argv) {
    os::IgnoreBrokenPipe();
    // RunBridgeTool catches what its commands throw; this catches what comes before it.
    try {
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
    } catch (const std::exception& e) {
        std::cerr << "bridgetool: stopped by an unexpected error: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "bridgetool: stopped by an unexpected error" << std::endl;
    }
    return kExitDevice;
}
