#include "host/drive_map_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

#include "host/dos_names.h"

namespace kolbex::host {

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

const std::vector<std::string>& SearchListings::Names(const std::string& hostDir) {
  auto it = listings_.find(hostDir);
  if (it != listings_.end()) return it->second;
  std::vector<std::string>& names = listings_[hostDir];
  if (DIR* dir = opendir(hostDir.c_str())) {
    while (const dirent* e = readdir(dir)) {
      std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(dir);
  }
  return names;
}

std::optional<std::string> DriveMap::Resolve(const std::string& dosPath,
                                             SearchListings* listings) const {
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
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(MatchHostName(dir, part, listings).value_or(UpperAscii(part)));
    }
    dir = *root;
    for (const std::string& p : parts) dir = JoinHost(dir, p);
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
                                         SearchListings* listings) {
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return std::nullopt;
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

char MapBundledDrive(const std::string& bundledDir) {
  DriveMap drives = DriveMap::FromEnvironment();
  if (auto form = drives.DosForm(bundledDir)) return (*form)[0];
  for (char letter = 'Z'; letter >= 'D'; --letter) {
    if (drives.Root(letter)) continue;
    const std::string root = RealPath(bundledDir).value_or(bundledDir);
    if (setenv((std::string("KOLBEX_DRIVE_") + letter).c_str(), root.c_str(), 1) != 0) return 0;
    return letter;
  }
  return 0;
}

}  // namespace kolbex::host
