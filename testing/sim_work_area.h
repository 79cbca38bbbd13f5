#pragma once
// The work area of the simulated machine: it works on the SimDos's files
// and hidden scratch entries and writes its operations into the same log,
// so a test sees them in order with the DOS calls: "lock C:\WORK", "clean
// C:\WORK" (stale scratch), "keep C:\WORK A.DOC SUB\B.DOC", "restore
// C:\WORK", "drop", "clear C:\WORK" (the work files), "mark C:\WORK",
// "take back C:\WORK" (what the run made).

#include <map>
#include <set>
#include <string>

#include "testing/sim_dos.h"
#include "workarea/work_area.h"

namespace kolbex::testing {

class SimWorkArea : public WorkArea {
 public:
  explicit SimWorkArea(SimDos& dos) : dos_(dos) {}

  int LockDirectory(const std::string& dir, long& holder) override;
  int RemoveStaleScratch(const std::string& dir, int& removed) override;
  int KeepWorkFiles() override;
  int RestoreWorkFiles() override;
  void DropWorkFiles() override;
  int ClearWorkFiles() override;
  bool FilesBelow() override;
  int MarkWorkDirectory() override;
  int ClearWorkDirectory() override;
  std::string UnmappedDriveNote(char) override { return std::string(); }

  // Files set aside by KeepWorkFiles (by path below it, "SUB\\A.DOC") and
  // where from.
  std::map<std::string, SimFile> kept;
  std::string keptFrom;
  bool keeping = false;
  int keepError = 0;  // KeepWorkFiles fails with this when not 0
  // Directories (full paths) locked by another run, with its process id;
  // the directories this run locked.
  std::map<std::string, long> lockedElsewhere;
  std::set<std::string> locked;
  // The work directory's files and directories when it was marked.
  std::string markedDir;
  std::set<std::string> markedPaths;

 private:
  SimDos& dos_;
};

}  // namespace kolbex::testing
