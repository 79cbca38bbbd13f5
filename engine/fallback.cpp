// Unpacking an archive again with the other extractors.

#include <string>

#include "core/helpers.h"
#include "core/trap.h"
#include "engine/engine.h"

namespace kolbex {

Flow TryOtherExtractor(Run& run) {
  RunState& s = run.s;
  for (;;) {
    if (s.NoOther > 0) return Flow::EndFile;
    ++s.FallbackTry;
    // The failed check is not counted (ResultIndex is never read back).
    if (s.FallbackTry < 4) --s.ResultIndex;
    switch (s.FallbackTry) {
      case 1:
        s.ExtractCommand = "Pak E " + s.FullName;
        s.ArchiverName = "PAK";
        break;
      case 2:
        s.ExtractCommand = "Pkunzip " + s.FullName;
        s.ArchiverName = "PKUNZIP";
        break;
      case 3:
        s.ExtractCommand = "LHARC E " + s.FullName;
        s.ArchiverName = "LHARC";
        break;
      default:
        s.FallbackTry = 0;
        return Flow::EndFile;
    }
    s.StepCode = 410;
    if (!SearchArchiver(run)) {
      // Missing while an extraction is prepared: the next attempt.
      if (s.SearchForExtraction > 0) continue;
      ShowMissingArchiver(run);
      return Flow::Stop;
    }
    if (s.ArchiverFound == s.True) {
      // Each extraction starts from an empty work directory, so what a
      // failed attempt left cannot mix into the next one's files.
      const int error = run.area().ClearWorkFiles();
      if (error != 0 && error != 53) return Raise(run, error, 410);
      Flow ran = RunCommandAt(run, s.ExtractCommand, 410);
      if (ran != Flow::Next) return ran;
    }
    return Flow::Restart;
  }
}

}  // namespace kolbex
