#pragma once
// What a run needs of the host around the DOS machine: its directories held
// against a second run, the scratch a killed run left, the work files kept
// between the targets of one archive, and the work directory taken back
// after a stop. None of it is a DOS call, so the DOS machine (DosPlatform)
// stays what DOS offers, and the simulated machine copies none of this.
// Error results are DOS error numbers (0 = success). The work directory is
// the current directory.

#include <string>

namespace kolbex {

class WorkArea {
 public:
  virtual ~WorkArea() = default;

  // Takes an exclusive lock on a directory (a DOS path) for the rest of the
  // run, leaving no file in it, so that no two runs share a work or an input
  // directory. A lock dies with the process that holds it. 0; 76 when the
  // directory does not exist; 70 when another process holds it, with that
  // process's id in holder (0 when it cannot be told).
  virtual int LockDirectory(const std::string& dir, long& holder) = 0;
  // Removes the hidden scratch entries that a run which no longer lives left
  // in a directory (a DOS path). removed: how many went. 0, or 76 when the
  // directory does not exist.
  virtual int RemoveStaleScratch(const std::string& dir, int& removed) = 0;

  // Every target of an archive packs the same unpacked files, although the
  // packers move them into their archives. KeepWorkFiles sets the work
  // files aside, out of the directory search's view, in place of what was
  // kept before. RestoreWorkFiles makes the work directory hold exactly the
  // kept files again (53 when nothing is kept). DropWorkFiles forgets them.
  // The work files are a tree: the directories below the work directory
  // and the extractors' hidden comment files are kept and restored with
  // them.
  virtual int KeepWorkFiles() = 0;
  virtual int RestoreWorkFiles() = 0;
  virtual void DropWorkFiles() = 0;
  // Deletes what an archive left in the work directory: its regular files,
  // the directories below it with theirs (a directory that holds anything
  // outside the 8.3 view stays), and the hidden comment files. 53 when
  // there was no file, 75 when one may not be deleted (read-only).
  virtual int ClearWorkFiles() = 0;
  // True when a directory below the work directory holds a regular file.
  virtual bool FilesBelow() = 0;

  // The work directory as the run found it, so that a run that stops takes
  // back what it made there. MarkWorkDirectory notes what it holds;
  // ClearWorkDirectory drops the kept files and removes every entry made
  // since (files, the trees archives unpacked to, the scratch of programs
  // that are gone) and keeps what was there before. 76 when it cannot.
  virtual int MarkWorkDirectory() = 0;
  virtual int ClearWorkDirectory() = 0;

  // Why a drive letter names no drive, in words for the user ("" when there
  // is nothing more to say than that it is not mapped).
  virtual std::string UnmappedDriveNote(char drive) = 0;
};

}  // namespace kolbex
