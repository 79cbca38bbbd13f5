// The run from start-up to the report, and the end of the run.

#include "driver/program.h"

#include "core/outcome.h"
#include "report/listing.h"
#include "report/report.h"

namespace kolbex {

void EndOfRun(Run& run) {
  RunState& s = run.s;
  // An abort inside these steps leads to the listing update again, as an
  // abort anywhere does. The old archives go only once the listing no
  // longer names them, and before the report measures the free space.
  for (;;) {
    WithdrawChangedUploads(run);
    Flow flow = UpdateFileListing(run);
    if (flow == Flow::Stop) return;
    if (flow == Flow::Abort) {
      s.Aborted = true;
      continue;
    }
    flow = DeleteReplacedArchives(run);
    LogSettledFiles(run, true);
    if (flow == Flow::Stop) return;
    if (flow == Flow::Abort) {
      s.Aborted = true;
      continue;
    }
    flow = WriteSummaryReport(run);
    if (flow == Flow::Abort) {
      s.Aborted = true;
      continue;
    }
    if (flow == Flow::Next) s.End = RunEnd::Reported;
    return;
  }
}

int RunProgram(Run& run) {
  RunState& s = run.s;
  s.End = RunEnd::Refused;
  if (StartUp(run) == Flow::Stop) return ExitStatus(s);
  if (SetUp(run) == Flow::Stop) return ExitStatus(s);
  if (PrepareDirectories(run) == Flow::Stop) return ExitStatus(s);
  // From here on uploads may be touched: a stop is no refusal.
  s.End = RunEnd::Stopped;
  const Flow loop = FileLoop(run);
  if (loop == Flow::Abort) s.Aborted = true;
  // An abort or a stop leaves the file being converted half done in the
  // work directory: it goes, so the next run is not refused. The programs
  // that made it have ended with their commands.
  run.area().ClearWorkDirectory();
  if (loop == Flow::Stop) {
    // The run stops with its message (no report), but the listing is
    // brought up to date with the archives placed so far, and only then
    // do their old archives go.
    WithdrawChangedUploads(run);
    for (int32_t i = 1; i <= s.FileCount; ++i) {
      if (!s.FileTable[static_cast<size_t>(i)].NewName.empty()) {
        UpdateFileListing(run);
        break;
      }
    }
    DeleteReplacedArchives(run);
    LogSettledFiles(run, true);
    return ExitStatus(s);
  }
  EndOfRun(run);
  return ExitStatus(s);
}

}  // namespace kolbex
