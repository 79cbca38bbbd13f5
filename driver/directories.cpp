// The input filespec, the work-directory rules, the scan and the file loop.

#include <string>

#include "dosapi/dos_services.h"
#include "driver/program.h"
#include "engine/engine.h"

namespace kolbex {

Flow PrepareDirectories(Run& run) {
  RunState& s = run.s;
  DosServices& dos = run.io.dos;
  if (s.FileSpecArg.find('.') == std::string::npos) s.FileSpecArg += ".ARC";
  if (s.FileSpecArg.size() < 2 || s.FileSpecArg[1] != ':') {
    SayLine(run, "You must supply the input drive letter!");
    return Flow::Stop;
  }
  s.InputDrive = s.FileSpecArg.substr(0, 1);
  s.FileSpecArg.erase(0, 2);

  uint32_t sectors = 0;
  s.FreeBefore = DriveFreeBytes(run, s.InputDrive, sectors);
  // The allocation unit always counts 512-byte sectors.
  s.ClusterSize = static_cast<int32_t>(sectors) * 512;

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
    SayLine(run, "The current directory lies on no drive, so it cannot be the work directory.");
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

  // A run that was killed left its hidden scratch behind; it is removed
  // before the rules are checked. What it unpacked is visible and stays, so
  // the work directory is still refused until the sysop has looked.
  for (const std::string& dir : {s.WorkDir, s.InputDrive + ":" + s.InputDir + "."}) {
    int removed = 0;
    if (run.platform().RemoveStaleScratch(dir, removed) == 0 && removed > 0) {
      SayLine(run, "Removed " + std::to_string(removed) + " hidden work entr" +
                       (removed == 1 ? "y" : "ies") + " of an interrupted run in " +
                       (dir.ends_with('.') ? dir.substr(0, dir.size() - 1) : dir));
    }
  }

  int16_t result = 0;
  dos.FINDFRST("*.*" + kNul, 0, result);
  // Files in a directory below count too: a packer that keeps paths
  // would take them into the first archive.
  const bool workDirHasFiles = result == 0 || run.platform().FilesBelow();
  if ((s.InputDrive == s.CurDrive && s.InputDir == s.CurDir) || s.OutputPath == s.WorkDir ||
      workDirHasFiles) {
    SayLine(run, "Input path:  " + s.InputDrive + ":" + s.InputDir);
    SayLine(run, "Output path: " + s.OutputPath);
    SayLine(run, "Temp path:   " + s.WorkDir);
    SayLine(run, "");
    SayLine(run, "You must use a different d:\\path for the original input files,");
    SayLine(run, "and the output destination drive and path;  other than the");
    SayLine(run, "current directory used for the temporary work files!");
    SayLine(run, "The temporary directory must be empty.");
    return Flow::Stop;
  }
  // What is left is hidden or empty: the comment files of an extraction a
  // killed run made would ride on the first archive; they go, with the
  // empty directories.
  run.platform().ClearWorkFiles();

  s.SearchSpec = s.InputDrive + ":" + s.InputDir + s.InputSpec;
  dos.FINDFRST(s.SearchSpec + kNul, 0, result);
  if (result != 0) {
    SayLine(run, "No matching files found for " + s.SearchSpec);
    return Flow::Stop;
  }
  int16_t count = 0;
  while (result == 0) {
    std::string name(12, ' ');
    int16_t nameLength = 0;
    dos.GETNAMEF(name, nameLength);
    if (nameLength < 0) {
      SayLine(run, "GETNAMEF logical error.");
      return Flow::Stop;
    }
    name.resize(static_cast<size_t>(nameLength));
    // At the cap the last record is filled again by each further file.
    if (count < s.MaxFiles) ++count;
    FileRecord& rec = s.FileTable[static_cast<size_t>(count)];
    dos.GETDATEF(rec.Stamp.Month, rec.Stamp.Day, rec.Stamp.Year);
    dos.GETTIMEF(rec.Stamp.Hour, rec.Stamp.Minute, rec.Stamp.Second);
    int16_t low = 0, high = 0;
    dos.GETSIZEF(low, high);
    const float size =
        static_cast<float>(high) * 65536.0f + static_cast<float>(static_cast<uint16_t>(low));
    rec.OldName = name;
    rec.OldSize = size;
    rec.PackedSize[1] = rec.PackedSize[2] = rec.PackedSize[3] = size;
    dos.FINDNEXT(result);
  }
  s.FileCount = count;
  return Flow::Next;
}

Flow FileLoop(Run& run) {
  RunState& s = run.s;
  for (s.FileIndex = 1; s.FileIndex <= s.FileCount; ++s.FileIndex) {
    s.StepCode = 100;
    run.io.runner.BeginArchive();
    Flow flow = ProcessFile(run);
    run.io.runner.EndArchive();
    run.platform().DropWorkFiles();
    if (flow == Flow::Stop) return Flow::Stop;
    if (flow == Flow::Abort) return Flow::Abort;
    if (flow == Flow::EndFile) {
      // A given-up file leaves nothing that the next archive's packer
      // could take in.
      s.StepCode = 120;
      const int error = run.platform().ClearWorkFiles();
      if (error != 0 && error != 53) {
        flow = Raise(run, error, 120);
        if (flow == Flow::Stop || flow == Flow::Abort) return flow;
      }
    }
  }
  return Flow::Next;
}

}  // namespace kolbex
