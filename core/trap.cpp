// The single error trap: one decision by step code for every failure.

#include "core/trap.h"

#include <string>

#include "core/helpers.h"

namespace kolbex {

namespace {
constexpr int16_t kErrorLimit = 2048;
constexpr int kScreen = Channels::kScreen;
}  // namespace

TrapAction ErrorTrap(Run& run, int error, Step step) {
  RunState& s = run.s;
  if (run.io.console.PollKey() == "\x1b") return TrapAction::Abort;
  if (s.ErrorCount < kErrorLimit) ++s.ErrorCount;
  // The limit ends the run like ESC, with the abort line, so that the
  // listing names what was replaced and the sysop sees the report. Past
  // it (errors in the listing update or the report) the usual rules hold.
  if (s.ErrorCount == kErrorLimit && !s.ErrorLimitReached) {
    s.ErrorLimitReached = 1;
    s.NotAborted = 0;
    return TrapAction::Abort;
  }
  if (step == Step::Names) {
    SayLine(run, s.FullName + " not found");
  } else if (step == Step::Quiet) {
    return TrapAction::Ignore;
  } else if (step == Step::OpenResult) {
    return TrapAction::Fallback;
  }
  Channels& ch = run.io.channels;
  ch.PrintText(kScreen, "Error");
  ch.PrintNumber(kScreen, static_cast<int16_t>(error));
  ch.PrintText(kScreen, "at line");
  ch.PrintNumber(kScreen, StepNumber(step));
  ch.EndLine(kScreen);
  run.io.log.Problem("Error " + std::to_string(error) + " at line " +
                     std::to_string(StepNumber(step)) +
                     (s.FullName.empty() ? "" : " (" + s.FullName + ")"));
  return TrapAction::Stop;
}

Flow AfterTrap(TrapAction action) {
  switch (action) {
    case TrapAction::Ignore:
      return Flow::Returned;
    case TrapAction::Fallback:
      return Flow::Fallback;
    case TrapAction::Abort:
      return Flow::Abort;
    case TrapAction::Stop:
      break;
  }
  return Flow::Stop;
}

Flow Raise(Run& run, int error, Step step) { return AfterTrap(ErrorTrap(run, error, step)); }

}  // namespace kolbex
