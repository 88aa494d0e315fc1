#pragma once
// bridgetool's commands, each on a drive set of its own. Each prints through the sink and returns
// its exit code.

#include "bridge/drive_set.h"
#include "bridgetool/options.h"
#include "bridgetool/report.h"
#include "bridgetool/tool.h"

int ListCommand(CBridgeDriveSet& set, const ToolOptions& options, const ReportSink& sink);
int CapacityCommand(CBridgeDriveSet& set, const ToolOptions& options, const ReportSink& sink);
int ReadTagCommand(CBridgeDriveSet& set, const ToolOptions& options, const ReportSink& sink, ToolContext& context);
int DiskTestCommand(CBridgeDriveSet& set, const ToolOptions& options, const ReportSink& sink, ToolContext& context);
// The disk behind the bridge through ATA PASS-THROUGH: its identity, and with it its SMART data
// and health. Exit 0 good, 1 failing or not to be trusted, 3 a device error, 4 no ATA pass-through.
int IdentifyCommand(CBridgeDriveSet& set, const ToolOptions& options, const ReportSink& sink);
int SmartCommand(CBridgeDriveSet& set, const ToolOptions& options, const ReportSink& sink);
int ProbeCommand(CBridgeDriveSet& set, const ToolOptions& options, const ReportSink& sink, ToolContext& context);
