#include "dosapi/dos_platform_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "dosapi/dos_errors.h"
#include "dosapi/dos_rules.h"
#include "host/deadline_posix.h"
#include "host/scratch_posix.h"
#include "host/staged_file_posix.h"

namespace kolbex::host {

using dos_error::kAccessDenied;
using dos_error::kDeviceIo;
using dos_error::kDiskFull;
using dos_error::kFileNotFound;
using dos_error::kPathNotFound;
using dos_error::kTooManyFiles;

int DosOpenError(int err) {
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

bool ReadOnlyOnHost(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

int DosWriteError(int err) {
  return err == ENOSPC || err == EDQUOT || err == EFBIG ? kDiskFull : kAccessDenied;
}

namespace {

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

class PosixDosFile : public DosFile {
 public:
  PosixDosFile(int fd, OpenMode mode) : fd_(fd), mode_(mode) {}
  ~PosixDosFile() override {
    if (fd_ >= 0) close(fd_);
  }

  int Read(char* buffer, size_t max, size_t& got) override {
    got = 0;
    if (fd_ < 0 || mode_ != OpenMode::Input) return kAccessDenied;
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
  if (fd < 0) return DosOpenError(errno);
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
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return kAccessDenied;
    if (ReadOnlyOnHost(st)) return kAccessDenied;
  }
  fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return DosOpenError(errno);
  return 0;
}

// The new content is staged beside the target until Commit.
class PosixReplacement : public DosReplacement {
 public:
  explicit PosixReplacement(std::unique_ptr<host::StagedFile> staged)
      : staged_(std::move(staged)) {}

  int Write(const char* data, size_t size) override {
    return staged_->Write(data, size) ? 0 : DosWriteError(staged_->error());
  }

  int Commit() override {
    if (!staged_->Close() || !staged_->Place(true)) return DosWriteError(staged_->error());
    return 0;
  }

 private:
  std::unique_ptr<host::StagedFile> staged_;
};
}  // namespace

void HostDosPlatform::Version(int& major, int& minor) {
  major = 5;
  minor = 0;
}

char HostDosPlatform::CurrentDrive() { return map_.CurrentDrive(); }

std::string HostDosPlatform::CurrentDir() { return map_.CurrentDir(); }

DiskSpace HostDosPlatform::FreeSpace(char drive) {
  DiskSpace space{65535, 0, 0};
  auto root = map_.Root(drive);
  struct statvfs vfs;
  if (!root || statvfs(root->c_str(), &vfs) != 0) return space;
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
  if (ReadOnlyOnHost(st)) return kAccessDenied;
  // Opened for writing, as DOS does, but never emptied.
  int fd = open(path->c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return DosOpenError(errno);
  struct timespec times[2];
  times[0].tv_sec = 0;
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
  bool matched = false, refused = false;
  auto matches = [&split](const std::string& dosName) { return FcbMatch(split->pattern, dosName); };
  for (const DosViewEntry& e : ListDosView(split->hostDir, matches)) {
    if (e.isDirectory) continue;
    matched = true;
    if (e.readOnly) {
      refused = true;
      continue;
    }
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
  if (!path || !IsDirectory(ParentOf(*path))) return kPathNotFound;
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
    if (!S_ISREG(st.st_mode) || ReadOnlyOnHost(st)) return kAccessDenied;
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  auto staged = std::make_unique<host::StagedFile>(target, "new");
  if (!staged->ok()) return DosWriteError(staged->error());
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

}  // namespace kolbex::host
