#pragma once
// The DOS PATH: the one view of the host PATH that kolbex shows and searches
// for its archivers and that the bundled interpreter searches for a
// command, so that both name and find the same programs.

#include <sys/stat.h>
#include <time.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/drive_map_posix.h"

namespace kolbex::host {

struct DosPathEntry {
  std::string hostDir;  // as the host PATH names it
  std::string realDir;  // links resolved; "" when it does not exist
  std::string dosForm;  // on the mapped drives, "C:\USR\BIN"
};

// Each entry of hostPath (split at ':') in order, then bundledDir. Left out:
// an entry on no mapped drive, and one that names the working directory
// however it is written (empty, relative, absolute or through a link): that
// is the work directory full of unpacked uploads, where a member named
// PKZIP.EXE must never stand in for the archiver. Relative entries go too,
// as they are read against it. An entry that does not exist stays, as DOS
// keeps it.
std::vector<DosPathEntry> DosPathEntries(const DriveMap& drives, std::string_view hostPath,
                                         const std::string& bundledDir);

// What a command word is looked for as, in this order, in each directory.
inline constexpr const char* kProgramExtensions[] = {"COM", "EXE", "BAT"};

// Kolbex surveys the DOS PATH once per run and hands the interpreter, which
// searches it for every command, the directories where no search can find
// anything: those that hold no name that is NAME.COM, NAME.EXE or NAME.BAT
// in any case (most host directories), so that /usr/bin is not read or
// probed 2^8 times for every command. The variable is only a hint: a word
// counts while the directory's identity and change time are as it says.
inline constexpr const char* kPlainDirsVariable = "KOLBEX_PATH_PLAIN";

// The words ("device:inode:seconds:nanoseconds" of each such directory,
// joined by ';'). A directory whose entries changed less than two seconds
// before `now` is left out, so that any later change of its entries, even
// within one tick of the file system's clock, gives it a change time of
// its own.
std::string SurveyPlainDirs(const std::vector<DosPathEntry>& entries, const timespec& now);

// Whether the directory of `dir` (its stat) is one of the survey's, its
// entries unchanged since.
bool IsPlainDir(std::string_view survey, const struct stat& dir);

}  // namespace kolbex::host
