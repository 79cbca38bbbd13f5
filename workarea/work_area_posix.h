#pragma once
// The work area on a Linux host: locks are flocks on the directories, the
// kept work files hard links in a hidden scratch directory of the work
// directory (a copy where the file system refuses a link), stale scratch
// told by its owner marker.

#include <set>
#include <string>
#include <vector>

#include "host/drive_map_posix.h"
#include "workarea/work_area.h"

namespace kolbex::host {

class HostWorkArea : public WorkArea {
 public:
  explicit HostWorkArea(DriveMap map) : map_(std::move(map)) {}
  // Kept files do not outlive the run, however it ends.
  ~HostWorkArea() override;
  HostWorkArea(const HostWorkArea&) = delete;
  HostWorkArea& operator=(const HostWorkArea&) = delete;

  // The holder's id comes from /proc/locks.
  int LockDirectory(const std::string& dir, long& holder) override;
  int RemoveStaleScratch(const std::string& dir, int& removed) override;
  int KeepWorkFiles() override;
  int RestoreWorkFiles() override;
  void DropWorkFiles() override;
  int ClearWorkFiles() override;
  bool FilesBelow() override;
  int MarkWorkDirectory() override;
  int ClearWorkDirectory() override;
  // Names what is wrong with the letter's KOLBEX_DRIVE_ variable.
  std::string UnmappedDriveNote(char drive) override;

 private:
  DriveMap map_;
  std::string keepDir_;    // host path of the scratch directory, "" when none
  std::string keepFrom_;   // the work directory the files were kept from
  std::string markedDir_;  // the work directory as marked, and what it held
  std::set<std::string> marked_;
  std::vector<int> locks_;  // open directories held with flock
};

}  // namespace kolbex::host
