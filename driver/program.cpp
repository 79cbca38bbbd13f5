// The run from start-up to the report, and the end of the run.

#include "driver/program.h"

#include "engine/engine.h"
#include "report/listing.h"
#include "report/report.h"

namespace kolbex {

void EndOfRun(Run& run) {
  // An abort inside these steps leads to the listing update again, as an
  // abort anywhere does.
  for (;;) {
    Flow flow = UpdateFileListing(run);
    if (flow == Flow::Stop) return;
    if (flow == Flow::Abort) continue;
    flow = WriteSummaryReport(run);
    if (flow == Flow::Abort) continue;
    return;
  }
}

void RunProgram(Run& run) {
  run.fallback = TryOtherExtractor;
  if (StartUp(run) == Flow::Stop) return;
  if (SetUp(run) == Flow::Stop) return;
  if (PrepareDirectories(run) == Flow::Stop) return;
  if (FileLoop(run) == Flow::Stop) return;
  EndOfRun(run);
}

}  // namespace kolbex
