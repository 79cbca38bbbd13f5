#pragma once
// The machine below the DOS services layer. Abstract so that the program
// logic runs unchanged against the host (dos_platform_posix) and against the
// simulated machine of the tests (testing/sim_machine).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/file_identity.h"

namespace kolbex {

// One regular file as a directory search reports it.
struct DirEntry {
  std::string name;  // DOS 8.3 name, upper case
  uint8_t attr = 0;  // 0x01 read-only
  uint16_t date = 0;
  uint16_t time = 0;
  uint64_t size = 0;
};

// The sectors per cluster that DISKFREE reports for a drive that does not
// exist.
constexpr uint32_t kNoDriveSectors = 65535;

struct DiskSpace {
  uint32_t sectorsPerCluster = 0;  // 65535 for a drive that does not exist
  uint64_t freeClusters = 0;       // wider than DOS's 16 bits on purpose
  uint32_t bytesPerSector = 0;
};

enum class OpenMode { Input, Output };

// An open file. Error results are the system's error numbers (0 = success).
class DosFile {
 public:
  virtual ~DosFile() = default;
  // Reads up to max bytes; got = 0 at the end of the file.
  virtual int Read(char* buffer, size_t max, size_t& got) = 0;
  // 61 when the disk is full, 75 for any other write failure.
  virtual int Write(const char* data, size_t size) = 0;
  virtual int64_t Length() = 0;
  virtual int Close() = 0;
};

// New content for a file, written under a scratch name in the file's own
// directory and put in its place by Commit only once all of it is on disk.
// Until then, and when it is destroyed uncommitted, the old file stays whole
// and nothing of the new one is left behind.
class DosReplacement {
 public:
  virtual ~DosReplacement() = default;
  // 61 when the disk is full, 75 for any other write failure.
  virtual int Write(const char* data, size_t size) = 0;
  // Syncs the new content and renames it into place: 0, or 61 / 75, and
  // then the old file is untouched.
  virtual int Commit() = 0;
};

class DosPlatform {
 public:
  virtual ~DosPlatform() = default;

  virtual void Version(int& major, int& minor) = 0;
  // Letter of the current drive, upper case; 0 when the current directory
  // lies on no drive.
  virtual char CurrentDrive() = 0;
  // Current directory of the current drive without drive and leading
  // backslash, upper case: "" for the root, "WORK\SUB".
  virtual std::string CurrentDir() = 0;
  // drive: the letter (any case).
  virtual DiskSpace FreeSpace(char drive) = 0;
  // Regular files matching a DOS pattern (drive and directory optional),
  // in ascending order of their DOS names. Returns 0, 2 (directory exists,
  // nothing matches) or 3 (directory or drive does not exist).
  virtual int Find(const std::string& pattern, std::vector<DirEntry>& found) = 0;
  // Opens a DOS path. Errors: 53 missing (also a directory for input), 76
  // path not found, 75 access refused, 70 sharing conflict, 67 too many files.
  virtual int Open(const std::string& name, OpenMode mode, std::unique_ptr<DosFile>& file) = 0;
  // Sets a file's date and time; non-zero when the file cannot be opened for
  // writing (missing, read-only), and then nothing is changed.
  virtual int SetStamp(const std::string& name, uint16_t date, uint16_t time) = 0;
  // Deletes every regular file matching a DOS pattern. 53 when nothing
  // matches, 75 when a match may not be deleted (read-only); the others are
  // deleted all the same.
  virtual int Delete(const std::string& pattern) = 0;
  // The identity of the regular file under a DOS path: 0, or 53 when there
  // is none (76 path not found).
  virtual int Identify(const std::string& name, FileIdentity& identity) = 0;
  // Starts a replacement of a file that may or may not exist. 75 when it is
  // read-only or no regular file, 76 path not found, 61 disk full.
  virtual int Replace(const std::string& name, std::unique_ptr<DosReplacement>& replacement) = 0;
  // Removes the hidden scratch entries that a run which no longer lives left
  // in a directory (a DOS path). removed: how many went. 0, or 76 when the
  // directory does not exist.
  virtual int RemoveStaleScratch(const std::string& dir, int& removed) = 0;
  // Takes an exclusive lock on a directory (a DOS path) for the rest of the
  // run, leaving no file in it, so that no two runs share a work or an input
  // directory. A lock dies with the process that holds it. 0; 76 when the
  // directory does not exist; 70 when another process holds it, with that
  // process's id in holder (0 when it cannot be told).
  virtual int LockDirectory(const std::string& dir, long& holder) = 0;
  // Why a drive letter names no drive, in words for the user ("" when there
  // is nothing more to say than that it is not mapped).
  virtual std::string UnmappedDriveNote(char /*drive*/) { return std::string(); }

  // Every target of an archive packs the same unpacked files, although the
  // packers move them into their archives. KeepWorkFiles sets the regular
  // files of the current directory aside, out of the directory search's
  // view, in place of what was kept before. RestoreWorkFiles makes the
  // current directory hold exactly the kept files again. DropWorkFiles
  // forgets them. Error results as above; a platform that cannot keep
  // files reports 5.
  // The work files are a tree: the directories below the current one and
  // the extractors' hidden comment files are kept and restored with them.
  virtual int KeepWorkFiles() { return 5; }
  virtual int RestoreWorkFiles() { return 5; }
  virtual void DropWorkFiles() {}
  // Deletes what an archive left in the current directory: its regular
  // files, the directories below it with theirs (a directory that holds
  // anything outside the 8.3 view stays), and the hidden comment files.
  // 53 when there was no file, 75 when one may not be deleted (read-only).
  virtual int ClearWorkFiles() { return Delete("*.*"); }
  // True when a directory below the current one holds a regular file.
  virtual bool FilesBelow() { return false; }

  // The work directory as the run found it, so that a run that stops takes
  // back what it made there. MarkWorkDirectory notes what the current
  // directory holds; ClearWorkDirectory removes every entry made since
  // (files, the trees archives unpacked to, the scratch of programs that
  // are gone) and keeps what was there before. 5 where it cannot.
  virtual int MarkWorkDirectory() { return 5; }
  virtual int ClearWorkDirectory() { return 5; }
};

// Reads DOS environment variables (PATH, COMSPEC) as the platform presents
// them. Returns "" when the variable is not set.
class DosEnvironment {
 public:
  virtual ~DosEnvironment() = default;
  virtual bool Has(const std::string& name) = 0;
  virtual std::string Get(const std::string& name) = 0;
};

}  // namespace kolbex
