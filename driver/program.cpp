// The run from start-up to the report, and the end of the run.

#include "driver/program.h"

#include "engine/engine.h"
#include "report/listing.h"
#include "report/report.h"

namespace kolbex {

void EndOfRun(Run& run) {
  // An abort inside these steps leads to the listing update again, as an
  // abort anywhere does. The old archives go only once the listing no
  // longer names them, and before the report measures the free space.
  for (;;) {
    WithdrawChangedUploads(run);
    Flow flow = UpdateFileListing(run);
    if (flow == Flow::Stop) return;
    if (flow == Flow::Abort) continue;
    flow = DeleteReplacedArchives(run);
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
    // The run stops with its message (no report), but the listing is
    // brought up to date with the archives placed so far, and only then
    // do their old archives go.
    const RunState& s = run.s;
    WithdrawChangedUploads(run);
    for (int16_t i = 1; i <= s.FileCount; ++i) {
      if (!s.FileTable[static_cast<size_t>(i)].NewName.empty()) {
        UpdateFileListing(run);
        break;
      }
    }
    DeleteReplacedArchives(run);
    return;
  }
  EndOfRun(run);
}

}  // namespace kolbex
