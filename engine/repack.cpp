// Packing the unpacked files again with each selected target archiver.

#include <string>

#include "core/helpers.h"
#include "core/targets.h"
#include "core/trap.h"
#include "dosapi/dos_errors.h"
#include "dosapi/dos_services.h"
#include "engine/engine.h"

namespace kolbex {

namespace {

// A search that diverted to the fallback may come back asking for the
// repacking to start over; everything else but Next/Returned ends here.
bool Carries(Flow flow) { return flow == Flow::Next || flow == Flow::Returned; }

// The packing order differs from the target list's: each result goes to
// the column of its own target.
int16_t ColumnOf(const RunState& s, char letter) {
  for (int16_t t = 1; t <= s.TargetCount && t <= kMaxTargets; ++t) {
    if (s.TargetList[static_cast<size_t>(t)] == std::string(1, letter)) return t;
  }
  return 0;
}

// Each target's archive carries its own format's extension; SAMEXT keeps
// the old name for all of them.
std::string TargetName(const RunState& s, const TargetFormat& t) {
  if (s.SamExt > 0 || s.CurOldName.size() < 4) return s.CurOldName;
  return s.CurOldName.substr(0, s.CurOldName.size() - 4) + t.ext;
}

int SelectedTargets(const RunState& s) {
  int count = 0;
  for (const TargetFormat& t : kTargetFormats) count += s.Selected(t) ? 1 : 0;
  return count;
}

// Runs one target's packing commands; CurNewName is its archive's name
// afterwards.
Flow PackOne(Run& run, const TargetFormat& t) {
  RunState& s = run.s;
  Console& con = run.io.console;
  s.CurNewName = TargetName(s, t);
  if (!IsSelfExtractor(t)) {
    con.ClearScreen();
    return RunCommandAt(run, t.packPrefix + s.CurNewName + " *.*", Step::Convert);
  }
  Flow flow = Flow::Next;
  if (s.SourceType == ".LZH") {
    // The self-extractor wraps the LZH archive itself.
    con.ClearScreen();
    flow = RunCommandAt(run, "lharc s /m " + s.FullName, Step::Convert);
    if (flow != Flow::Next) return flow;
  } else {
    flow = RunCommandAt(run, "lharc m /m " + s.CurNewName + " *.*", Step::Convert);
    if (flow != Flow::Next) return flow;
    flow = RunCommandAt(run, "Lharc s /m " + s.CurNewName, Step::Convert);
    if (flow != Flow::Next) return flow;
  }
  if (s.CurNewName.size() < 4) return Raise(run, dos_error::kIllegalFunctionCall, Step::Convert);
  const std::string base = s.CurNewName.substr(0, s.CurNewName.size() - 4);
  s.CurNewName = base + (FileExists(run, base + ".COM") ? ".COM" : ".EXE");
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
    const int error = area.KeepWorkFiles();
    if (error != 0) return Raise(run, error, Step::Convert);
  }
  int packed = 0;
  for (const TargetFormat* target : TargetsInPackOrder()) {
    const TargetFormat& t = *target;
    if (!s.Selected(t)) continue;
    s.ArchiverName = t.archiver;
    Flow flow = FindArchiver(run);
    if (flow == Flow::Restart) goto restart;
    if (!Carries(flow)) return flow;
    if (packed > 0) {
      const int error = area.RestoreWorkFiles();
      if (error != 0) return Raise(run, error, Step::Convert);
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
  // The whole tree goes: a member left in a directory would be packed
  // into the next archive.
  const int error = area.ClearWorkFiles();
  if (error != 0 && error != dos_error::kFileNotFound) return Raise(run, error, Step::Convert);
  // The old archive stays until the listing no longer names it
  // (DeleteReplacedArchives, at the end of the run).
  return s.PlacedName.empty() ? Flow::EndFile : Flow::Next;
}

}  // namespace kolbex
