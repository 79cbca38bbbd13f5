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
  const char* letter;
  const char* archiver;
  const char* prefix;  // nullptr: the self-extractor's own two steps
  const char* ext;     // of the target's archive
};

// The repacking order puts H before X (the target list has X before H);
// each result goes to the column of its own target.
const PackTarget kPackTargets[] = {
    {&RunState::SwitchP, "P", "PKARC", "pkarc m ", ".ARC"},
    {&RunState::SwitchA, "A", "ARCA", "arca ", ".ARC"},
    {&RunState::SwitchC, "C", "ARC", "arc -m ", ".ARC"},
    {&RunState::SwitchK, "K", "PAK", "pak m ", ".PAK"},
    {&RunState::SwitchZ, "Z", "PKZIP", "pkzip -m -ex ", ".ZIP"},
    {&RunState::SwitchO, "O", "ZOO", "zoo m ", ".ZOO"},
    {&RunState::SwitchH, "H", "LHARC", "lharc m /m ", ".LZH"},
    {&RunState::SwitchX, "X", "LHARC", nullptr, "    "},
};

// A search that diverted to the fallback may come back asking for the
// repacking to start over; everything else but Next/Returned ends here.
bool Carries(Flow flow) { return flow == Flow::Next || flow == Flow::Returned; }

int16_t ColumnOf(const RunState& s, const std::string& letter) {
  for (int16_t t = 1; t <= s.TargetCount && t <= kMaxTargets; ++t) {
    if (s.TargetList[static_cast<size_t>(t)] == letter) return t;
  }
  return 0;
}

// Each target's archive carries its own format's extension; SAMEXT keeps
// the old name for all of them.
std::string TargetName(const RunState& s, const PackTarget& t) {
  if (s.SamExt > 0 || s.CurOldName.size() < 4) return s.CurOldName;
  return s.CurOldName.substr(0, s.CurOldName.size() - 4) + t.ext;
}

int SelectedTargets(const RunState& s) {
  int count = 0;
  for (const PackTarget& t : kPackTargets) count += s.*t.flag ? 1 : 0;
  return count;
}

// Runs one target's packing commands; CurNewName is its archive's name
// afterwards.
Flow PackOne(Run& run, const PackTarget& t) {
  RunState& s = run.s;
  Console& con = run.io.console;
  s.CurNewName = TargetName(s, t);
  if (t.prefix) {
    con.ClearScreen();
    return RunCommandAt(run, t.prefix + s.CurNewName + " *.*", 120);
  }
  Flow flow = Flow::Next;
  if (s.SourceType == ".LZH") {
    // The self-extractor wraps the LZH archive itself.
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
  // Its own probe: the archiver flag is the extraction's business.
  int16_t comMade = 0;
  run.io.dos.FEXISTS(base + ".COM" + kNul, comMade);
  s.CurNewName = base + (comMade == s.True ? ".COM" : ".EXE");
  return Flow::Next;
}

}  // namespace

Flow Repack(Run& run) {
  RunState& s = run.s;
  WorkArea& area = run.area();
  // With several targets every one packs what the extraction left, so the
  // files are set aside before the first packer moves them away.
  const bool several = SelectedTargets(s) > 1;
restart : {
  // What the file's outcome is told by: something was unpacked.
  int16_t found = 0;
  run.io.dos.FINDFRST("*.*" + kNul, 0, found);
  if (found == 0) s.FileTable[static_cast<size_t>(s.FileIndex)].Unpacked = true;
}
  if (several) {
    s.StepCode = 120;
    const int error = area.KeepWorkFiles();
    if (error != 0) return Raise(run, error, 120);
  }
  int packed = 0;
  for (const PackTarget& t : kPackTargets) {
    if (!(s.*t.flag)) continue;
    s.StepCode = 120;
    s.ArchiverName = t.archiver;
    Flow flow = FindArchiver(run);
    if (flow == Flow::Restart) goto restart;
    if (!Carries(flow)) return flow;
    if (packed > 0) {
      s.StepCode = 120;
      const int error = area.RestoreWorkFiles();
      if (error != 0) return Raise(run, error, 120);
    }
    ++packed;
    flow = PackOne(run, t);
    if (flow != Flow::Next) return flow;
    s.TargetColumn = ColumnOf(s, t.letter);
    flow = CheckResult(run);
    if (flow == Flow::Restart) goto restart;
    if (!Carries(flow)) return flow;
  }
  area.DropWorkFiles();
  s.StepCode = 120;
  // The whole tree goes: a member left in a directory would be packed
  // into the next archive.
  const int error = area.ClearWorkFiles();
  if (error != 0 && error != 53) return Raise(run, error, 120);
  // The old archive stays until the listing no longer names it
  // (DeleteReplacedArchives, at the end of the run).
  return s.PlacedName.empty() ? Flow::EndFile : Flow::Next;
}

}  // namespace kolbex
