#pragma once
// The DOS machine on a Linux host: drives are host directories (DriveMap),
// a directory search sees the 8.3 view, dates are modification times in
// local time, free space comes from statvfs.

#include "dosapi/dos_platform.h"
#include "dosapi/drive_map_posix.h"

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

 private:
  DriveMap map_;
};

}  // namespace kolbex::host
