#include "host/scratch_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/child_wait_posix.h"

namespace kolbex {

namespace {

std::string BaseNameOf(const std::string& path) {
  size_t cut = path.find_last_not_of('/');
  if (cut == std::string::npos) return "";
  size_t start = path.rfind('/', cut);
  return path.substr(start == std::string::npos ? 0 : start + 1,
                     cut - (start == std::string::npos ? 0 : start + 1) + 1);
}

bool HoldsOnlyTheMarker(const std::string& hostDir) {
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) return false;
  bool only = true;
  while (dirent* e = readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != ".." && n != kOwnerMarker) only = false;
  }
  closedir(dir);
  return only;
}

// Depth is bounded so that a hostile tree cannot exhaust the stack.
constexpr int kMaxRemoveDepth = 100;

bool RemoveAt(int parentFd, const char* name, int depth) {
  struct stat st;
  if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlinkat(parentFd, name, 0) == 0;
  if (depth > kMaxRemoveDepth) return false;
  // A tool may have left a directory without access rights. Not fatal by
  // itself: the openat below tells whether the directory can be emptied.
  if (fchmodat(parentFd, name, 0700, 0) != 0) {
  }
  int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  // The owner marker goes last: a removal cut short by a kill must still
  // leave a directory that the next run recognises.
  std::stable_partition(names.begin(), names.end(),
                        [](const std::string& n) { return n != kOwnerMarker; });
  for (const std::string& n : names) RemoveAt(dirfd(dir), n.c_str(), depth + 1);
  closedir(dir);
  return unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

}  // namespace

bool RemoveScratchTree(const std::string& hostDir) {
  return RemoveAt(AT_FDCWD, hostDir.c_str(), 0);
}

int RemoveStaleScratchIn(const std::string& hostDir) {
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n.rfind(kScratchPrefix, 0) == 0 && n != kOwnerMarker) names.push_back(n);
  }
  closedir(dir);
  int removed = 0;
  const std::string base = hostDir.empty() || hostDir.back() == '/' ? hostDir : hostDir + "/";
  for (const std::string& n : names) {
    if (IsStaleScratch(base + n) && RemoveScratchTree(base + n)) ++removed;
  }
  return removed;
}

std::string MakeScratchDir(const std::string& parent, const std::string& tag) {
  std::string templ = parent;
  if (templ.empty() || templ.back() != '/') templ += '/';
  templ += kScratchPrefix + tag + "-XXXXXX";
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return "";
  std::string dir = buffer.data();
  std::string marker = dir + "/" + kOwnerMarker;
  int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) {
    // The start time tells a reused pid from the owner.
    char state = 0;
    unsigned long long start = 0;
    std::string text = "kolbex " + std::to_string(getpid());
    if (ReadProcessStat(getpid(), state, start)) text += " " + std::to_string(start);
    text += "\n";
    ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
  }
  if (!ok) {
    unlink(marker.c_str());
    rmdir(dir.c_str());
    return "";
  }
  return dir;
}

bool IsStaleScratch(const std::string& hostDir) {
  if (BaseNameOf(hostDir).rfind(kScratchPrefix, 0) != 0) return false;
  struct stat st {};
  if (lstat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::string marker = hostDir + "/" + kOwnerMarker;
  char text[64] = {};
  ssize_t n = -1;
  int fd = open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    n = read(fd, text, sizeof text - 1);
    close(fd);
  } else if (errno != ENOENT) {
    return false;
  }
  // A run killed between making the directory and finishing its marker
  // left nothing else in it either.
  if (n <= 0 || text[n - 1] != '\n') return HoldsOnlyTheMarker(hostDir);
  if (std::strncmp(text, "kolbex ", 7) != 0) return false;
  char* end = nullptr;
  long pid = std::strtol(text + 7, &end, 10);
  if (pid <= 0 || end == text + 7) return false;
  // A live owner keeps its scratch; EPERM still means the process exists.
  if (kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
  // Alive by pid, but a zombie that is not yet reaped, or another process
  // that has been given the pid since, is no owner.
  char state = 0;
  unsigned long long start = 0;
  if (!ReadProcessStat(pid, state, start)) return false;
  if (state == 'Z' || state == 'X') return true;
  char* after = nullptr;
  const unsigned long long ownerStart = std::strtoull(end, &after, 10);
  return after != end && ownerStart != start;
}

}  // namespace kolbex
