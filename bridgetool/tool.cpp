/*
 * Parses the arguments, runs the one command they name and turns its ending into an exit code.
 * RunBridgeTool wraps RunCommandLine: it catches what the command throws, then checks that
 * standard output took the result, and a failure there overrides the command's own code. Help and
 * usage errors are answered before a drive set is constructed.
 */
#include "bridgetool/tool.h"

#include <exception>

#include "bridgetool/commands.h"
#include "bridgetool/records_command.h"
#include "bridgetool/serial_command.h"

namespace {

int RunCommandLine(const std::vector<std::string>& args, ToolContext& context) {
    const ParsedCommandLine parsed = ParseCommandLine(args);
    if (parsed.kind == ParsedCommandLine::kHelp) {
        context.out << parsed.text;
        return kExitPassed;
    }
    if (parsed.kind == ParsedCommandLine::kUsageError) {
        // A script that reads the JSON gets a document here too.
        CommandReport report;
        // An empty command gives null rather than a missing field, so the document keeps its
        // shape.
        report.json["command"] = parsed.command.empty() ? Json(nullptr) : Json(parsed.command);
        report.Fail(kExitUsage, parsed.text);
        Emit(ReportSink{context.out, context.err, parsed.options.json}, report);
        return kExitUsage;
    }

    const ToolOptions& options = parsed.options;
    const ReportSink sink{context.out, context.err, options.json};
    // Lives until the command returns; the records and serial commands are not given it.
    CBridgeDriveSet set(context.port);
    switch (options.command) {
    case ToolCommand::kList:
        return ListCommand(set, options, sink);
    case ToolCommand::kCapacity:
        return CapacityCommand(set, options, sink);
    case ToolCommand::kDiskTest:
        return DiskTestCommand(set, options, sink, context);
    case ToolCommand::kProbe:
        return ProbeCommand(set, options, sink, context);
    case ToolCommand::kReadTag:
        return ReadTagCommand(set, options, sink, context);
    case ToolCommand::kRecords:
        return RecordsCommand(options, sink);
    case ToolCommand::kSerial:
        return SerialCommand(options, sink);
    case ToolCommand::kIdentify:
        return IdentifyCommand(set, options, sink);
    case ToolCommand::kSmart:
        return SmartCommand(set, options, sink);
    }
    return kExitUsage;
}

}  // namespace

int RunBridgeTool(const std::vector<std::string>& args, ToolContext& context) {
    // Stays in force when an exception leaves RunCommandLine before it returns a code.
    int exitCode = kExitDevice;
    try {
        exitCode = RunCommandLine(args, context);
    } catch (const std::exception& e) {
        context.err << "bridgetool: stopped by an unexpected error: " << e.what() << std::endl;
    } catch (...) {
        context.err << "bridgetool: stopped by an unexpected error" << std::endl;
    }
    // A result that never arrived (a full disk, a reader that went away) is no result.
    context.out.flush();
    // Tested after the flush, since buffered text may fail only when it is pushed out. Even a
    // passed command then returns kExitDevice.
    if (!context.out) {
        context.err << "bridgetool: the result could not be written to standard output" << std::endl;
        return kExitDevice;
    }
    return exitCode;
}
