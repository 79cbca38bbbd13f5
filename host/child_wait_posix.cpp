#include "host/child_wait_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kolbex {

bool ReadProcessStat(long pid, char& state, long& parent, unsigned long long& start) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  // The command name in parentheses may hold anything; fields follow the last ')'.
  const char* p = std::strrchr(text, ')');
  if (p == nullptr || p[1] != ' ') return false;
  state = p[2];
  parent = std::strtol(p + 3, nullptr, 10);
  // Field 22 is the start time; the state is field 3.
  int field = 3;
  for (p += 2; *p != '\0' && field < 22; ++p) {
    if (*p == ' ') ++field;
  }
  if (field != 22) return false;
  start = std::strtoull(p, nullptr, 10);
  return true;
}

bool ReadProcessStat(long pid, char& state, unsigned long long& start) {
  long parent = 0;
  return ReadProcessStat(pid, state, parent, start);
}

void BecomeSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

namespace {

// This process's children, alive or not yet reaped. The kernel's own list
// (/proc/.../children) is not built into every kernel, so /proc is read.
std::vector<pid_t> Children() {
  std::vector<pid_t> found;
  const long self = getpid();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    char state = 0;
    long parent = 0;
    unsigned long long start = 0;
    if (ReadProcessStat(pid, state, parent, start) && parent == self) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  return found;
}

// True when this process has a child at all, alive or not: one system call,
// so that the usual case, nothing left, costs no reading of /proc.
bool HasChildren() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
}

}  // namespace

void EndDescendants() {
  // Each round ends one generation; a program that forks without end is
  // outrun, as every child it leaves comes back here when it dies. The
  // bound only guards against a /proc that cannot be read.
  for (int round = 0; round < 1000 && HasChildren(); ++round) {
    const std::vector<pid_t> children = Children();
    if (children.empty()) return;
    for (pid_t pid : children) kill(pid, SIGKILL);
    for (pid_t pid : children) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

}  // namespace kolbex
