#include "host/staged_file_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/scratch_posix.h"

namespace kolbex::host {

namespace {

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CopyAll(int in, int out, CopySide& failed) {
  failed = CopySide::Either;
  for (;;) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return false;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = CopySide::Read;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
      failed = CopySide::Write;
      return false;
    }
  }
}

StagedFile::StagedFile(const std::string& target, const std::string& tag) : target_(target) {
  scratch_ = MakeScratchDir(ParentOf(target), tag);
  if (scratch_.empty()) {
    error_ = errno;
    return;
  }
  staged_ = scratch_ + "/" + target.substr(target.rfind('/') + 1);
  fd_ = open(staged_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) error_ = errno;
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) close(fd_);
  if (!scratch_.empty()) RemoveScratchTree(scratch_);
}

bool StagedFile::Fail() {
  error_ = errno;
  return false;
}

bool StagedFile::Write(const char* data, size_t size) {
  if (fd_ < 0) return false;
  return WriteAll(fd_, data, size) || Fail();
}

bool StagedFile::CopyFrom(int in, CopySide& failed) {
  failed = CopySide::Either;
  if (fd_ < 0) return false;
  return CopyAll(in, fd_, failed) || Fail();
}

bool StagedFile::Close() {
  if (fd_ < 0) return false;
  // The sync's error, when both fail: it is the one that tells why.
  bool ok = fsync(fd_) == 0 || Fail();
  if (close(fd_) != 0 && ok) ok = Fail();
  fd_ = -1;
  return ok;
}

bool StagedFile::Place(bool syncDirectory) {
  if (staged_.empty() || fd_ >= 0) return false;
  if (rename(staged_.c_str(), target_.c_str()) != 0) return Fail();
  if (syncDirectory) {
    int dirFd = open(ParentOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      fsync(dirFd);
      close(dirFd);
    }
  }
  return true;
}

}  // namespace kolbex::host
