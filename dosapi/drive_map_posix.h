#pragma once
// Host side of the DOS view: drive letters mapped to host directories, DOS
// paths resolved against them, and the 8.3 view of host directories. Used by
// the kolbex binary and by the bundled programs alike, so that every program
// resolves a DOS path the same way.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace kolbex::host {

struct KeptListing;

// Directory listings used while one search is made (one DOS call, one
// program lookup), so that a directory needed for several names is read
// once. Across searches a listing is reused only while the directory's
// identity, mtime, ctime and size are unchanged and were more than two
// seconds old when it was read: a directory being changed is read afresh.
// Within one search a kept listing is checked once: the search is short,
// and what it sees is taken as one moment of the directory.
class SearchListings {
 public:
  // A search looks for changes to the watched directories
  // (EnableDirectoryWatches) once, before it first uses their listings
  // unchecked.
  bool refreshed = false;  // the watched directories were looked at for changes

  // The entry names of hostDir in directory order ("." and ".." left out);
  // empty when it cannot be read.
  const std::vector<std::string>& Names(const std::string& hostDir);
  bool Has(const std::string& hostDir) const { return listings_.count(hostDir) > 0; }

  // A kept listing already checked in this search.
  std::shared_ptr<const KeptListing> Checked(const std::string& hostDir) const;
  void SetChecked(const std::string& hostDir, std::shared_ptr<const KeptListing> kept);
  // hostDir was found a directory by such a check.
  bool KnownDirectory(const std::string& hostDir) const { return checked_.count(hostDir) > 0; }
  // The path (its last part upper case) names nothing: a checked listing of
  // its directory holds no spelling of it.
  bool ProvenMissing(const std::string& hostPath) const { return missing_.count(hostPath) > 0; }
  void SetMissing(const std::string& hostPath) { missing_.insert(hostPath); }

  // What a remembered resolution told of its last part, without a note in
  // the maps above: its directory is one, and whether it names nothing.
  struct Last {
    std::string path;
    bool missing = false;
  } last;

  // How many names the search looks up in each directory: probing their
  // spellings one by one is weighed against one reading for all of them.
  int namesPerDirectory = 1;

 private:
  std::map<std::string, std::shared_ptr<const std::vector<std::string>>> listings_;
  std::map<std::string, std::shared_ptr<const KeptListing>> checked_;
  std::set<std::string> missing_;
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
  // A resolution that used only watched listings is remembered until any
  // of them changes.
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

 private:
  struct Remembered {
    uint64_t generation = 0;
    std::string path;
    bool missing = false;  // the last part names nothing
  };

  std::map<char, std::string> roots_;  // normalised, no trailing '/' (except "/")
  std::string cwd_;
  mutable std::unordered_map<std::string, Remembered> remembered_;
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
// other spellings would cost more than reading it, or when a settled
// directory is asked for again (its listing is then kept while unchanged).
// `trusted` tells whether the answer came from a watched listing.
std::optional<std::string> MatchHostName(const std::string& hostDir, const std::string& name,
                                         SearchListings* listings = nullptr,
                                         bool* trusted = nullptr);

// Lets kept listings of settled directories be watched with inotify, so
// that a search need not stat them (see SearchListings). For the long run
// of kolbex itself; the short-lived bundled programs keep checking by stat.
// `top`: where watched paths may begin ("/" for a run; a test's own tree).
void EnableDirectoryWatches(const std::string& top = "/");
void DisableDirectoryWatches();
// Whether a directory's listing is trusted through its watch (for tests).
bool IsWatched(const std::string& hostDir);

// Whether a listing of hostDir is kept across searches and still valid
// (for tests and diagnostics).
bool HasKeptListing(const std::string& hostDir);

// Host path helpers for every program of the bundle and the platform layer.
std::string JoinHost(const std::string& dir, const std::string& name);  // "" + n = n
std::optional<std::string> RealPath(const std::string& path);           // links resolved
bool IsDirectory(const std::string& path);                              // links followed

// Path of the bundled directory: "dos" beside the executable in the build
// tree, else where the build installs it (<prefix>/libexec/kolbex by default).
std::string BundledDir();

}  // namespace kolbex::host
