// Measuring, checking and placing a new archive.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/outcome.h"
#include "core/trap.h"
#include "dosapi/dos_errors.h"
#include "dosapi/dos_rules.h"
#include "dosapi/dos_services.h"
#include "engine/engine.h"

namespace kolbex {

namespace {

constexpr int kResultChannel = 2;

// Reads up to `size` bytes, fewer only at the end of the file.
bool ReadFull(DosFile& file, char* buffer, size_t size, size_t& got) {
  got = 0;
  while (got < size) {
    size_t n = 0;
    if (file.Read(buffer + got, size - got, n) != 0) return false;
    if (n == 0) break;
    got += n;
  }
  return true;
}

// How the file `copy` stands to `original`: the same bytes, their beginning
// (a copy cut short), or anything else (missing, unreadable, another file):
// the one way to know that what stands under a name is the copy just made.
enum class CopyState { Whole, CutShort, Other };

CopyState CompareCopy(DosPlatform& dos, const std::string& original, const std::string& copy) {
  std::unique_ptr<DosFile> fo, fc;
  if (dos.Open(original, OpenMode::Input, fo) != 0) return CopyState::Other;
  if (dos.Open(copy, OpenMode::Input, fc) != 0) {
    fo->Close();
    return CopyState::Other;
  }
  const int64_t lengthO = fo->Length(), lengthC = fc->Length();
  bool same = lengthC <= lengthO;
  std::vector<char> bo(1 << 16), bc(1 << 16);
  while (same) {
    size_t gc = 0, go = 0;
    same = ReadFull(*fc, bc.data(), bc.size(), gc) && ReadFull(*fo, bo.data(), gc, go) &&
           go == gc &&
           std::equal(bc.begin(), bc.begin() + static_cast<std::ptrdiff_t>(gc), bo.begin());
    if (gc < bc.size()) break;
  }
  fo->Close();
  fc->Close();
  if (!same) return CopyState::Other;
  return lengthC == lengthO ? CopyState::Whole : CopyState::CutShort;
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
Flow PlaceResult(Run& run) {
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
  // Over the file's own old archive only while it is still that file, and
  // to a free name only while it is free (an identity of zeros: nothing may
  // stand there): the checks above cannot cover the time the copy takes.
  static const FileIdentity kNoFile{};
  if (ownName && rec.OldKnown) run.io.runner.GuardReplacement(&rec.OldIdentity);
  if (!ownName) run.io.runner.GuardReplacement(&kNoFile);
  Flow flow = RunCommandAt(run, "copy " + s.CurNewName + " " + target, Step::Place);
  run.io.runner.GuardReplacement(nullptr);
  if (flow != Flow::Next) return flow;
  const CopyState copy = CompareCopy(run.platform(), s.CurNewName, target);
  if (copy != CopyState::Whole) {
    if (ownName && CheckOldArchive(run, rec) == OldArchive::Changed) {
      return LeaveChangedUpload(run, rec);
    }
    if (!ownName && copy == CopyState::Other && NameTaken(run.platform(), target)) {
      // Another upload took the name while the copy ran (the copy is all or
      // nothing and refused to replace it): it stays, and so does this one.
      rec.Reason = "its new name " + s.CurNewName + " was taken by another upload meanwhile";
      if (s.TargetColumn >= 1 && s.TargetColumn <= kMaxTargets) {
        rec.PackedSize[static_cast<size_t>(s.TargetColumn)] = rec.OldSize;
        rec.Measured[static_cast<size_t>(s.TargetColumn)] = false;
      }
      return Flow::EndFile;
    }
    // A copy cut short must not stand under a name that was free before it.
    if (!ownName && copy == CopyState::CutShort) run.platform().Delete(target);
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

Flow CheckResult(Run& run) {
  RunState& s = run.s;
  Channels& ch = run.io.channels;
  s.NotAborted = 0;
  if (run.io.console.PollKey() == "\x1b") return Flow::Abort;
  s.NotAborted = 1;
  // A later target runs after the file's archive was placed; it fails only
  // its own column and never starts a fallback.
  const bool first = s.PlacedName.empty();
  FileRecord& rec = s.FileTable[static_cast<size_t>(s.FileIndex)];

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
    Flow flow = Raise(run, error, Step::OpenResult);
    if (flow == Flow::Fallback) flow = TryOtherExtractor(run);
    // A fallback that could not unpack (an error ignored in it) gives up.
    return flow == Flow::Returned ? Flow::EndFile : flow;
  }

  if (s.TargetColumn >= 1 && s.TargetColumn <= kMaxTargets) {
    rec.PackedSize[static_cast<size_t>(s.TargetColumn)] = s.NewSize;
    rec.Measured[static_cast<size_t>(s.TargetColumn)] = true;
  }
  if (s.NewSize > 0) {
    if (s.CurOldSize == 0) return Raise(run, dos_error::kDivisionByZero, Step::SizeCheck);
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

  if (first && !s.OutputPath.empty()) {
    Flow placed = PlaceResult(run);
    if (placed != Flow::Next) return placed;
  }
  ++s.ReplacedCount;

  error = run.platform().Delete(s.CurNewName);
  if (error != 0) return Raise(run, error, Step::Quiet);
  return Flow::Next;
}

}  // namespace kolbex
