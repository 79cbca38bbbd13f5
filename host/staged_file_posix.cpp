/*
 * Builds a file's new content in a scratch directory beside the target and renames it into place,
 * so readers see the old file or the new one. A StagedFile is filled with Write and CopyFrom, then
 * needs Close before Place; its destructor clears the scratch whichever step was reached. The two
 * WriteFileAtomically functions run that whole sequence and turn a stored errno into a message.
 */
#include "host/staged_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/fs_util_posix.h"
#include "host/scratch_posix.h"

namespace kolbex::host {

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
    // Null offsets make the kernel use and advance both descriptors' own positions, so the loop
    // below can resume after a partial copy without repeating or skipping bytes.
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
  scratch_ = MakeScratchDir(DirName(target), tag);
  if (scratch_.empty()) {
    error_ = errno;
    return;
  }
  staged_ = scratch_ + "/" + BaseName(target);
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
  // Closed even when the sync failed; fd_ then becomes -1, which lets Place run and keeps the
  // destructor from closing twice.
  if (close(fd_) != 0 && ok) ok = Fail();
  fd_ = -1;
  return ok;
}

bool StagedFile::Place(bool syncDirectory) {
  // Refused while the file is still open, so unsynced content can't take the target's name.
  if (staged_.empty() || fd_ >= 0) return false;
  if (rename(staged_.c_str(), target_.c_str()) != 0) return Fail();
  if (syncDirectory) {
    int dirFd = open(DirName(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      fsync(dirFd);
      close(dirFd);
    }
  }
  return true;
}

bool WriteFileAtomically(const std::string& hostPath, std::string_view bytes, std::string& error) {
  return WriteFileAtomicallyWithTail(hostPath, bytes, "", error);
}

bool WriteFileAtomicallyWithTail(const std::string& hostPath, std::string_view head,
                                 const std::string& tailPath, std::string& error) {
  // Stays -1 when there is no tail. Opened before staging, so a missing tail creates no scratch,
  // and the tail may even be hostPath itself: its old content stays readable until the rename.
  int in = -1;
  if (!tailPath.empty()) {
    in = open(tailPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      error = "cannot open " + tailPath + ": " + std::strerror(errno);
      return false;
    }
  }
  StagedFile staged(hostPath, "write");
  if (!staged.ok()) {
    error = "cannot create a temporary file in " + DirName(hostPath) + ": " +
            std::strerror(staged.error());
    if (in >= 0) close(in);
    return false;
  }
  // The tail is copied, never read whole: an archive behind a stub may be
  // far larger than the memory a bundled program should take.
  CopySide side;
  bool ok = staged.Write(head.data(), head.size()) && (in < 0 || staged.CopyFrom(in, side));
  if (in >= 0) close(in);
  // Made 0600; give it the mode an ordinary new file gets.
  mode_t mask = umask(0);
  umask(mask);
  if (ok && fchmod(staged.fd(), 0666 & ~mask) != 0) ok = false;
  ok = ok && staged.Close();
  if (!ok) {
    // A failed fchmod is not recorded in staged, so its error comes from errno.
    error =
        "cannot write " + hostPath + ": " + std::strerror(staged.error() ? staged.error() : errno);
    return false;
  }
  if (!staged.Place(false)) {
    error = "cannot rename into " + hostPath + ": " + std::strerror(staged.error());
    return false;
  }
  return true;
}

}  // namespace kolbex::host
