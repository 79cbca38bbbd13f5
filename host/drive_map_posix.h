#pragma once
// Host side of the DOS view: drive letters mapped to host directories, DOS
// paths resolved against them, and the 8.3 view of host directories. Used by
// the kolbex binary and by the bundled programs alike, so that every program
// resolves a DOS path the same way.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kolbex::host {

// Directory listings read while one search is made (one DOS call, one
// program lookup), so that a directory needed for several names is read
// once. Never kept longer: the file area changes between searches.
class SearchListings {
 public:
  // The entry names of hostDir in directory order ("." and ".." left out);
  // empty when it cannot be read.
  const std::vector<std::string>& Names(const std::string& hostDir);
  bool Has(const std::string& hostDir) const { return listings_.count(hostDir) > 0; }

  // How many names the search looks up in each directory: probing their
  // spellings one by one is weighed against one reading for all of them.
  int namesPerDirectory = 1;

 private:
  std::map<std::string, std::vector<std::string>> listings_;
};

class DriveMap {
 public:
  // C: is "/" unless KOLBEX_DRIVE_C says otherwise; KOLBEX_DRIVE_L maps
  // letter L. Unmapped letters are drives that do not exist.
  static DriveMap FromEnvironment();
  // For tests: explicit roots (letter -> host directory) and working dir.
  DriveMap(std::map<char, std::string> roots, std::string hostCwd);

  std::optional<std::string> Root(char letter) const;

  // The mapped drive whose root is the longest prefix of the host working
  // directory, and the rest of it as a DOS path without leading backslash
  // ("" for the root), upper case. Drive 0 when the cwd is on no drive.
  char CurrentDrive() const;
  std::string CurrentDir() const;

  // Resolves a DOS path ("C:\FILES\GAME.ARC", "\X", "X", "C:X", "/" too)
  // against its drive and the drive's current directory. '.' is skipped,
  // '..' never climbs above the drive root. Each component: the exact host
  // name first, else the case-insensitive match, else the name upper-cased.
  // nullopt when the drive is not mapped. Listings read on the way are
  // kept in `listings` when given, for the rest of the caller's search.
  std::optional<std::string> Resolve(const std::string& dosPath,
                                     SearchListings* listings = nullptr) const;

  // Splits "C:\DIR\*.ZIP" into the resolved host directory and the pattern.
  struct Split {
    std::string hostDir;
    std::string pattern;
  };
  std::optional<Split> ResolveParent(const std::string& dosPath,
                                     SearchListings* listings = nullptr) const;

  // DOS form of a host path: drive with the longest matching root, ':',
  // the rest with '\' separators, upper-cased. nullopt when on no drive.
  std::optional<std::string> DosForm(const std::string& hostPath) const;

  // The host working directory, links resolved.
  const std::string& HostCwd() const { return cwd_; }

 private:
  std::map<char, std::string> roots_;  // normalised, no trailing '/' (except "/")
  std::string cwd_;
};

// One visible entry of the 8.3 view of a host directory.
struct DosViewEntry {
  std::string dosName;   // upper case
  std::string hostName;  // as on disk
  bool isDirectory = false;
  bool readOnly = false;  // owner-write bit clear
  uint64_t size = 0;
  int64_t mtime = 0;
};

// The entries of a host directory that a DOS search can see: valid 8.3
// names only (long names, dot files and names with blanks or shell syntax
// are invisible), of names differing only in case the first in byte order,
// links followed; sorted by DOS name. Regular files and directories both;
// callers filter. When `wanted` is given, only the entries whose DOS name it
// accepts are examined further and returned (a search for *.ZIP does not
// stat every file of the directory).
std::vector<DosViewEntry> ListDosView(const std::string& hostDir,
                                      const std::function<bool(const std::string&)>& wanted = {});

// Exact name first, otherwise the case-insensitive match (ASCII letters),
// the first in byte order; nullopt if none. The directory is read only
// when neither the name as given nor its upper case exists and probing the
// other spellings would cost more than reading it.
std::optional<std::string> MatchHostName(const std::string& hostDir, const std::string& name,
                                         SearchListings* listings = nullptr);

// Host path helpers for every program of the bundle and the platform layer.
std::string JoinHost(const std::string& dir, const std::string& name);  // "" + n = n
std::optional<std::string> RealPath(const std::string& path);           // links resolved
bool IsDirectory(const std::string& path);                              // links followed

// Path of the bundled directory: "dos" beside the executable in the build
// tree, else where the build installs it (<prefix>/libexec/kolbex by default).
std::string BundledDir();

// The DOS PATH and COMSPEC name the bundled programs through a drive. When
// bundledDir lies on no mapped drive (C: remapped away from the host root),
// the free letter nearest Z (of D: to Z:) is mapped to it by setting its
// KOLBEX_DRIVE_ variable, so that the bundled programs, which inherit the
// environment, see the same drives. The letter the directory is reached
// through; 0 when every letter is taken.
char MapBundledDrive(const std::string& bundledDir);

}  // namespace kolbex::host
