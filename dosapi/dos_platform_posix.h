#pragma once
// The DOS machine on a Linux host: drives are host directories (DriveMap),
// a directory search sees the 8.3 view, dates are modification times in
// local time, free space comes from statvfs.

#include <memory>
#include <set>
#include <vector>

#include "dosapi/dos_platform.h"
#include "host/drive_map_posix.h"

namespace kolbex::host {

class HostDosPlatform : public DosPlatform {
 public:
  explicit HostDosPlatform(DriveMap map) : map_(std::move(map)) {}
  // Kept files do not outlive the run, however it ends.
  ~HostDosPlatform() override;
  HostDosPlatform(const HostDosPlatform&) = delete;
  HostDosPlatform& operator=(const HostDosPlatform&) = delete;

  void Version(int& major, int& minor) override;
  char CurrentDrive() override;
  std::string CurrentDir() override;
  DiskSpace FreeSpace(char drive) override;
  int Find(const std::string& pattern, std::vector<DirEntry>& found) override;
  int Open(const std::string& name, OpenMode mode, std::unique_ptr<DosFile>& file) override;
  int SetStamp(const std::string& name, uint16_t date, uint16_t time) override;
  int Delete(const std::string& pattern) override;
  int Identify(const std::string& name, FileIdentity& identity) override;
  int MarkWorkDirectory() override;
  int ClearWorkDirectory() override;
  int Replace(const std::string& name, std::unique_ptr<DosReplacement>& replacement) override;
  int RemoveStaleScratch(const std::string& dir, int& removed) override;
  // flock on the directory itself; the holder's id comes from /proc/locks.
  int LockDirectory(const std::string& dir, long& holder) override;
  std::string UnmappedDriveNote(char drive) override;
  // Hard links in a hidden scratch directory of the work directory (a copy
  // where the file system refuses a link).
  int KeepWorkFiles() override;
  int RestoreWorkFiles() override;
  void DropWorkFiles() override;
  int ClearWorkFiles() override;
  bool FilesBelow() override;

 private:
  DriveMap map_;
  std::string keepDir_;    // host path of the scratch directory, "" when none
  std::string keepFrom_;   // the work directory the files were kept from
  std::string markedDir_;  // the work directory as marked, and what it held
  std::set<std::string> marked_;
  std::vector<int> locks_;  // open directories held with flock
};

}  // namespace kolbex::host
