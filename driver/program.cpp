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
  if (FileLoop(run) == Flow::Stop) {
    // The run stops with its message, but the listing must not go on
    // naming archives that were already replaced.
    const RunState& s = run.s;
    for (int16_t i = 1; i <= s.FileCount; ++i) {
      if (!s.FileTable[static_cast<size_t>(i)].NewName.empty()) {
        UpdateFileListing(run);
        break;
      }
    }
    return;
  }
  EndOfRun(run);
}

}  // namespace kolbex
