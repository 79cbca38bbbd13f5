// Finding an archiver's program on the PATH.

#include <string>

#include "core/helpers.h"
#include "core/trap.h"
#include "dosapi/dos_platform.h"
#include "dosapi/dos_services.h"
#include "engine/engine.h"

namespace kolbex {

void FileExists(Run& run) {
  int16_t found = 0;
  run.io.dos.FEXISTS(run.s.ProbeName + kNul, found);
  run.s.ArchiverFound = found;
}

bool SearchArchiver(Run& run) {
  RunState& s = run.s;
  DosSearch search(run.platform());
  for (const char* ext : {".EXE", ".COM"}) {
    for (int k = 1; k <= s.PathCount; ++k) {
      s.ProbeName = s.PathList[static_cast<size_t>(k)] + "\\" + s.ArchiverName + ext;
      FileExists(run);
      if (s.ArchiverFound == s.True) return true;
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
  if (run.s.SearchForExtraction > 0) return TryOtherExtractor(run);
  ShowMissingArchiver(run);
  return Flow::Stop;
}

}  // namespace kolbex
