#include "output/run_log_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output/terminal_posix.h"

namespace kolbex {

namespace {

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string RecordUtf8(const std::string& json) {
  std::string out;
  for (char c : json) {
    if (static_cast<unsigned char>(c) < 128) {
      out += c;
    } else {
      out += GlyphUtf8(c);
    }
  }
  return out;
}

HostRunLog::~HostRunLog() {
  if (fd_ >= 0) close(fd_);
}

void HostRunLog::Problem(const std::string& line) {
  WriteAll(2, "kolbex: " + RecordUtf8(line) + "\n");
}

void HostRunLog::Record(const std::string& json) {
  if (path_.empty() || failed_) return;
  if (fd_ < 0) {
    fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      failed_ = true;
      Problem("KOLBEX_LOG: " + path_ + " cannot be opened: " + std::strerror(errno));
      return;
    }
  }
  // One write per record: with O_APPEND, the records of runs that share a
  // log file never interleave.
  const std::string line = RecordUtf8(json) + "\n";
  if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    failed_ = true;
    Problem("KOLBEX_LOG: " + path_ + " could not be written: " + std::strerror(errno));
  }
}

}  // namespace kolbex
