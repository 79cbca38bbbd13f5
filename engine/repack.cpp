// Packing the unpacked files again with each selected target archiver.

#include <string>

#include "core/helpers.h"
#include "core/trap.h"
#include "dosapi/dos_services.h"
#include "engine/engine.h"

namespace kolbex {

namespace {

struct PackTarget {
  int16_t RunState::*flag;
  const char* archiver;
  const char* prefix;
};

// The repacking order puts H before X (the target list has X before H), so
// the size columns fill in this order.
const PackTarget kPackTargets[] = {
    {&RunState::SwitchP, "PKARC", "pkarc m "},      {&RunState::SwitchA, "ARCA", "arca "},
    {&RunState::SwitchC, "ARC", "arc -m "},         {&RunState::SwitchK, "PAK", "pak m "},
    {&RunState::SwitchZ, "PKZIP", "pkzip -m -ex "}, {&RunState::SwitchO, "ZOO", "zoo m "},
    {&RunState::SwitchH, "LHARC", "lharc m /m "},
};

// A search that diverted to the fallback may come back asking for the
// repacking to start over; everything else but Next/Returned ends here.
bool Carries(Flow flow) { return flow == Flow::Next || flow == Flow::Returned; }

}  // namespace

Flow Repack(Run& run) {
  RunState& s = run.s;
  Console& con = run.io.console;
restart:
  for (const PackTarget& t : kPackTargets) {
    if (!(s.*t.flag)) continue;
    s.StepCode = 120;
    s.ArchiverName = t.archiver;
    Flow flow = FindArchiver(run);
    if (flow == Flow::Restart) goto restart;
    if (!Carries(flow)) return flow;
    con.ClearScreen();
    flow = RunCommandAt(run, t.prefix + s.CurNewName + " *.*", 120);
    if (flow != Flow::Next) return flow;
    flow = CheckResult(run);
    if (flow == Flow::Restart) goto restart;
    if (!Carries(flow)) return flow;
  }
  if (s.SwitchX) {
    s.StepCode = 120;
    s.ArchiverName = "LHARC";
    Flow flow = FindArchiver(run);
    if (flow == Flow::Restart) goto restart;
    if (!Carries(flow)) return flow;
    if (s.SourceType == ".LZH") {
      con.ClearScreen();
      flow = RunCommandAt(run, "lharc s /m " + s.FullName, 120);
      if (flow != Flow::Next) return flow;
    } else {
      flow = RunCommandAt(run, "lharc m /m " + s.CurNewName + " *.*", 120);
      if (flow != Flow::Next) return flow;
      flow = RunCommandAt(run, "Lharc s /m " + s.CurNewName, 120);
      if (flow != Flow::Next) return flow;
    }
    if (s.CurNewName.size() < 4) return Raise(run, 5, 120);
    const std::string base = s.CurNewName.substr(0, s.CurNewName.size() - 4);
    s.ProbeName = base + ".COM";
    FileExists(run);
    s.CurNewName = base + (s.ArchiverFound == s.True ? ".COM" : ".EXE");
    flow = CheckResult(run);
    if (flow == Flow::Restart) goto restart;
    if (!Carries(flow)) return flow;
  }
  s.StepCode = 120;
  int16_t result = 0;
  run.io.dos.FINDFRST("*.*" + kNul, 0, result);
  if (result == 0) {
    const int error = run.platform().Delete("*.*");
    if (error != 0) return Raise(run, error, 120);
  }
  s.FileTable[static_cast<size_t>(s.FileIndex)].NewName = s.CurNewName;
  s.TotalOldBytes += s.CurOldSize;
  s.TotalNewBytes += s.NewSize;
  return Flow::Next;
}

}  // namespace kolbex
