// Finding an archiver's program on the PATH.

#include <string>
#include <utility>

#include "core/helpers.h"
#include "core/trap.h"
#include "engine/engine.h"

namespace kolbex {

// Looks up the program named by ArchiverName on the PATH and remembers a hit in ArchiverPaths, so
// later files skip the disk probes; a miss is not remembered. FindArchiver turns a miss into
// another extractor or a stop.
bool SearchArchiver(Run& run) {
  RunState& s = run.s;
  if (s.ArchiverPaths.count(s.ArchiverName) > 0) return true;
  // The extension is the outer loop: ZOO.EXE in the second directory wins over ZOO.COM in the
  // first.
  for (const char* ext : {".EXE", ".COM"}) {
    // PathList is filled from index 1, so PathCount itself is a valid index.
    for (int k = 1; k <= s.PathCount; ++k) {
      std::string probe = s.PathList[static_cast<size_t>(k)] + "\\" + s.ArchiverName + ext;
      if (FileExists(run, probe)) {
        s.ArchiverPaths[s.ArchiverName] = std::move(probe);
        return true;
      }
    }
  }
  return false;
}

void ShowMissingArchiver(Run& run) {
  const RunState& s = run.s;
  run.io.console.ClearScreen();
  run.io.console.Beep();
  run.io.console.Beep();
  SayLine(run, "");
  SayLine(run, "");
  SayLine(run,
          "The archiver " + s.ArchiverName + " is not present on the path. Kolbex needs this ");
  run.io.log.Problem("The archiver " + s.ArchiverName + " is not present on the path " +
                     s.PathText);
  SayLine(run, "Archiver to properly perform the conversion functions you have selected");
  SayLine(run, "from the command line. ");
  SayLine(run, "");
  SayLine(run, "The current DOS path is " + s.PathText);
  SayLine(run, "");
  SayLine(run, "Please either put the required archiving programs in that path");
  SayLine(run, "or change the DOS Path to reflect where those archiverd physically exist.");
  SayLine(run, "");
}

Flow FindArchiver(Run& run) {
  if (SearchArchiver(run)) return Flow::Next;
  // Restart from here means the archive is already unpacked, so the caller must not run its own
  // ExtractCommand.
  if (run.s.SearchForExtraction > 0) return TryOtherExtractor(run);
  ShowMissingArchiver(run);
  return Flow::Stop;
}

}  // namespace kolbex
