#include "dosapi/dos_platform_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "dosapi/dos_rules.h"
#include "host/deadline_posix.h"
#include "host/scratch_posix.h"
#include "host/staged_file_posix.h"

namespace kolbex::host {

namespace {

constexpr int kDiskFull = 61;
constexpr int kFileNotFound = 53;
constexpr int kTooManyFiles = 67;
constexpr int kAccessDenied = 75;
constexpr int kPathNotFound = 76;
constexpr int kDeviceIo = 57;

// The text before the last slash: "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int OpenErrno(int err) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    default:
      return kAccessDenied;
  }
}

// The DOS read-only attribute is the owner-write bit, checked by hand:
// root would bypass the permission and DOS refuses even its superuser.
bool OwnerWriteClear(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// Owns the descriptor. fd_ is -1 once closed, which makes later reads and writes fail with 75 and
// keeps the destructor from closing twice.
class PosixDosFile : public DosFile {
 public:
  PosixDosFile(int fd, OpenMode mode) : fd_(fd), mode_(mode) {}
  ~PosixDosFile() override {
    if (fd_ >= 0) close(fd_);
  }

  int Read(char* buffer, size_t max, size_t& got) override {
    got = 0;
    if (fd_ < 0 || mode_ != OpenMode::Input) return kAccessDenied;
    // Only an interrupted call is repeated. A short read is passed on as it is, since got = 0
    // alone means the end of the file.
    while (true) {
      ssize_t n = read(fd_, buffer, max);
      if (n >= 0) {
        got = static_cast<size_t>(n);
        return 0;
      }
      if (errno != EINTR) return kDeviceIo;
    }
  }

  int Write(const char* data, size_t size) override {
    if (fd_ < 0 || mode_ != OpenMode::Output) return kAccessDenied;
    // write may take only part of the data, so the loop advances until nothing is left.
    while (size > 0) {
      ssize_t n = write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == ENOSPC || errno == EDQUOT ? kDiskFull : kAccessDenied;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return 0;
  }

  int64_t Length() override {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
  }

  int Close() override {
    if (fd_ < 0) return 0;
    int rc = close(fd_);
    int err = errno;
    // Forgotten even when close failed, because the number may already belong to another file by
    // the time of a second close.
    fd_ = -1;
    if (rc == 0) return 0;
    return err == ENOSPC || err == EDQUOT ? kDiskFull : kAccessDenied;
  }

 private:
  int fd_;
  OpenMode mode_;
};

int OpenInput(const std::string& path, int& fd) {
  // Non-blocking, so that a FIFO placed in a file area cannot hang the run.
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return OpenErrno(errno);
  // The check is made on the open descriptor, not on the path, so the file examined is the one
  // that will be read.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    fd = -1;
    return kFileNotFound;  // a directory or a device is no file to DOS
  }
  fcntl(fd, F_SETFL, 0);  // blocking again; no other status flag was set
  return 0;
}

int OpenOutput(const std::string& path, int& fd) {
  fd = -1;
  struct stat st;
  // This has to come before the open, whose O_TRUNC would already have emptied the file. A name
  // that does not exist passes and is created.
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return kAccessDenied;
    if (OwnerWriteClear(st)) return kAccessDenied;
  }
  fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return OpenErrno(errno);
  return 0;
}

int WriteErrno(int err) {
  // EFBIG, a file grown past its size limit, is reported as a full disk too.
  return err == ENOSPC || err == EDQUOT || err == EFBIG ? kDiskFull : kAccessDenied;
}

// The new content is staged beside the target until Commit.
class PosixReplacement : public DosReplacement {
 public:
  explicit PosixReplacement(std::unique_ptr<host::StagedFile> staged)
      : staged_(std::move(staged)) {}

  int Write(const char* data, size_t size) override {
    return staged_->Write(data, size) ? 0 : WriteErrno(staged_->error());
  }

  int Commit() override {
    if (!staged_->Close() || !staged_->Place(true)) return WriteErrno(staged_->error());
    return 0;
  }

 private:
  std::unique_ptr<host::StagedFile> staged_;
};
// A byte copy with the source's mode, for file systems without hard links.
int CopyFileTo(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return OpenErrno(errno);
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return kFileNotFound;
  }
  // O_EXCL makes an existing name an error instead of overwriting it.
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    int err = errno;
    close(in);
    return WriteErrno(err);
  }
  int error = 0;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = kDeviceIo;
      break;
    }
    if (n == 0) break;
    // Handles partial writes: if 65536 bytes were read and 40000 taken, the next write starts at
    // offset 40000 with 25536 left.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        error = WriteErrno(errno);
        break;
      }
      done += w;
    }
    // The break above leaves only the inner loop; this one ends the copy.
    if (error != 0) break;
  }
  close(in);
  if (close(out) != 0 && error == 0) error = WriteErrno(errno);
  // An incomplete copy is removed so that it cannot be taken for the whole file.
  if (error != 0) unlink(to.c_str());
  return error;
}

// A hard link needs no second copy of the data. A full disk is reported at once, since copying
// would need even more room; any other refusal leads to the copy.
int LinkOrCopy(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) == 0) return 0;
  if (errno == ENOSPC || errno == EDQUOT) return kDiskFull;
  return CopyFileTo(from, to);
}

}  // namespace

void HostDosPlatform::Version(int& major, int& minor) {
  major = 5;
  minor = 0;
}

char HostDosPlatform::CurrentDrive() { return map_.CurrentDrive(); }

std::string HostDosPlatform::CurrentDir() { return map_.CurrentDir(); }

DiskSpace HostDosPlatform::FreeSpace(char drive) {
  // These values stand for a drive that does not exist, and are also returned when statvfs fails.
  DiskSpace space{65535, 0, 0};
  auto root = map_.Root(drive);
  struct statvfs vfs;
  if (!root || statvfs(root->c_str(), &vfs) != 0) return space;
  // A 4096-byte block becomes 8 sectors of 512, so 1000 free blocks give 1000 clusters. A block
  // below 512 counts as one sector and the cluster count shrinks to match: 1000 blocks of 256
  // bytes give 500. f_bavail leaves out blocks reserved for the superuser.
  uint64_t blockSize = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  space.bytesPerSector = 512;
  space.sectorsPerCluster = static_cast<uint32_t>(blockSize / 512 ? blockSize / 512 : 1);
  space.freeClusters =
      static_cast<uint64_t>(vfs.f_bavail) * blockSize / (uint64_t{space.sectorsPerCluster} * 512);
  return space;
}

int HostDosPlatform::Find(const std::string& pattern, std::vector<DirEntry>& found) {
  found.clear();
  SearchListings listings;
  auto split = map_.ResolveParent(pattern, &listings);
  // Find answers with 3 and 2, where the other calls use 76 and 53 for a missing directory or
  // file.
  if (!split || !IsDirectory(split->hostDir)) return 3;
  auto matches = [&split](const std::string& dosName) { return FcbMatch(split->pattern, dosName); };
  for (const DosViewEntry& e : ListDosView(split->hostDir, matches)) {
    if (e.isDirectory) continue;
    DirEntry d;
    d.name = e.dosName;
    d.attr = e.readOnly ? 0x01 : 0;
    UnixToDosWords(e.mtime, d.date, d.time);
    d.size = e.size;
    found.push_back(d);
  }
  return found.empty() ? 2 : 0;
}

int HostDosPlatform::Open(const std::string& name, OpenMode mode, std::unique_ptr<DosFile>& file) {
  file.reset();
  SearchListings listings;
  auto path = map_.Resolve(name, &listings);
  if (!path || !IsDirectory(ParentOf(*path))) return kPathNotFound;
  int fd = -1;
  int error = mode == OpenMode::Input ? OpenInput(*path, fd) : OpenOutput(*path, fd);
  if (error != 0) return error;
  file = std::make_unique<PosixDosFile>(fd, mode);
  return 0;
}

int HostDosPlatform::SetStamp(const std::string& name, uint16_t date, uint16_t time) {
  SearchListings listings;
  auto path = map_.Resolve(name, &listings);
  if (!path) return kPathNotFound;
  struct stat st;
  if (stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kFileNotFound;
  if (OwnerWriteClear(st)) return kAccessDenied;
  // Opened for writing, as DOS does, but never emptied.
  int fd = open(path->c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return OpenErrno(errno);
  struct timespec times[2];
  times[0].tv_sec = 0;
  // The access time is left as it is; only the modification time is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(DosWordsToUnix(date, time));
  times[1].tv_nsec = 0;
  futimens(fd, times);  // the result is not examined, as on DOS
  close(fd);
  return 0;
}

int HostDosPlatform::Delete(const std::string& pattern) {
  SearchListings listings;
  auto split = map_.ResolveParent(pattern, &listings);
  if (!split || !IsDirectory(split->hostDir)) return kPathNotFound;
  // Kept apart so that the loop goes on past a refusal: with three matches, one of them read-only,
  // two are deleted and the result is 75.
  bool matched = false, refused = false;
  auto matches = [&split](const std::string& dosName) { return FcbMatch(split->pattern, dosName); };
  for (const DosViewEntry& e : ListDosView(split->hostDir, matches)) {
    if (e.isDirectory) continue;
    matched = true;
    if (e.readOnly) {
      refused = true;
      continue;
    }
    // A file that vanished since the listing counts as deleted.
    if (unlink(JoinHost(split->hostDir, e.hostName).c_str()) != 0 && errno != ENOENT) {
      refused = true;
    }
  }
  if (!matched) return kFileNotFound;
  return refused ? kAccessDenied : 0;
}

int HostDosPlatform::Identify(const std::string& name, FileIdentity& identity) {
  SearchListings listings;
  auto path = map_.Resolve(name, &listings);
  if (!path) return kPathNotFound;
  struct stat st;
  if (stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kFileNotFound;
  identity = IdentityOf(st);
  return 0;
}

int HostDosPlatform::Replace(const std::string& name,
                             std::unique_ptr<DosReplacement>& replacement) {
  replacement.reset();
  auto path = map_.Resolve(name);
  if (!path || !IsDirectory(ParentOf(*path))) return kPathNotFound;
  std::string target = *path;
  struct stat st;
  bool exists = lstat(target.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // A listing kept elsewhere through a link: the file it names is the one
    // to replace, so the link stays.
    char real[PATH_MAX];
    if (realpath(target.c_str(), real) == nullptr) return kAccessDenied;
    target = real;
    exists = stat(target.c_str(), &st) == 0;
  }
  mode_t mode = 0644;
  if (exists) {
    if (!S_ISREG(st.st_mode) || OwnerWriteClear(st)) return kAccessDenied;
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  auto staged = std::make_unique<host::StagedFile>(target, "new");
  if (!staged->ok()) return WriteErrno(staged->error());
  // The new file keeps the old one's access rights and, where we may, its owner.
  const int fd = staged->fd();
  bool ok = fchmod(fd, mode) == 0;
  if (ok && exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && geteuid() == 0) ok = false;
  }
  if (!ok) return kAccessDenied;
  replacement = std::make_unique<PosixReplacement>(std::move(staged));
  return 0;
}

int HostDosPlatform::RemoveStaleScratch(const std::string& dir, int& removed) {
  removed = 0;
  auto path = map_.Resolve(dir);
  if (!path || !IsDirectory(*path)) return kPathNotFound;
  removed = RemoveStaleScratchIn(*path);
  return 0;
}

}  // namespace kolbex::host

namespace kolbex::host {

namespace {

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
    if (!force && lstat(path.c_str(), &st) == 0 && OwnerWriteClear(st)) {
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
      if (mkdir(dst.c_str(), 0755) != 0 && errno != EEXIST) error = WriteErrno(errno);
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

int HostDosPlatform::KeepWorkFiles() {
  DropWorkFiles();
  auto split = map_.ResolveParent("*.*");
  if (!split || !IsDirectory(split->hostDir)) return kPathNotFound;
  const std::string keep = MakeScratchDir(split->hostDir, "keep");
  if (keep.empty()) return WriteErrno(errno);
  keepDir_ = keep;
  keepFrom_ = split->hostDir;
  const int error = LinkTree(keepFrom_, keepDir_, true);
  if (error != 0) DropWorkFiles();
  return error;
}

int HostDosPlatform::RestoreWorkFiles() {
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

int HostDosPlatform::MarkWorkDirectory() {
  auto split = map_.ResolveParent("*.*");
  if (!split || !IsDirectory(split->hostDir)) return kPathNotFound;
  markedDir_ = split->hostDir;
  const std::vector<std::string> names = AllNames(markedDir_);
  marked_ = std::set<std::string>(names.begin(), names.end());
  return 0;
}

int HostDosPlatform::ClearWorkDirectory() {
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

void HostDosPlatform::DropWorkFiles() {
  if (keepDir_.empty()) return;
  RemoveScratchTree(keepDir_);
  keepDir_.clear();
  keepFrom_.clear();
}

int HostDosPlatform::ClearWorkFiles() {
  auto split = map_.ResolveParent("*.*");
  if (!split || !IsDirectory(split->hostDir)) return kPathNotFound;
  bool matched = false;
  const bool cleared = ClearTree(split->hostDir, false, matched);
  if (!matched) return kFileNotFound;
  return cleared ? 0 : kAccessDenied;
}

bool HostDosPlatform::FilesBelow() {
  auto split = map_.ResolveParent("*.*");
  if (!split || !IsDirectory(split->hostDir)) return false;
  bool found = false;
  WalkWorkTree(split->hostDir, "", [&found](const std::string& rel, bool isDir) {
    found = found || (!isDir && rel.find('/') != std::string::npos);
  });
  return found;
}

}  // namespace kolbex::host

namespace kolbex::host {

HostDosPlatform::~HostDosPlatform() {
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

int HostDosPlatform::LockDirectory(const std::string& dir, long& holder) {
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
    return 70;
  }
  locks_.push_back(fd);
  return 0;
}

std::string HostDosPlatform::UnmappedDriveNote(char drive) {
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

}  // namespace kolbex::host
