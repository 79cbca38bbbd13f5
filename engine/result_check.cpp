// Measuring, checking and placing a new archive.

#include <memory>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/outcome.h"
#include "core/trap.h"
#include "dosapi/dos_rules.h"
#include "dosapi/dos_services.h"
#include "engine/engine.h"

namespace kolbex {

namespace {

constexpr int kResultChannel = 2;

// The length of a file, or -1 when it cannot be opened.
int64_t LengthOf(DosPlatform& dos, const std::string& name) {
  std::unique_ptr<DosFile> file;
  if (dos.Open(name, OpenMode::Input, file) != 0) return -1;
  const int64_t length = file->Length();
  file->Close();
  return length;
}

// True when a regular file of that name stands in the input directory.
bool NameTaken(DosPlatform& dos, const std::string& path) {
  std::vector<DirEntry> found;
  return dos.Find(path, found) == 0;
}

// A caller uploaded the file again while it was converted: the new upload
// is neither overwritten nor, later, deleted.
Flow LeaveChangedUpload(Run& run, FileRecord& rec) {
  // Unconverted, as the report shows it: the old size in its column.
  if (run.s.TargetColumn >= 1 && run.s.TargetColumn <= kMaxTargets) {
    rec.PackedSize[static_cast<size_t>(run.s.TargetColumn)] = rec.OldSize;
    rec.Measured[static_cast<size_t>(run.s.TargetColumn)] = false;
  }
  rec.Outcome = FileOutcome::GivenUp;
  rec.Reason = "it changed while it was converted";
  SayProblem(run, run.s.FullName + " not converted: " + rec.Reason + ", and stays as it is now.");
  return Flow::EndFile;
}

// Places the first target's archive: stamped, copied into the input
// directory and checked there. Another upload's archive is never
// overwritten: the name must be free or the file's own old archive. Old
// archives stay until the listing update has committed
// (DeleteReplacedArchives), so another file's old name is never free. EndFile
// when the archive cannot be placed: the file is given up as it was.
Flow PlaceResult(Run& run, int64_t newLength) {
  RunState& s = run.s;
  FileRecord& rec = s.FileTable[static_cast<size_t>(s.FileIndex)];
  const std::string target = s.InputDrive + ":" + s.InputDir + s.CurNewName;
  const bool ownName = UpperAscii(s.CurOldName) == UpperAscii(s.CurNewName);
  if (!ownName && NameTaken(run.platform(), target)) {
    // Unconverted, as the report shows it: the old size in its column.
    rec.Reason = "its new name " + s.CurNewName + " is taken by another upload";
    if (s.TargetColumn >= 1 && s.TargetColumn <= kMaxTargets) {
      rec.PackedSize[static_cast<size_t>(s.TargetColumn)] = rec.OldSize;
      rec.Measured[static_cast<size_t>(s.TargetColumn)] = false;
    }
    return Flow::EndFile;
  }
  if (CheckOldArchive(run, rec) == OldArchive::Changed) return LeaveChangedUpload(run, rec);
  FileStamp& st = rec.Stamp;
  run.io.dos.SETSTAMP(s.CurNewName + kNul, st.Month, st.Day, st.Year, st.Hour, st.Minute,
                      st.Second);
  // Over the file's own old archive only while it is still that file: the
  // check above cannot cover the time the copy takes.
  if (ownName && rec.OldKnown) run.io.runner.GuardReplacement(&rec.OldIdentity);
  Flow flow = RunCommandAt(run, "copy " + s.CurNewName + " " + target, 400);
  run.io.runner.GuardReplacement(nullptr);
  if (flow != Flow::Next) return flow;
  if (ownName && LengthOf(run.platform(), target) != newLength &&
      CheckOldArchive(run, rec) == OldArchive::Changed) {
    return LeaveChangedUpload(run, rec);
  }
  if (LengthOf(run.platform(), target) != newLength) {
    // A copy that did not arrive whole must not stand under a name that
    // was free before it.
    if (!ownName) run.platform().Delete(target);
    rec.Reason = "its new archive could not be copied into " + s.InputDrive + ":" + s.InputDir;
    return Flow::EndFile;
  }
  s.PlacedName = s.CurNewName;
  rec.NewName = s.CurNewName;
  rec.NewKnown = run.platform().Identify(target, rec.NewIdentity) == 0;
  rec.PlacedSize = s.NewSize;
  rec.OldPending = !ownName && !(s.NoKill > 0);
  // The totals count the archive that stands in the input directory.
  s.TotalOldBytes += s.CurOldSize;
  s.TotalNewBytes += s.NewSize;
  // No later target of this file may start a fallback.
  s.SearchForExtraction = 0;
  return Flow::Next;
}

}  // namespace

OldArchive CheckOldArchive(Run& run, const FileRecord& rec) {
  FileIdentity now;
  const std::string name = run.s.InputDrive + ":" + run.s.InputDir + rec.OldName;
  if (run.platform().Identify(name, now) != 0) return OldArchive::Gone;
  return rec.OldKnown && now == rec.OldIdentity ? OldArchive::Same : OldArchive::Changed;
}

Flow CheckResult(Run& run) {
  RunState& s = run.s;
  Channels& ch = run.io.channels;
  s.StepCode = 200;
  s.NotAborted = 0;
  if (run.io.console.PollKey() == "\x1b") return Flow::Abort;
  s.NotAborted = 1;
  ++s.ResultIndex;
  // A later target runs after the file's archive was placed; it fails only
  // its own column and never starts a fallback.
  const bool first = s.PlacedName.empty();
  FileRecord& rec = s.FileTable[static_cast<size_t>(s.FileIndex)];

  s.StepCode = 300;
  int64_t length = 0;
  int error = ch.OpenText(s.CurNewName, kResultChannel, OpenMode::Input);
  if (error == 0) {
    error = ch.FileLength(kResultChannel, length);
    ch.CloseChannel({kResultChannel});
    s.NewSize = static_cast<double>(length);
  }
  if (error != 0) {
    if (!first) {
      // No archive: the column keeps the old size; the file is converted
      // all the same, but not to every target.
      rec.Reason = "no " + s.CurNewName + " was made";
      return Flow::Next;
    }
    Flow flow = Raise(run, error, 300);
    // A fallback that could not unpack (an error ignored in it) gives up.
    return flow == Flow::Returned ? Flow::EndFile : flow;
  }

  s.StepCode = 310;
  if (s.TargetColumn >= 1 && s.TargetColumn <= kMaxTargets) {
    rec.PackedSize[static_cast<size_t>(s.TargetColumn)] = s.NewSize;
    rec.Measured[static_cast<size_t>(s.TargetColumn)] = true;
  }
  if (s.NewSize > 0) {
    if (s.CurOldSize == 0) return Raise(run, 11, 310);
    const double ratio = s.NewSize / s.CurOldSize;
    if (ratio < static_cast<double>(0.1f)) {
      rec.Reason = "its new archive " + s.CurNewName + " (" + std::to_string(length) +
                   " bytes) is under a tenth of its size";
      if (!first) {
        // The column shows the rejected length; the file goes on.
        run.platform().Delete(s.CurNewName);
        return Flow::Next;
      }
      return Flow::EndFile;  // the loop empties the work directory
    }
  }

  s.StepCode = 400;
  if (first && !s.OutputPath.empty()) {
    Flow placed = PlaceResult(run, length);
    if (placed != Flow::Next) return placed;
  }
  ++s.ReplacedCount;

  s.StepCode = 410;
  error = run.platform().Delete(s.CurNewName);
  if (error != 0) return Raise(run, error, 410);
  return Flow::Next;
}

}  // namespace kolbex
