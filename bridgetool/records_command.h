#pragma once
// bridgetool records: the line's figures (record counts, failure reasons, the stations' runs and
// median speeds) from the line's record database, or from a station's results.csv.

#include "bridgetool/options.h"
#include "bridgetool/report.h"

int RecordsCommand(const ToolOptions& options, const ReportSink& sink);
