// Measuring, checking and placing a new archive.

#include <memory>
#include <string>

#include "core/helpers.h"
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

// Stamps the new archive, copies it into the input directory and, once the
// copy stands there whole, deletes the old archive, so that a failed copy
// cannot lose the only good archive. EndFile when the copy is not there:
// the old archive stays.
Flow PlaceResult(Run& run, int64_t newLength) {
  RunState& s = run.s;
  FileStamp& st = s.FileTable[static_cast<size_t>(s.FileIndex)].Stamp;
  run.io.dos.SETSTAMP(s.CurNewName + kNul, st.Month, st.Day, st.Year, st.Hour, st.Minute,
                      st.Second);
  const std::string target = s.InputDrive + ":" + s.InputDir + s.CurNewName;
  Flow flow = RunCommandAt(run, "copy " + s.CurNewName + " " + target, 400);
  if (flow != Flow::Next) return flow;
  if (LengthOf(run.platform(), target) != newLength) {
    const int error = run.platform().Delete("*.*");
    if (error != 0 && error != 53) return Raise(run, error, 400);
    return Flow::EndFile;
  }
  const std::string oldExt =
      s.CurOldName.size() >= 4 ? s.CurOldName.substr(s.CurOldName.size() - 4) : s.CurOldName;
  // When old and new archive share a name the copy has already replaced
  // the old one, and deleting it would delete the new archive.
  const bool sameFile = UpperAscii(s.CurOldName) == UpperAscii(s.CurNewName);
  if (!(s.NoKill > 0) && UpperAscii(oldExt) != s.NewExt && !sameFile) {
    const int error = run.platform().Delete(s.InputDrive + ":" + s.InputDir + s.CurOldName);
    if (error != 0) return Raise(run, error, 400);
  }
  return Flow::Next;
}

}  // namespace

Flow CheckResult(Run& run) {
  RunState& s = run.s;
  Channels& ch = run.io.channels;
  s.StepCode = 200;
  s.NotAborted = 0;
  if (run.io.console.PollKey() == "\x1b") return Flow::Abort;
  s.NotAborted = 1;
  ++s.ResultIndex;

  s.StepCode = 300;
  int error = ch.OpenText(s.CurNewName, kResultChannel, OpenMode::Input);
  if (error != 0) return Raise(run, error, 300);
  int32_t length = 0;
  error = ch.FileLength(kResultChannel, length);
  ch.CloseChannel({kResultChannel});
  if (error != 0) return Raise(run, error, 300);
  s.NewSize = static_cast<float>(length);
  s.FallbackTry = 0;

  s.StepCode = 310;
  // Columns 0 to 3 only: a result numbered outside them is measured and
  // checked but has nowhere to be kept.
  if (s.ResultIndex >= 0 && s.ResultIndex <= 3) {
    s.FileTable[static_cast<size_t>(s.FileIndex)].PackedSize[static_cast<size_t>(s.ResultIndex)] =
        s.NewSize;
  }
  if (s.NewSize > 0) {
    if (s.CurOldSize == 0) return Raise(run, 11, 310);
    const double ratio = static_cast<double>(s.NewSize) / static_cast<double>(s.CurOldSize);
    if (ratio < static_cast<double>(0.1f)) {
      error = run.platform().Delete("*.*");
      if (error != 0) return Raise(run, error, 310);
      return Flow::EndFile;
    }
  }

  s.StepCode = 400;
  if (s.ResultIndex == 1 && !s.OutputPath.empty()) {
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
