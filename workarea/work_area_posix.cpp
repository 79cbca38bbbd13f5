#include "workarea/work_area_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "dosapi/dos_errors.h"
#include "dosapi/dos_platform_posix.h"
#include "dosapi/dos_rules.h"
#include "host/scratch_posix.h"
#include "host/staged_file_posix.h"

namespace kolbex::host {

using dos_error::kAccessDenied;
using dos_error::kDeviceIo;
using dos_error::kDiskFull;
using dos_error::kFileNotFound;
using dos_error::kPathNotFound;

namespace {

// A byte copy with the source's mode, for file systems without hard links.
int CopyFileTo(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return DosOpenError(errno);
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return kFileNotFound;
  }
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    int err = errno;
    close(in);
    return DosWriteError(err);
  }
  int error = 0;
  CopySide side;
  if (!CopyAll(in, out, side)) {
    const bool read = side == CopySide::Read || (side == CopySide::Either && errno == EIO);
    error = read ? kDeviceIo : DosWriteError(errno);
  }
  close(in);
  if (close(out) != 0 && error == 0) error = DosWriteError(errno);
  if (error != 0) unlink(to.c_str());
  return error;
}

int LinkOrCopy(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) == 0) return 0;
  if (errno == ENOSPC || errno == EDQUOT) return kDiskFull;
  return CopyFileTo(from, to);
}

// A directory of its own, not one reached through a link: nothing outside
// the work directory is ever walked into.
bool RealDirectory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The 8.3 view of dir and the directories below it, links never followed:
// each regular file by its path relative to dir, directories first.
void WalkWorkTree(const std::string& dir, const std::string& rel,
                  const std::function<void(const std::string&, bool)>& visit) {
  for (const DosViewEntry& e : ListDosView(dir)) {
    const std::string path = JoinHost(dir, e.hostName);
    const std::string relPath = rel.empty() ? e.hostName : rel + "/" + e.hostName;
    if (!e.isDirectory) {
      visit(relPath, false);
    } else if (RealDirectory(path)) {
      visit(relPath, true);
      WalkWorkTree(path, relPath, visit);
    }
  }
}

// Removes the work files of dir (read-only ones only when force), then the
// directories below that are left empty. matched: a file was there.
bool ClearTree(const std::string& dir, bool force, bool& matched) {
  bool refused = false;
  std::vector<std::string> dirs;
  WalkWorkTree(dir, "", [&](const std::string& rel, bool isDir) {
    if (isDir) {
      dirs.push_back(rel);
      return;
    }
    matched = true;
    const std::string path = JoinHost(dir, rel);
    struct stat st;
    if (!force && lstat(path.c_str(), &st) == 0 && ReadOnlyOnHost(st)) {
      refused = true;
    } else if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      refused = true;
    }
  });
  // Deepest first; one that still holds something stays.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) rmdir(JoinHost(dir, *it).c_str());
  for (const char* hidden : {kCommentFile, kMemberCommentsFile}) {
    unlink(JoinHost(dir, hidden).c_str());
  }
  return !refused;
}

// The tree of from (the 8.3 view and the comment files) linked into to.
int LinkTree(const std::string& from, const std::string& to, bool viewOnly) {
  int error = 0;
  auto copyOne = [&](const std::string& rel, bool isDir) {
    if (error != 0) return;
    const std::string dst = JoinHost(to, rel);
    if (isDir) {
      if (mkdir(dst.c_str(), 0755) != 0 && errno != EEXIST) error = DosWriteError(errno);
    } else {
      unlink(dst.c_str());  // a name the view hid (another case) must not block it
      error = LinkOrCopy(JoinHost(from, rel), dst);
    }
  };
  if (viewOnly) {
    WalkWorkTree(from, "", copyOne);
  } else {
    // The kept copy: everything in it but its owner marker.
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
      const std::string dir = rel.empty() ? from : JoinHost(from, rel);
      DIR* d = opendir(dir.c_str());
      if (d == nullptr) return;
      std::vector<std::string> names;
      while (struct dirent* e = readdir(d)) names.emplace_back(e->d_name);
      closedir(d);
      for (const std::string& n : names) {
        if (n == "." || n == ".." || (rel.empty() && n == kOwnerMarker)) continue;
        const std::string relPath = rel.empty() ? n : rel + "/" + n;
        const bool isDir = RealDirectory(JoinHost(from, relPath));
        copyOne(relPath, isDir);
        if (isDir) walk(relPath);
      }
    };
    walk("");
    return error;
  }
  for (const char* hidden : {kCommentFile, kMemberCommentsFile}) {
    struct stat st;
    const std::string path = JoinHost(from, hidden);
    if (error == 0 && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) copyOne(hidden, false);
  }
  return error;
}

}  // namespace

int HostWorkArea::KeepWorkFiles() {
  DropWorkFiles();
  auto split = map_.ResolveParent("*.*");
  if (!split || !IsDirectory(split->hostDir)) return kPathNotFound;
  const std::string keep = MakeScratchDir(split->hostDir, "keep");
  if (keep.empty()) return DosWriteError(errno);
  keepDir_ = keep;
  keepFrom_ = split->hostDir;
  const int error = LinkTree(keepFrom_, keepDir_, true);
  if (error != 0) DropWorkFiles();
  return error;
}

int HostWorkArea::RestoreWorkFiles() {
  if (keepDir_.empty()) return kFileNotFound;
  // What the last packer left goes, read-only or not: the work directory
  // is the run's own.
  bool matched = false;
  if (!ClearTree(keepFrom_, true, matched)) return kAccessDenied;
  return LinkTree(keepDir_, keepFrom_, false);
}

namespace {

// Every name in a host directory but "." and "..".
std::vector<std::string> AllNames(const std::string& hostDir) {
  std::vector<std::string> names;
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(dir);
  return names;
}

}  // namespace

int HostWorkArea::MarkWorkDirectory() {
  auto split = map_.ResolveParent("*.*");
  if (!split || !IsDirectory(split->hostDir)) return kPathNotFound;
  markedDir_ = split->hostDir;
  const std::vector<std::string> names = AllNames(markedDir_);
  marked_ = std::set<std::string>(names.begin(), names.end());
  return 0;
}

int HostWorkArea::ClearWorkDirectory() {
  if (markedDir_.empty()) return kPathNotFound;
  DropWorkFiles();
  int error = 0;
  for (const std::string& name : AllNames(markedDir_)) {
    if (marked_.count(name) > 0) continue;
    const std::string path = JoinHost(markedDir_, name);
    // A live program's scratch is not ours to take; a dead one's is.
    if (name.rfind(kScratchPrefix, 0) == 0 && !IsStaleScratch(path)) continue;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    const bool gone = S_ISDIR(st.st_mode) ? RemoveScratchTree(path)
                                          : unlink(path.c_str()) == 0 || errno == ENOENT;
    if (!gone) error = kAccessDenied;
  }
  return error;
}

void HostWorkArea::DropWorkFiles() {
  if (keepDir_.empty()) return;
  RemoveScratchTree(keepDir_);
  keepDir_.clear();
  keepFrom_.clear();
}

int HostWorkArea::ClearWorkFiles() {
  auto split = map_.ResolveParent("*.*");
  if (!split || !IsDirectory(split->hostDir)) return kPathNotFound;
  bool matched = false;
  const bool cleared = ClearTree(split->hostDir, false, matched);
  if (!matched) return kFileNotFound;
  return cleared ? 0 : kAccessDenied;
}

bool HostWorkArea::FilesBelow() {
  auto split = map_.ResolveParent("*.*");
  if (!split || !IsDirectory(split->hostDir)) return false;
  bool found = false;
  WalkWorkTree(split->hostDir, "", [&found](const std::string& rel, bool isDir) {
    found = found || (!isDir && rel.find('/') != std::string::npos);
  });
  return found;
}

HostWorkArea::~HostWorkArea() {
  DropWorkFiles();
  for (int fd : locks_) close(fd);
}

namespace {

// The process holding a flock on the file (device and inode), from
// /proc/locks: "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF", the
// device's major and minor in hex. 0 when no entry says.
long FlockHolder(dev_t device, ino_t inode) {
  FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  char line[256];
  long byDevice = 0, byInode = 0;
  int inodeOnly = 0;
  while (std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16], mode[16], access[16];
    long pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long ino = 0;
    if (std::strstr(line, "->") != nullptr) continue;  // a waiter, not the holder
    const char* body = std::strchr(line, ':');
    if (body == nullptr ||
        std::sscanf(body + 1, "%15s %15s %15s %ld %x:%x:%lu", kind, mode, access, &pid, &major,
                    &minor, &ino) != 7 ||
        std::strcmp(kind, "FLOCK") != 0 || ino != inode) {
      continue;
    }
    if (major == major(device) && minor == minor(device)) byDevice = pid;
    byInode = pid;
    ++inodeOnly;
  }
  std::fclose(locks);
  // A stacked file system may show another device number: the inode alone
  // then, when it is unambiguous.
  return byDevice != 0 ? byDevice : (inodeOnly == 1 ? byInode : 0);
}

}  // namespace

int HostWorkArea::LockDirectory(const std::string& dir, long& holder) {
  holder = 0;
  auto path = map_.Resolve(dir);
  if (!path || !IsDirectory(*path)) return kPathNotFound;
  const int fd = open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that may be searched but not read cannot be locked; the
  // scan then says what it finds there.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? kPathNotFound : 0;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return kPathNotFound;
  }
  // A directory this run holds already (two DOS paths for one directory)
  // is held once: a second flock of our own would refuse ourselves.
  for (int held : locks_) {
    struct stat other;
    if (fstat(held, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino) {
      close(fd);
      return 0;
    }
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error != EWOULDBLOCK) return 0;  // no locks on this file system: nothing to hold
    holder = FlockHolder(st.st_dev, st.st_ino);
    return dos_error::kPermissionDenied;
  }
  locks_.push_back(fd);
  return 0;
}

std::string HostWorkArea::UnmappedDriveNote(char drive) {
  const std::string wanted = std::string("KOLBEX_DRIVE_") + static_cast<char>(std::toupper(drive));
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (UpperAscii(name) != wanted) continue;
    if (name != wanted) return name + " is set, but the name must be " + wanted;
    if (value.empty()) return wanted + " is empty";
    if (value[0] != '/') return wanted + "=" + value + " is not an absolute path";
    if (!IsDirectory(value)) return wanted + "=" + value + " is no directory";
  }
  return std::string();
}

int HostWorkArea::RemoveStaleScratch(const std::string& dir, int& removed) {
  removed = 0;
  auto path = map_.Resolve(dir);
  if (!path || !IsDirectory(*path)) return kPathNotFound;
  removed = RemoveStaleScratchIn(*path);
  return 0;
}

}  // namespace kolbex::host
