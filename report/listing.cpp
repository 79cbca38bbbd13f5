// Rewriting the input directory's FILES.BBS with the new archive names.

#include "report/listing.h"

#include <memory>
#include <string>

#include "core/helpers.h"
#include "core/trap.h"
#include "engine/engine.h"
#include "external/run_command.h"

namespace kolbex {

namespace {

constexpr int kListingOut = 2;
constexpr int kBackupIn = 3;

// The whole content of a file; false when it cannot be read.
bool ReadWhole(DosPlatform& dos, const std::string& name, std::string& content) {
  std::unique_ptr<DosFile> file;
  if (dos.Open(name, OpenMode::Input, file) != 0) return false;
  content.clear();
  char buffer[4096];
  for (;;) {
    size_t got = 0;
    if (file->Read(buffer, sizeof buffer, got) != 0) {
      file->Close();
      return false;
    }
    if (got == 0) break;
    content.append(buffer, got);
  }
  file->Close();
  return true;
}

bool IsEsc(const std::string& key) { return key == "\x1b"; }

}  // namespace

Flow UpdateFileListing(Run& run) {
  RunState& s = run.s;
  Channels& ch = run.io.channels;
  Console& con = run.io.console;
  auto trapped = [&](int error) {
    const Flow flow = Raise(run, error, 410);
    // An ignored error ends the update; the report follows.
    return flow == Flow::Returned ? Flow::Next : flow;
  };
  s.StepCode = 410;
  if (s.NoBbs > 0) return Flow::Next;
  con.PollKey();
  if (IsEsc(con.PollKey())) return Flow::Next;
  const std::string dir = s.InputDrive + ":" + s.InputDir;
  s.ProbeName = dir + "Files.BBS";
  FileExists(run);
  if (s.ArchiverFound != s.True) return Flow::Next;

  const int ran = RunCommandLine(run.io.env, run.io.runner, con,
                                 "Copy " + s.ProbeName + " " + dir + "Files.bak");
  if (ran != 0) return trapped(ran);
  // The listing is rewritten from its backup, so the backup must hold the
  // listing as it is now; a stale or missing backup leaves the listing alone.
  std::string listing, backup;
  if (!ReadWhole(run.platform(), dir + "FILES.BBS", listing) ||
      !ReadWhole(run.platform(), dir + "FILES.bak", backup) || listing != backup) {
    return Flow::Next;
  }

  int error = ch.OpenText(dir + "FILES.bak", kBackupIn, OpenMode::Input);
  if (error != 0) return trapped(error);
  error = ch.OpenText(dir + "FILES.BBS", kListingOut, OpenMode::Output);
  if (error != 0) return trapped(error);
  for (;;) {
    bool atEnd = true;
    error = ch.AtEnd(kBackupIn, atEnd);
    if (error != 0) return trapped(error);
    if (atEnd) break;
    error = ch.ReadLine(kBackupIn, s.ListingLine);
    if (error != 0) return trapped(error);
    for (int i = 1; i <= s.FileCount; ++i) {
      const FileRecord& rec = s.FileTable[static_cast<size_t>(i)];
      if (s.ListingLine.compare(0, rec.OldName.size(), rec.OldName) != 0) continue;
      // First match wins; an entry without a new name leaves the line as is.
      const size_t keep = s.ListingLine.size() >= rec.NewName.size()
                              ? s.ListingLine.size() - rec.NewName.size()
                              : 0;
      s.ListingLine = rec.NewName + s.ListingLine.substr(s.ListingLine.size() - keep);
      break;
    }
    error = ch.PrintText(kListingOut, s.ListingLine);
    if (error == 0) error = ch.EndLine(kListingOut);
    if (error != 0) return trapped(error);
  }
  error = ch.CloseChannel({kListingOut});
  if (error == 0) error = ch.CloseChannel({kBackupIn});
  if (error != 0) return trapped(error);
  if (s.BakBbs < 1) {
    error = run.platform().Delete(dir + "FILES.bak");
    if (error != 0) return trapped(error);
  }
  con.PollKey();
  return Flow::Next;
}

}  // namespace kolbex
