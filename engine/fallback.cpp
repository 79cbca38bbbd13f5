// Unpacking an archive again with the other extractors.

#include <string>

#include "core/helpers.h"
#include "core/trap.h"
#include "dosapi/dos_errors.h"
#include "engine/engine.h"

namespace kolbex {

Flow TryOtherExtractor(Run& run) {
  RunState& s = run.s;
  for (;;) {
    if (s.NoOther > 0) return Flow::EndFile;
    ++s.FallbackTry;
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
    if (!SearchArchiver(run)) {
      // Missing while an extraction is prepared: the next attempt.
      if (s.SearchForExtraction > 0) continue;
      ShowMissingArchiver(run);
      return Flow::Stop;
    }
    // Each extraction starts from an empty work directory, so what a failed
    // attempt left cannot mix into the next one's files.
    const int error = run.area().ClearWorkFiles();
    if (error != 0 && error != dos_error::kFileNotFound) {
      return Raise(run, error, Step::Quiet);
    }
    Flow ran = RunCommandAt(run, s.ExtractCommand, Step::Quiet);
    if (ran != Flow::Next) return ran;
    return Flow::Restart;
  }
}

}  // namespace kolbex
