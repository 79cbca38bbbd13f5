#pragma once
// The summary report with its header and page breaks.

#include "core/run.h"

namespace kolbex {

Flow DrawReportHeader(Run& run);
Flow ReportPageBreak(Run& run);
// Ends the program's work: Next when done, Abort or Stop from the trap.
Flow WriteSummaryReport(Run& run);

// Clusters a file of `size` bytes occupies, counted wide enough for any
// file; error 11 for an allocation unit of 0.
int ClusterCount(double size, int32_t clusterSize, int64_t& clusters);

}  // namespace kolbex
