/*
 * Serves byte ranges of one regular file, whose size is taken once at opening; after a failed open
 * the size stays 0, so a read of one byte or more fails.
 */
#include "formats/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kolbex::bundle {

FileSource::FileSource(const std::string& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    size_ = static_cast<uint64_t>(st.st_size);
  } else if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

FileSource::~FileSource() {
  if (fd_ >= 0) close(fd_);
}

bool FileSource::ReadAt(uint64_t offset, size_t n, std::string& out) const {
  // Written as a subtraction because offset + n could wrap round.
  if (offset > size_ || n > size_ - offset) return false;
  out.resize(n);
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd_, out.data() + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    // 0 means the file has shrunk since it was opened.
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace kolbex::bundle
