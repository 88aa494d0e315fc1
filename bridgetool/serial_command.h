#pragma once
// bridgetool serial: a person ends a claim on a serial in the line's record database (release it
// for another unit, or mark it passed), recorded in claim_decisions with this computer's name, the
// server's time and the reason given.

#include "bridgetool/options.h"
#include "bridgetool/report.h"

int SerialCommand(const ToolOptions& options, const ReportSink& sink);
