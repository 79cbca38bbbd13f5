#pragma once
// The DOS machine on a Linux host: drives are host directories (DriveMap),
// a directory search sees the 8.3 view, dates are modification times in
// local time, free space comes from statvfs.

#include <sys/stat.h>

#include <memory>
#include <vector>

#include "dosapi/dos_platform.h"
#include "host/drive_map_posix.h"

namespace kolbex::host {

class HostDosPlatform : public DosPlatform {
 public:
  explicit HostDosPlatform(DriveMap map) : map_(std::move(map)) {}

  void Version(int& major, int& minor) override;
  char CurrentDrive() override;
  std::string CurrentDir() override;
  DiskSpace FreeSpace(char drive) override;
  int Find(const std::string& pattern, std::vector<DirEntry>& found) override;
  int Open(const std::string& name, OpenMode mode, std::unique_ptr<DosFile>& file) override;
  int SetStamp(const std::string& name, uint16_t date, uint16_t time) override;
  int Delete(const std::string& pattern) override;
  int Identify(const std::string& name, FileIdentity& identity) override;
  int Replace(const std::string& name, std::unique_ptr<DosReplacement>& replacement) override;

 private:
  DriveMap map_;
};

// The DOS error numbers of host failures (errno), for whatever else works
// on the host's files in DOS terms: an open 53 / 76 / 67 / 61 / 75, a write
// or a create 61 (disk full) / 75.
int DosOpenError(int err);
int DosWriteError(int err);
// The DOS read-only attribute: the owner-write bit, checked by hand, since
// root would bypass the permission and DOS refuses even its superuser.
bool ReadOnlyOnHost(const struct stat& st);

}  // namespace kolbex::host
