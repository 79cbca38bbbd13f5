#pragma once
// A simulated DOS machine for behaviour tests: an in-memory file system of
// DOS paths with scripted facts (version, free space, read-only files,
// failing operations) and a record of what was touched.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dosapi/dos_errors.h"
#include "dosapi/dos_platform.h"

namespace kolbex::testing {

struct SimFile {
  std::string content;
  uint16_t date = 0x1A21;  // 1993-01-01
  uint16_t time = 0x6000;  // 12:00:00
  bool readOnly = false;
  // Stands for the inode: a new file (added, or created by an open for
  // output) gets a new one; a file written in place keeps it.
  uint64_t serial = 0;
};

// Full-path helpers of the simulated machine ("C:\" is a root, "C:\WORK"
// below it).
std::string SimParentOf(const std::string& full);
std::string SimInDir(const std::string& dir, const std::string& leaf);
// The path of full below dir ("A.DOC", "SUB\\B.DOC"), "" when it is not below.
std::string SimPathBelow(const std::string& dir, const std::string& full);

class SimDos : public DosPlatform {
 public:
  // DOS 5.0; drive C with 40,000 free clusters of 4 sectors of 512 bytes;
  // directories C:\ and C:\WORK; the current directory is C:\WORK.
  SimDos();

  // --- scripting ---------------------------------------------------------
  void SetVersion(int major, int minor);
  void AddDrive(char letter, DiskSpace space);  // also creates its root
  void SetFreeSpace(char letter, DiskSpace space);
  void SetCurrent(char drive, const std::string& dir);  // dir as "WORK\SUB"
  // The current directory lies on no drive: CurrentDrive() reports 0.
  void SetOffDrive() { offDrive_ = true; }
  void MakeDir(const std::string& path);  // parents too
  // Paths may be relative (to the current directory) or full ("C:\X\Y.ARC").
  void AddFile(const std::string& path, const std::string& content, uint16_t date = 0x1A21,
               uint16_t time = 0x6000, bool readOnly = false);
  void RemoveFile(const std::string& path);
  // Every open of path (any mode) fails with error.
  void FailOpen(const std::string& path, int error);
  // Writes to path fail with error once `limit` bytes have been written.
  void FailWritesAfter(const std::string& path, size_t limit, int error = dos_error::kDiskFull);
  // The commit of a replacement of path fails with error.
  void FailCommit(const std::string& path, int error);
  // A hidden scratch entry (a dot name, invisible to Find) in a directory;
  // stale when the run that made it is gone.
  void AddScratch(const std::string& path, bool stale);

  // --- inspection --------------------------------------------------------
  bool Exists(const std::string& path) const;
  const SimFile* File(const std::string& path) const;  // nullptr if none
  std::string Content(const std::string& path) const;  // "" if none
  // Names of the files directly in a directory, sorted.
  std::vector<std::string> FilesIn(const std::string& dir) const;
  // Full upper-case DOS path: "C:\WORK\X.ARC".
  std::string FullPath(const std::string& path) const;
  // Operations in order: "open C:\X input", "open C:\X output", "delete
  // C:\WORK\*.*", "stamp C:\X 1A21 6000", "find C:\IN\*.ARC", and those
  // of the work area on this machine (SimWorkArea).
  std::vector<std::string> log;
  // The size of the log at each free-space query, so that a test can tell
  // what had happened when the free space was measured.
  std::vector<size_t> freeSpaceAt;

  // --- DosPlatform -------------------------------------------------------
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

  // Public for the file handles.
  std::map<std::string, SimFile> files;  // by full path
  std::set<std::string> dirs;            // full paths, "C:\" and "C:\WORK"
  std::map<std::string, int> failOpen;
  std::map<std::string, std::pair<size_t, int>> failWrites;
  std::map<std::string, int> failCommit;
  // Hidden scratch entries by full path ("C:\WORK\.KX-WORK-1"): stale or not.
  // A replacement in progress has one in the target's directory.
  std::map<std::string, bool> scratch;
  int scratchMade = 0;
  uint64_t lastSerial = 0;
  // Deletes the files chosen by full path: 53 none, 75 one read-only.
  int DeleteWhere(const std::function<bool(const std::string&)>& chosen);

 private:
  int major_ = 5, minor_ = 0;
  char drive_ = 'C';
  bool offDrive_ = false;
  std::map<char, std::string> curDir_;  // per drive, "WORK"
  std::map<char, DiskSpace> space_;
};

}  // namespace kolbex::testing
