// The input filespec, the work-directory rules, the scan and the file loop.

#include <string>

#include "core/outcome.h"
#include "core/trap.h"
#include "dosapi/dos_errors.h"
#include "dosapi/dos_services.h"
#include "driver/program.h"
#include "engine/engine.h"

namespace kolbex {

namespace {

// With /R an earlier run's report may be all the work directory holds: this
// run replaces it, so a loop of runs with /R is not refused. It must go
// before the first packer, which would take it in.
bool OnlyAnOldReport(Run& run) {
  std::vector<DirEntry> found;
  return run.s.SwitchR && run.platform().Find("*.*", found) == 0 && found.size() == 1 &&
         found[0].name == "QARN.RPT";
}

// Locks one directory for the run; false (and the refusal said) when it is
// missing or another run holds it.
bool LockForRun(Run& run, const std::string& dir, const std::string& shown) {
  long holder = 0;
  const int error = run.area().LockDirectory(dir, holder);
  if (error == dos_error::kPathNotFound) {
    SayProblem(run, "The directory " + shown + " does not exist.");
    return false;
  }
  if (error != 0) {
    SayProblem(run, shown + " is in use by another Kolbex run (" +
                        (holder > 0 ? "process " + std::to_string(holder)
                                    : std::string("process id unknown")) +
                        ").");
    return false;
  }
  return true;
}

}  // namespace

Flow PrepareDirectories(Run& run) {
  RunState& s = run.s;
  DosServices& dos = run.io.dos;
  if (s.FileSpecArg.find('.') == std::string::npos) s.FileSpecArg += ".ARC";
  if (s.FileSpecArg.size() < 2 || s.FileSpecArg[1] != ':') {
    SayProblem(run, "You must supply the input drive letter!");
    return Flow::Stop;
  }
  s.InputDrive = s.FileSpecArg.substr(0, 1);
  s.FileSpecArg.erase(0, 2);

  uint32_t sectors = 0;
  s.FreeBefore = DriveFreeBytes(run, s.InputDrive, sectors);
  // The allocation unit always counts 512-byte sectors.
  s.ClusterSize = static_cast<int32_t>(sectors) * 512;
  if (sectors == kNoDriveSectors) {
    const std::string note = run.area().UnmappedDriveNote(s.InputDrive[0]);
    SayProblem(run, "Drive " + s.InputDrive + ": is not mapped: set KOLBEX_DRIVE_" + s.InputDrive +
                        " to a directory");
    if (!note.empty()) SayProblem(run, "(" + note + ")");
    return Flow::Stop;
  }

  s.InputDir.clear();
  size_t slash = s.FileSpecArg.rfind('\\');
  if (slash != std::string::npos) {
    s.InputDir = s.FileSpecArg.substr(0, slash + 1);
    s.InputSpec = s.FileSpecArg.substr(slash + 1);
  } else {
    s.InputSpec = s.FileSpecArg;
  }
  if (s.OutputPath.empty()) s.OutputPath = s.InputDrive + ":" + s.InputDir;

  // The emptiness check and every command work in the current directory:
  // off the drives it cannot be seen, and the packers would take in
  // whatever it holds.
  if (run.platform().CurrentDrive() == 0) {
    SayProblem(run, "The current directory lies on no drive, so it cannot be the work directory.");
    SayLine(run, "Map a drive letter to a folder that holds it (KOLBEX_DRIVE_<letter>=<folder>)");
    SayLine(run, "and start Kolbex again from an empty directory on that drive.");
    return Flow::Stop;
  }
  std::string drive = " ";
  dos.GETDRIVE(drive);
  s.CurDrive = drive.substr(0, 1);
  std::string buffer(64, ' ');
  int16_t length = 0;
  dos.GETCDIR(buffer, length);
  std::string path = buffer.substr(0, static_cast<size_t>(length));
  s.CurDir = "\\" + path + "\\";
  s.WorkDir = s.CurDrive + ":" + s.CurDir.substr(0, s.CurDir.size() - 1);

  // One run per work directory and per input directory, from before the
  // emptiness check to the end: two runs would race to unpack into one
  // work directory, or convert the same uploads twice.
  const std::string inputDir = s.InputDrive + ":" + s.InputDir + ".";
  if (!LockForRun(run, s.WorkDir, s.WorkDir) ||
      !LockForRun(run, inputDir, s.InputDrive + ":" + s.InputDir)) {
    return Flow::Stop;
  }

  // A run that was killed left its hidden scratch behind; it is removed
  // before the rules are checked. What it unpacked is visible and stays, so
  // the work directory is still refused until the sysop has looked.
  for (const std::string& dir : {s.WorkDir, inputDir}) {
    int removed = 0;
    if (run.area().RemoveStaleScratch(dir, removed) == 0 && removed > 0) {
      SayLine(run, "Removed " + std::to_string(removed) + " hidden work entr" +
                       (removed == 1 ? "y" : "ies") + " of an interrupted run in " +
                       (dir.ends_with('.') ? dir.substr(0, dir.size() - 1) : dir));
    }
  }

  const bool sameDir = s.InputDrive == s.CurDrive && s.InputDir == s.CurDir;
  if (!sameDir && s.OutputPath != s.WorkDir && OnlyAnOldReport(run) &&
      run.platform().Delete("QARN.RPT") == 0) {
    SayLine(run, "Removed the report QARN.RPT of an earlier run from " + s.WorkDir);
  }
  int16_t result = 0;
  dos.FINDFRST("*.*" + kNul, 0, result);
  // Files in a directory below count too: a packer that keeps paths
  // would take them into the first archive.
  const bool workDirHasFiles = result == 0 || run.area().FilesBelow();
  if (sameDir || s.OutputPath == s.WorkDir || workDirHasFiles) {
    SayProblem(run, "Input path:  " + s.InputDrive + ":" + s.InputDir);
    SayProblem(run, "Output path: " + s.OutputPath);
    SayProblem(run, "Temp path:   " + s.WorkDir);
    SayLine(run, "");
    SayProblem(run, "You must use a different d:\\path for the original input files,");
    SayProblem(run, "and the output destination drive and path;  other than the");
    SayProblem(run, "current directory used for the temporary work files!");
    SayProblem(run, "The temporary directory must be empty.");
    return Flow::Stop;
  }
  // What is left is hidden or empty: the comment files of an extraction a
  // killed run made would ride on the first archive; they go, with the
  // empty directories.
  run.area().ClearWorkFiles();

  // What the directory holds now is not the run's: a stopped run takes back
  // only what it made.
  run.area().MarkWorkDirectory();

  s.SearchSpec = s.InputDrive + ":" + s.InputDir + s.InputSpec;
  dos.FINDFRST(s.SearchSpec + kNul, 0, result);
  if (result != 0) {
    SayProblem(run, "No matching files found for " + s.SearchSpec);
    return Flow::Stop;
  }
  // Every matching file gets a record: the table grows as the scan goes.
  s.FileTable.assign(1, FileRecord{});
  while (result == 0) {
    std::string name(12, ' ');
    int16_t nameLength = 0;
    dos.GETNAMEF(name, nameLength);
    if (nameLength < 0) {
      SayProblem(run, "GETNAMEF logical error.");
      return Flow::Stop;
    }
    name.resize(static_cast<size_t>(nameLength));
    FileRecord& rec = s.FileTable.emplace_back();
    dos.GETDATEF(rec.Stamp.Month, rec.Stamp.Day, rec.Stamp.Year);
    dos.GETTIMEF(rec.Stamp.Hour, rec.Stamp.Minute, rec.Stamp.Second);
    // Exact for any file: the two 16-bit words would hold 24 bits of it in
    // single precision, and turn 2 GB and more negative.
    const auto size = static_cast<double>(dos.GETSIZE());
    rec.OldName = name;
    rec.OldSize = size;
    rec.PackedSize[1] = rec.PackedSize[2] = rec.PackedSize[3] = size;
    dos.FINDNEXT(result);
  }
  s.FileCount = static_cast<int32_t>(s.FileTable.size() - 1);
  return Flow::Next;
}

namespace {

// What became of the file just handled, said where it was left as it was.
// "Not an archive" is told by what Kolbex sees itself: nothing unpacked
// from a file without an archive's mark.
void SettleFile(Run& run, Flow flow) {
  RunState& s = run.s;
  FileRecord& rec = s.FileTable[static_cast<size_t>(s.FileIndex)];
  // Decided on the way, and said there (SayProblem) on the screen and to a
  // script.
  if (rec.Outcome != FileOutcome::None) return;
  if (!s.PlacedName.empty()) {
    rec.Outcome = FileOutcome::Converted;
    return;
  }
  if (flow != Flow::Next && flow != Flow::EndFile) return;  // stopped half-way
  if (rec.Reason.empty() && !rec.Unpacked && !HasArchiveSignature(run.platform(), s.FullName)) {
    rec.Outcome = FileOutcome::NotAnArchive;
    rec.Reason = "it is no archive";
    return;
  }
  rec.Outcome = FileOutcome::GivenUp;
  if (rec.Reason.empty()) {
    rec.Reason = s.NoOther > 0 ? "it could not be unpacked whole, and NOOTHER tries no other"
                               : "no extractor could unpack it whole";
  }
  SayProblem(run, s.FullName + " left as it was: " + rec.Reason);
}

}  // namespace

Flow FileLoop(Run& run) {
  RunState& s = run.s;
  for (s.FileIndex = 1; s.FileIndex <= s.FileCount; ++s.FileIndex) {
    run.io.runner.BeginArchive();
    Flow flow = ProcessFile(run);
    run.io.runner.EndArchive();
    run.area().DropWorkFiles();
    SettleFile(run, flow);
    LogSettledFiles(run, false);
    if (flow == Flow::Stop) return Flow::Stop;
    if (flow == Flow::Abort) return Flow::Abort;
    if (flow == Flow::EndFile) {
      // A given-up file leaves nothing that the next archive's packer
      // could take in.
      const int error = run.area().ClearWorkFiles();
      if (error != 0 && error != dos_error::kFileNotFound) {
        flow = Raise(run, error, Step::Convert);
        if (flow == Flow::Stop || flow == Flow::Abort) return flow;
      }
    }
  }
  return Flow::Next;
}

}  // namespace kolbex
