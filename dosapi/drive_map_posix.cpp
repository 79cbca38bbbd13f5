#include "dosapi/drive_map_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "dosapi/dos_rules.h"

namespace kolbex::host {

// A listing kept across searches, its names also grouped by their upper
// case so that a lookup needs no scan of a large directory.
struct KeptListing {
  std::vector<std::string> names;
  std::unordered_map<std::string, std::vector<std::string>> byUpper;  // each in byte order

  explicit KeptListing(std::vector<std::string> all) : names(std::move(all)) {
    for (const std::string& n : names) byUpper[UpperAscii(n)].push_back(n);
    for (auto& [upper, group] : byUpper) std::sort(group.begin(), group.end());
  }
  // Exact name first, else the first in byte order of its case group.
  std::optional<std::string> Match(const std::string& name) const {
    auto it = byUpper.find(UpperAscii(name));
    if (it == byUpper.end()) return std::nullopt;
    for (const std::string& candidate : it->second) {
      if (candidate == name) return name;
    }
    return it->second.front();
  }
};

namespace {

std::vector<std::string> SplitHost(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// "/a/./b//../c/" -> "/a/c"; relative paths are taken from base.
std::string LexicalAbsolute(const std::string& path, const std::string& base) {
  std::string full = !path.empty() && path[0] == '/' ? path : base + "/" + path;
  std::vector<std::string> out;
  for (const std::string& part : SplitHost(full)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  std::string result;
  for (const std::string& part : out) result += "/" + part;
  return result.empty() ? "/" : result;
}

// The part of path below root, or nullopt when root is not a prefix of it
// on a component boundary. "" when path is root itself.
std::optional<std::string> Below(const std::string& root, const std::string& path) {
  if (root == "/") return path.size() > 1 ? path.substr(1) : "";
  if (path.compare(0, root.size(), root) != 0) return std::nullopt;
  if (path.size() == root.size()) return "";
  if (path[root.size()] != '/') return std::nullopt;
  return path.substr(root.size() + 1);
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x == y) continue;
    if (!IsAsciiLetter(x) || (x ^ 0x20) != y) return false;
  }
  return true;
}

enum class Probe { Found, Missing, Unknown };

// Anything but "no such entry" (no search permission, say) leaves the
// question to a reading of the directory.
Probe Outcome(int rc) {
  if (rc == 0) return Probe::Found;
  return errno == ENOENT ? Probe::Missing : Probe::Unknown;
}

Probe Lookup(const std::string& path) {
  struct stat st;
  return Outcome(lstat(path.c_str(), &st));
}

Probe LookupAt(int dirFd, const std::string& name) {
  struct stat st;
  return Outcome(fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW));
}

// Reading a directory costs about as much as eight lookups of a name plus
// one for every two or three entries. The entries are guessed: the link
// count of a directory of directories, else one per 32 bytes of its size
// (ext4); a poor guess only costs time, never changes an answer.
uint64_t ReadingCostInLookups(const struct stat& dir) {
  uint64_t entries = dir.st_nlink > 2 ? static_cast<uint64_t>(dir.st_nlink)
                                      : static_cast<uint64_t>(std::max<off_t>(dir.st_size, 0)) / 32;
  return 8 + entries * 2 / 5;
}

struct Probed {
  bool decided = false;
  std::optional<std::string> match;
};

// Tries the spellings of name that differ from it only in the case of
// ASCII letters, in byte order: the first that exists is the one a reading
// of the directory would pick. Undecided when there are more spellings
// than a reading of the directory would cost. `name` is known to be
// missing; `upper` is tried first.
Probed ProbeSpellings(const std::string& hostDir, const std::string& name, const std::string& upper,
                      int namesPerDirectory, bool mayProbe) {
  int dirFd = open(hostDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    // No such directory: nothing in it can match.
    if (errno == ENOENT || errno == ENOTDIR) return {true, std::nullopt};
    return {};
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{dirFd};
  // Upper case sorts first: when it exists it is the match a reading of
  // the directory would find.
  if (upper != name) {
    Probe p = LookupAt(dirFd, upper);
    if (p == Probe::Found) return {true, upper};
    if (p == Probe::Unknown) return {};
  }
  if (!mayProbe) return {};
  std::vector<size_t> letters;
  for (size_t i = 0; i < upper.size(); ++i) {
    if (IsAsciiLetter(upper[i])) letters.push_back(i);
  }
  struct stat dirStat;
  if (fstat(dirFd, &dirStat) != 0) return {};
  uint64_t budget =
      ReadingCostInLookups(dirStat) / static_cast<uint64_t>(std::max(1, namesPerDirectory));
  if (letters.size() >= 32 || (uint64_t{1} << letters.size()) - 1 > budget) return {};
  // Bit k-1-j set: letter j in lower case. Counting up walks the spellings
  // in byte order, since every upper-case letter sorts before its lower case.
  const size_t k = letters.size();
  for (uint64_t mask = 1; mask < (uint64_t{1} << k); ++mask) {  // 0 is `upper`
    std::string spelling = upper;
    for (size_t j = 0; j < k; ++j) {
      if (mask & (uint64_t{1} << (k - 1 - j))) spelling[letters[j]] ^= 0x20;
    }
    if (spelling == name) continue;
    switch (LookupAt(dirFd, spelling)) {
      case Probe::Found:
        return {true, spelling};
      case Probe::Missing:
        break;
      case Probe::Unknown:
        return {};
    }
  }
  return {true, std::nullopt};
}

// Listings kept across searches, only for directories that provably have
// not changed since they were read: the directory's device and inode, its
// mtime, ctime and size are checked with one stat at each use. A directory
// modified less than kSettledSeconds before it was read is never kept,
// since a change within the timestamps' resolution could leave them equal.
constexpr time_t kSettledSeconds = 2;

struct DirIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {};
  struct timespec ctime {};
  off_t size = 0;
  bool operator==(const DirIdentity& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec && size == o.size;
  }
};

DirIdentity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, st.st_size};
}

using Names = std::vector<std::string>;

// Listings that need no stat at each use. A directory is watched with
// inotify once a kept listing of it has been checked, when the watches
// alone can tell every change that matters: it lies on a local file system,
// every directory above it is watched already, so that a rename or a new
// entry anywhere above is seen too, and it is its own real path or one link
// straight to a watched directory (/bin to usr/bin). Mounts are seen
// through /proc/self/mountinfo. One poll at the start of a search tells
// whether anything changed; what did is no longer trusted, with everything
// below it and every link to it.
class Watches {
 public:
  bool enabled = false;
  std::string top = "/";    // where watched paths begin
  uint64_t generation = 1;  // counts every withdrawal of trust

  std::shared_ptr<const KeptListing> Trusted(const std::string& dir) const {
    auto it = byPath_.find(dir);
    return it == byPath_.end() ? nullptr : it->second;
  }

  void Refresh() {
    if (inotify_ < 0) return;
    pollfd p[2] = {{inotify_, POLLIN, 0}, {mounts_, POLLPRI, 0}};
    const int ready = poll(p, 2, 0);
    if (ready == 0) return;
    if (ready < 0 || p[1].revents != 0) return WithdrawAll();
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      ssize_t n = read(inotify_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) return WithdrawAll();
        auto paths = pathsOfWatch_.find(e->wd);
        if (paths == pathsOfWatch_.end()) continue;
        for (const std::string& path : paths->second) Withdraw(path);
        if (e->mask & IN_IGNORED) pathsOfWatch_.erase(paths);
      }
    }
  }

  void Disable() {
    WithdrawAll();
    enabled = false;
  }

  // Called with a listing just checked against the directory's identity.
  void Trust(const std::string& dir, const DirIdentity& id,
             const std::shared_ptr<const KeptListing>& listing) {
    if (!enabled || byPath_.count(dir) > 0) return;
    if (dir != top && byPath_.count(Parent(dir)) == 0) return;  // the path above first
    if (byPath_.size() >= kMaxTrusted) return;
    auto refused = refused_.find(dir);
    if (refused != refused_.end() && refused->second == id) return;
    if (inotify_ < 0 && !Open()) return;
    std::string real;
    auto linked = linked_.find(dir);
    struct stat own;
    if (linked != linked_.end() && linked->second.id == id && lstat(dir.c_str(), &own) == 0 &&
        IdentityOf(own) == linked->second.link) {
      real = linked->second.real;
    } else {
      struct statfs fs;
      std::optional<std::string> resolved = RealPath(dir);
      if (statfs(dir.c_str(), &fs) != 0 || !LocalFileSystem(fs) || !resolved) {
        // Another file system: not asked again while the directory stays
        // as it is.
        if (refused_.size() >= kMaxTrusted) refused_.clear();
        refused_[dir] = id;
        return;
      }
      real = *resolved;
      if (real != dir) {
        DirIdentity link;
        if (!OneWatchedStep(dir, real, link)) {
          if (refused_.size() >= kMaxTrusted) refused_.clear();
          refused_[dir] = id;
          return;
        }
        if (linked_.size() >= kMaxTrusted) linked_.clear();
        linked_[dir] = {id, link, real};
      }
    }
    if (real != dir) {
      // A link on the way (/bin to usr/bin): the listing is its target's,
      // trusted while the target is; a change of the link itself is seen in
      // the watched directory above it.
      auto target = byPath_.find(real);
      if (target == byPath_.end() || target->second != listing) return;
      byPath_[dir] = listing;
      aliases_[dir] = real;
      return;
    }
    const int wd = inotify_add_watch(inotify_, dir.c_str(), kEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) return;
    auto& paths = pathsOfWatch_[wd];
    if (std::find(paths.begin(), paths.end(), dir) == paths.end()) paths.push_back(dir);
    // Unchanged since the check, now that a change can no longer be missed.
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !(IdentityOf(st) == id)) return;
    byPath_[dir] = listing;
  }

 private:
  static constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  static constexpr size_t kMaxTrusted = 256;

  static std::string Parent(const std::string& dir) {
    const size_t slash = dir.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
  }

  // Whether the way from dir to its real path can only change in a watched
  // directory: dir is no link itself (the link above it, a trusted alias,
  // carries it), or it is one link whose text names the real path with no
  // other link, "." or ".." on the way. A link reached through another in
  // a directory nobody searches could be pointed elsewhere unseen.
  static bool OneWatchedStep(const std::string& dir, const std::string& real, DirIdentity& link) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return false;
    link = IdentityOf(st);
    if (!S_ISLNK(st.st_mode)) return true;
    char text[PATH_MAX];
    const ssize_t n = readlink(dir.c_str(), text, sizeof text);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return false;
    std::string way(text, static_cast<size_t>(n));
    if (way[0] != '/') {
      std::optional<std::string> from = RealPath(Parent(dir));
      if (!from) return false;
      way = JoinHost(*from, way);
    }
    std::string normal;
    for (const std::string& part : SplitHost(way)) {
      if (part == "." || part == "..") return false;
      normal += "/" + part;
    }
    return (normal.empty() ? "/" : normal) == real;
  }

  static bool LocalFileSystem(const struct statfs& fs) {
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0xEF53:      // ext2, ext3, ext4
      case 0x58465342:  // xfs
      case 0x9123683E:  // btrfs
      case 0x01021994:  // tmpfs
      case 0x794C7630:  // overlayfs
      case 0xF2F52010:  // f2fs
      case 0x2FC12FC1:  // zfs
        return true;
      default:
        return false;
    }
  }

  bool Open() {
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    mounts_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (inotify_ >= 0 && mounts_ >= 0) return true;
    Close();
    enabled = false;  // without either, nothing can be trusted
    return false;
  }

  void Close() {
    if (inotify_ >= 0) close(inotify_);
    if (mounts_ >= 0) close(mounts_);
    inotify_ = mounts_ = -1;
  }

  void RemoveAtAndBelow(const std::string& dir) {
    const std::string below = dir == "/" ? "/" : dir + "/";
    for (auto it = byPath_.begin(); it != byPath_.end();) {
      if (it->first == dir || it->first.compare(0, below.size(), below) == 0) {
        it = byPath_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Withdraw(const std::string& dir) {
    RemoveAtAndBelow(dir);
    // A link goes with its target, and with what lies below the link.
    for (bool again = true; again;) {
      again = false;
      std::vector<std::string> gone;
      for (auto it = aliases_.begin(); it != aliases_.end();) {
        if (byPath_.count(it->first) == 0 || byPath_.count(it->second) == 0) {
          gone.push_back(it->first);
          it = aliases_.erase(it);
        } else {
          ++it;
        }
      }
      for (const std::string& alias : gone) RemoveAtAndBelow(alias);
      again = !gone.empty();
    }
    ++generation;
  }

  void WithdrawAll() {
    Close();  // every watch goes with the descriptor
    byPath_.clear();
    aliases_.clear();
    pathsOfWatch_.clear();
    ++generation;
  }

  int inotify_ = -1;
  int mounts_ = -1;
  std::unordered_map<std::string, std::shared_ptr<const KeptListing>> byPath_;
  std::unordered_map<int, std::vector<std::string>> pathsOfWatch_;  // a watch per directory
  std::unordered_map<std::string, DirIdentity> refused_;
  struct Linked {
    DirIdentity id;    // of the directory reached
    DirIdentity link;  // of the entry itself, not followed
    std::string real;
  };
  std::unordered_map<std::string, Linked> linked_;
  std::unordered_map<std::string, std::string> aliases_;  // trusted links, to their targets
};

class ListingCache {
 public:
  // The directory's names, from the cache when it is unchanged, else read
  // afresh (and kept when it is settled). Empty when it cannot be read.
  // A kept listing of the directory, when it is still unchanged. Else
  // nullptr, and `worthReading` tells whether a settled directory is asked
  // for again: reading it once then beats probing spellings every time.
  // `trusting`: the caller's search has looked for changes (Refresh), so a
  // watched directory's listing stands without a stat.
  std::shared_ptr<const KeptListing> Kept(const std::string& hostDir, bool& worthReading,
                                          bool trusting = false, bool* trusted = nullptr,
                                          bool* refreshed = nullptr) {
    worthReading = false;
    if (trusted) *trusted = false;
    if (trusting) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Changes are looked for once per search, before its first use of a
      // watched listing.
      if (refreshed && !*refreshed) {
        watches_.Refresh();
        *refreshed = true;
      }
      if (auto listing = watches_.Trusted(hostDir)) {
        if (trusted) *trusted = true;
        return listing;
      }
    }
    struct stat st;
    if (stat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    const DirIdentity id = IdentityOf(st);
    const auto key = std::make_pair(id.dev, id.ino);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = kept_.find(key);
    if (it != kept_.end() && it->second.first == id) {
      if (trusting) watches_.Trust(hostDir, id, it->second.second);
      return it->second.second;
    }
    if (!Settled(id)) return nullptr;
    if (asked_.size() >= kMaxKept) asked_.clear();
    worthReading = !asked_.insert(key).second;
    return nullptr;
  }

  // `complete` tells whether the directory could be read at all.
  std::shared_ptr<const Names> Get(const std::string& hostDir, bool* complete = nullptr) {
    if (complete) *complete = false;
    struct stat before;
    if (stat(hostDir.c_str(), &before) != 0 || !S_ISDIR(before.st_mode)) {
      return std::make_shared<const Names>();
    }
    const DirIdentity id = IdentityOf(before);
    const auto key = std::make_pair(id.dev, id.ino);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = kept_.find(key);
      if (it != kept_.end()) {
        if (it->second.first == id) {
          if (complete) *complete = true;
          return {it->second.second, &it->second.second->names};
        }
        kept_.erase(it);
      }
    }
    auto names = std::make_shared<Names>();
    DIR* dir = opendir(hostDir.c_str());
    if (!dir) return names;
    if (complete) *complete = true;
    {
      while (const dirent* e = readdir(dir)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") names->emplace_back(name);
      }
      closedir(dir);
    }
    struct stat after;
    if (stat(hostDir.c_str(), &after) == 0 && IdentityOf(after) == id && Settled(id)) {
      auto kept = std::make_shared<const KeptListing>(std::move(*names));
      std::lock_guard<std::mutex> lock(mutex_);
      if (kept_.size() >= kMaxKept) kept_.clear();
      kept_[key] = {id, kept};
      return {kept, &kept->names};
    }
    return names;
  }

  void EnableWatches(const std::string& top) {
    std::lock_guard<std::mutex> lock(mutex_);
    watches_.Disable();
    watches_.top = top;
    watches_.enabled = true;
  }
  void DisableWatches() {
    std::lock_guard<std::mutex> lock(mutex_);
    watches_.Disable();
  }
  bool Watched(const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    return watches_.Trusted(dir) != nullptr;
  }
  void Refresh() {
    std::lock_guard<std::mutex> lock(mutex_);
    watches_.Refresh();
  }
  bool Trusts(const std::string& dir, const std::shared_ptr<const KeptListing>& listing) {
    std::lock_guard<std::mutex> lock(mutex_);
    return listing && watches_.Trusted(dir) == listing;
  }
  uint64_t Generation() {
    std::lock_guard<std::mutex> lock(mutex_);
    return watches_.generation;
  }

  static bool Settled(const DirIdentity& id) {
    struct timespec now;
    return clock_gettime(CLOCK_REALTIME, &now) == 0 &&
           std::max(id.mtime.tv_sec, id.ctime.tv_sec) + kSettledSeconds < now.tv_sec;
  }

 private:
  static constexpr size_t kMaxKept = 256;
  std::mutex mutex_;
  Watches watches_;
  std::set<std::pair<dev_t, ino_t>> asked_;  // settled directories probed once
  std::map<std::pair<dev_t, ino_t>, std::pair<DirIdentity, std::shared_ptr<const KeptListing>>>
      kept_;
};

ListingCache& Listings() {
  static ListingCache* cache = new ListingCache;  // never destroyed: used until exit
  return *cache;
}

std::string ToDosRest(const std::string& rest) {
  std::string out = UpperAscii(rest);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string ExecutableDir() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  std::string exe(buf.data(), static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : exe.substr(0, slash);
}

}  // namespace

void EnableDirectoryWatches(const std::string& top) { Listings().EnableWatches(top); }
void DisableDirectoryWatches() { Listings().DisableWatches(); }
bool IsWatched(const std::string& hostDir) { return Listings().Watched(hostDir); }

bool HasKeptListing(const std::string& hostDir) {
  bool worthReading = false;
  return Listings().Kept(hostDir, worthReading) != nullptr;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::optional<std::string> RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  free(real);
  return out;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DriveMap DriveMap::FromEnvironment() {
  std::map<char, std::string> roots;
  roots['C'] = "/";
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name = std::string("KOLBEX_DRIVE_") + letter;
    const char* value = getenv(name.c_str());
    // A relative root would lie wherever the run happens to start, the
    // work directory most likely: such a drive is not mapped.
    if (value && *value == '/') roots[letter] = value;
  }
  std::string cwd = "/";
  std::vector<char> buf(PATH_MAX + 1);
  if (getcwd(buf.data(), buf.size())) cwd = buf.data();
  return DriveMap(std::move(roots), std::move(cwd));
}

DriveMap::DriveMap(std::map<char, std::string> roots, std::string hostCwd) {
  std::vector<char> buf(PATH_MAX + 1);
  std::string base = getcwd(buf.data(), buf.size()) ? buf.data() : "/";
  cwd_ = RealPath(hostCwd).value_or(LexicalAbsolute(hostCwd, base));
  for (auto& [letter, root] : roots) {
    char l = UpperAscii(std::string(1, letter))[0];
    if (l < 'A' || l > 'Z' || root.empty()) continue;
    // Real paths on both sides, so a root reached through a link still
    // contains the working directory that getcwd reports.
    roots_[l] = RealPath(root).value_or(LexicalAbsolute(root, base));
  }
}

std::optional<std::string> DriveMap::Root(char letter) const {
  auto it = roots_.find(UpperAscii(std::string(1, letter))[0]);
  if (it == roots_.end()) return std::nullopt;
  return it->second;
}

char DriveMap::CurrentDrive() const {
  char best = 0;
  size_t bestLength = 0;
  for (const auto& [letter, root] : roots_) {
    if (Below(root, cwd_) && (best == 0 || root.size() > bestLength)) {
      best = letter;
      bestLength = root.size();
    }
  }
  return best;
}

std::string DriveMap::CurrentDir() const {
  char drive = CurrentDrive();
  if (drive == 0) return "";
  return ToDosRest(*Below(roots_.at(drive), cwd_));
}

std::shared_ptr<const KeptListing> SearchListings::Checked(const std::string& hostDir) const {
  auto it = checked_.find(hostDir);
  return it == checked_.end() ? nullptr : it->second;
}

void SearchListings::SetChecked(const std::string& hostDir,
                                std::shared_ptr<const KeptListing> kept) {
  checked_[hostDir] = std::move(kept);
}

const std::vector<std::string>& SearchListings::Names(const std::string& hostDir) {
  auto it = listings_.find(hostDir);
  if (it != listings_.end()) return *it->second;
  auto names = Listings().Get(hostDir);
  listings_[hostDir] = names;
  return *names;
}

std::optional<std::string> DriveMap::Resolve(const std::string& dosPath,
                                             SearchListings* listings) const {
  if (listings) listings->last = {};
  const bool trusting = listings != nullptr;
  if (trusting && !listings->refreshed) {
    Listings().Refresh();
    listings->refreshed = true;
  }
  const uint64_t generation = trusting ? Listings().Generation() : 0;
  if (trusting) {
    auto it = remembered_.find(dosPath);
    if (it != remembered_.end()) {
      const Remembered& r = it->second;
      if (r.generation == generation) {
        listings->last = {r.path, r.missing};
        return r.path;
      }
      remembered_.erase(it);
    }
  }

  std::string rest = dosPath;
  char drive = CurrentDrive();
  if (rest.size() >= 2 && rest[1] == ':') {
    drive = UpperAscii(rest.substr(0, 1))[0];
    rest = rest.substr(2);
  }
  auto root = Root(drive);
  if (drive == 0 || !root) return std::nullopt;

  std::vector<std::string> parts;  // host names below the root
  bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
  if (!absolute && drive == CurrentDrive()) parts = SplitHost(*Below(*root, cwd_));

  std::string dir = *root;
  for (const std::string& part : parts) dir = JoinHost(dir, part);
  // Remembered only when every part was answered by a watched listing.
  bool allTrusted = trusting;
  bool lastMissing = false;
  std::string lastDir;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      allTrusted = false;
    } else {
      bool trusted = false;
      std::optional<std::string> match = MatchHostName(dir, part, listings, &trusted);
      allTrusted = allTrusted && trusted;
      lastMissing = !match;
      lastDir = dir;
      parts.push_back(match.value_or(UpperAscii(part)));
    }
    dir = *root;
    for (const std::string& p : parts) dir = JoinHost(dir, p);
  }
  if (allTrusted && !lastDir.empty()) {
    if (remembered_.size() >= 1024) remembered_.clear();
    remembered_[dosPath] = {generation, dir, lastMissing};
  }
  return dir;
}

std::optional<DriveMap::Split> DriveMap::ResolveParent(const std::string& dosPath,
                                                       SearchListings* listings) const {
  size_t slash = dosPath.find_last_of("\\/");
  size_t cut =
      slash != std::string::npos ? slash + 1 : (dosPath.size() >= 2 && dosPath[1] == ':' ? 2 : 0);
  auto dir = Resolve(dosPath.substr(0, cut), listings);
  if (!dir) return std::nullopt;
  return Split{*dir, dosPath.substr(cut)};
}

std::optional<std::string> DriveMap::DosForm(const std::string& hostPath) const {
  auto formOf = [this](const std::string& path) -> std::optional<std::string> {
    char best = 0;
    std::string bestRest;
    size_t bestLength = 0;
    for (const auto& [letter, root] : roots_) {
      auto rest = Below(root, path);
      if (rest && (best == 0 || root.size() > bestLength)) {
        best = letter;
        bestRest = *rest;
        bestLength = root.size();
      }
    }
    if (best == 0) return std::nullopt;
    return std::string{best, ':', '\\'} + ToDosRest(bestRest);
  };
  if (auto form = formOf(LexicalAbsolute(hostPath, cwd_))) return form;
  if (auto real = RealPath(hostPath)) return formOf(*real);
  return std::nullopt;
}

std::vector<DosViewEntry> ListDosView(const std::string& hostDir,
                                      const std::function<bool(const std::string&)>& wanted) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(hostDir.c_str())) {
    while (const dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      // Host names are outside input: only what DOS itself could name is
      // visible, so nothing found here carries shell syntax or blanks.
      if (IsValidDosName(name)) names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());  // byte order: the first of a case group wins

  std::map<std::string, DosViewEntry> view;  // by DOS name, so sorted
  std::map<std::string, bool> taken;
  for (const std::string& name : names) {
    std::string dosName = UpperAscii(name);
    if (taken[dosName]) continue;
    taken[dosName] = true;
    if (wanted && !wanted(dosName)) continue;
    struct stat st;
    if (stat(JoinHost(hostDir, name).c_str(), &st) != 0) continue;  // broken link
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    DosViewEntry entry;
    entry.dosName = dosName;
    entry.hostName = name;
    entry.isDirectory = S_ISDIR(st.st_mode);
    entry.readOnly = (st.st_mode & S_IWUSR) == 0;
    entry.size = static_cast<uint64_t>(st.st_size);
    entry.mtime = st.st_mtime;
    view[dosName] = entry;
  }
  std::vector<DosViewEntry> out;
  out.reserve(view.size());
  for (auto& [dosName, entry] : view) out.push_back(std::move(entry));
  return out;
}

std::optional<std::string> MatchHostName(const std::string& hostDir, const std::string& name,
                                         SearchListings* listings, bool* trusted) {
  if (trusted) *trusted = false;
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // A listing known unchanged answers at once, cheaper than any lookup.
  auto bestIn = [&name](const Names& names) {
    std::optional<std::string> best;
    for (const std::string& candidate : names) {
      if (candidate == name) return std::optional<std::string>(name);
      if (SameIgnoringCase(candidate, name) && (!best || candidate < *best)) best = candidate;
    }
    return best;
  };
  bool worthReading = false;
  std::shared_ptr<const KeptListing> kept = listings ? listings->Checked(hostDir) : nullptr;
  if (!kept) {
    kept = Listings().Kept(hostDir, worthReading, listings != nullptr, trusted,
                           listings ? &listings->refreshed : nullptr);
    if (kept && listings) listings->SetChecked(hostDir, kept);
  } else if (trusted) {
    *trusted = Listings().Trusts(hostDir, kept);
  }
  if (kept) {
    std::optional<std::string> match = kept->Match(name);
    if (!match && listings) listings->SetMissing(JoinHost(hostDir, UpperAscii(name)));
    return match;
  }
  // A settled directory asked for again is read once, also when the name
  // exists as given: from then on its listing answers without a lookup.
  if (worthReading) {
    bool complete = false;
    auto names = Listings().Get(hostDir, &complete);
    if (complete) return bestIn(*names);
  }
  if (Lookup(JoinHost(hostDir, name)) == Probe::Found) return name;
  const std::string upper = UpperAscii(name);
  const bool listed = listings && listings->Has(hostDir);
  Probed probed =
      ProbeSpellings(hostDir, name, upper, listings ? listings->namesPerDirectory : 1, !listed);
  if (probed.decided) return probed.match;
  SearchListings own;
  std::optional<std::string> best;
  for (const std::string& candidate : (listings ? *listings : own).Names(hostDir)) {
    if (SameIgnoringCase(candidate, name) && (!best || candidate < *best)) best = candidate;
  }
  return best;
}

std::string BundledDir() {
  std::string exeDir = ExecutableDir();
  std::string beside = JoinHost(exeDir, "dos");
  if (IsDirectory(beside)) return beside;
  // A bundled program itself runs from inside the bundled directory.
  struct stat st;
  if (stat(JoinHost(exeDir, "COMMAND.COM").c_str(), &st) == 0) return exeDir;
  // Installed: the build knows where the bundled directory goes.
  return LexicalAbsolute(KOLBEX_BUNDLED_FROM_BIN, exeDir);
}

}  // namespace kolbex::host
