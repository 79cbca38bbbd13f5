#pragma once
// Names for unpacked archive members. Member names come from uploaded
// archives and are hostile: they may carry paths, drive letters, "..",
// long names, shell syntax or names that differ only in case. Each one is
// cut down here to a valid, unique DOS 8.3 name before anything is placed.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kolbex::bundle {

// The 8.3 form of a member name: the part after the last '/', '\\' or ':'
// (directories and drives dropped), upper-cased, characters DOS does not
// allow replaced by '_', the base cut to 8 and the extension (after the last
// dot) to 3. Never empty, always IsValidDosName, always printable ASCII
// (the packers cannot all write other bytes). A name that is valid UTF-8 is
// read as such, whole characters at a time; other bytes as DOS code page
// 437 when they are its upper-case letters. Accented Latin and Cyrillic
// letters become their plain Latin spelling; a name with anything else gets
// a stable replacement: what is left of it, "~" and four digits computed
// from the original bytes. A DOS device name (CON, NUL, LPT1, ...) gets a
// "_" appended to its base, so no DOS program takes it for the device.
std::string DosMemberName(std::string_view memberPath);

// Text that may hold member names or a tool's words, made safe to print:
// every byte outside printable ASCII becomes '?', so no control sequence
// (BEL, ESC, CSI) from an upload reaches the terminal.
std::string TerminalSafe(std::string_view text);

// Hands out names unique without regard to case, in the order asked.
class DosNameAllocator {
 public:
  // Names that may not be taken (say, directories in the target).
  void Reserve(const std::string& dosName);
  // DosMemberName(memberPath), or on a clash the same with a "~N" tail
  // (N from 1 up) on the base, shortened to keep 8 characters. alsoTaken:
  // names (upper case) this one call may not take either.
  std::string Allocate(std::string_view memberPath,
                       const std::set<std::string>* alsoTaken = nullptr);

 private:
  bool Taken(const std::string& name, const std::set<std::string>* alsoTaken) const;
  std::set<std::string> taken_;  // upper case
};

// Paths below a target directory for the members of one archive. Every
// directory and file component gets its 8.3 name as DosMemberName gives
// it, unique within its own directory without regard to case; the same
// directory met again (in any case) is the same directory. Drive letters,
// a leading root, "." and ".." are dropped, so every path stays below the
// target. Directories deeper than DOS can reach are dropped too: a
// member's directory path stays within kMaxDosDirectoryPath characters,
// so with its 8.3 name it fits DOS's 64 even at a drive's root.
inline constexpr size_t kMaxDosDirectoryPath = 48;
class DosTreeNamer {
 public:
  DosTreeNamer();
  // An entry already in the target directory: no member takes its name,
  // except a file replacing a file (fileMayReplace).
  void ReserveTop(const std::string& dosName, bool fileMayReplace);
  // The member's components, the 8.3 leaf last. memberPath separates
  // directories with '/'. A directory entry (directory) is all directories:
  // its components, none when every part was dropped.
  std::vector<std::string> Allocate(std::string_view memberPath, bool directory = false);

 private:
  struct Dir {
    std::string name;  // its own 8.3 name
    DosNameAllocator names;
    std::map<std::string, size_t> subdirs;  // raw component, upper case -> dirs_ index
  };
  std::vector<Dir> dirs_;               // [0] is the target directory
  std::set<std::string> topFilesOnly_;  // top names a directory may not take
};

// A relative path of components joined with sep.
std::string JoinComponents(const std::vector<std::string>& components, char sep);

// Appends the default extension when the last component of a DOS path has
// none: "GAME" -> "GAME.ARC", "C:\X.Y\GAME" -> "C:\X.Y\GAME.ARC".
std::string WithDefaultExtension(const std::string& dosPath, const std::string& ext);

}  // namespace kolbex::bundle
