#include "bridgetool/tool.h"

#include "bridgetool/commands.h"
#include "bridgetool/records_command.h"

int RunBridgeTool(const std::vector<std::string>& args, ToolContext& context) {
    const ParsedCommandLine parsed = ParseCommandLine(args);
    if (parsed.kind == ParsedCommandLine::kHelp) {
        context.out << parsed.text;
        return kExitPassed;
    }
    if (parsed.kind == ParsedCommandLine::kUsageError) {
        context.err << "bridgetool: " << parsed.text << std::endl;
        return kExitUsage;
    }

    const ToolOptions& options = parsed.options;
    const ReportSink sink{context.out, context.err, options.json};
    CBridgeDriveSet set(context.port);
    switch (options.command) {
    case ToolCommand::kList:
        return ListCommand(set, options, sink);
    case ToolCommand::kCapacity:
        return CapacityCommand(set, options, sink);
    case ToolCommand::kDiskTest:
        return DiskTestCommand(set, options, sink, context);
    case ToolCommand::kReadTag:
        return ReadTagCommand(set, options, sink, context);
    case ToolCommand::kRecords:
        return RecordsCommand(options, sink);
    }
    return kExitUsage;
}
