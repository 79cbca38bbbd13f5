/*
 * Turns the deadline and the identity of a replaceable file into and out of the text passed
 * between processes in the environment. Both readers take a value whole or not at all: trailing
 * characters give nothing, as an unset variable does. IdentityText writes the form that
 * CopyOverFromEnvironment parses, so the two must change together.
 */
#include "host/deadline_posix.h"

#include <stdlib.h>
#include <time.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace kolbex {

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::optional<int64_t> DeadlineFromEnvironment() {
  const char* text = getenv(kDeadlineVariable);
  // strtoll would also take leading blanks and a sign, so the first character must be a digit.
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(value);
}

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

std::string IdentityText(const FileIdentity& identity) {
  // Enough for four numbers of up to 20 characters, three colons and the terminator: 84.
  char text[96];
  std::snprintf(text, sizeof text, "%" PRIu64 ":%" PRIu64 ":%" PRId64 ":%" PRId64, identity.device,
                identity.inode, identity.size, identity.mtimeNs);
  return text;
}

std::optional<FileIdentity> CopyOverFromEnvironment() {
  const char* text = getenv(kCopyOverVariable);
  if (text == nullptr) return std::nullopt;
  FileIdentity id;
  int used = 0;
  // %n is not counted among the four, and used stays 0 until all are read.
  if (std::sscanf(text, "%" SCNu64 ":%" SCNu64 ":%" SCNd64 ":%" SCNd64 "%n", &id.device, &id.inode,
                  &id.size, &id.mtimeNs, &used) != 4 ||
      text[used] != '\0') {
    return std::nullopt;
  }
  return id;
}

}  // namespace kolbex
