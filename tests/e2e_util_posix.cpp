/*
 * Builds a scratch directory tree, starts programs against it and collects what they print, how
 * they end and what files they leave. A test fills the tree through Area, launches a program with
 * Run or RunInTerminal, then inspects the outcome through the file readers or by unpacking an
 * archive. Paths given to Area are relative to its root, which all its methods share. Both
 * launchers fork, drain the output to its end and only then reap the child, so a Result is
 * complete when it is returned.
 */
#include "tests/e2e_util_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dosapi/dos_rules.h"

namespace kolbex::e2e {

std::string KolbexBinary() { return KOLBEX_BINARY; }
std::string BundledDir() { return KOLBEX_BUNDLED_DIR; }

namespace {

// A descriptor that reaches end of file or fails is set to -1, which poll ignores, and the loop
// ends once both are gone. Any non-zero revents leads to a read, because a hang-up without data
// must still be seen as end of file.
void ReadBoth(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* into[2] = {&out, &err};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
      } else {
        into[i]->append(buf, static_cast<size_t>(n));
      }
    }
  }
}

}  // namespace

Area::Area() : root(temp_.path().string()) {
  for (const char* d : {"IN", "WORK", "BIN"}) mkdir(Path(d).c_str(), 0755);
}

// The inner scope closes the stream before utime runs; a later flush would replace the requested
// time with the current one. An mtime of 0 leaves the time alone.
void Area::Write(const std::string& rel, const std::string& content, int64_t mtime) const {
  {
    std::ofstream out(Path(rel), std::ios::binary);
    out << content;
  }
  if (mtime != 0) {
    utimbuf times{static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
    utime(Path(rel).c_str(), &times);
  }
}

// A file that cannot be opened reads as an empty string, so use Exists to tell it from an empty
// file.
std::string Area::Read(const std::string& rel) const {
  std::ifstream in(Path(rel), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Area::Exists(const std::string& rel) const {
  struct stat st;
  return stat(Path(rel).c_str(), &st) == 0;
}

int64_t Area::MTime(const std::string& rel) const {
  struct stat st;
  if (stat(Path(rel).c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

// The command sits inside single quotes and so must contain none itself. The result is the raw
// wait status: exit code 1 arrives as 256, so compare it with 0 only.
int Sh(const std::string& command) {
  return std::system(("timeout 120 sh -c '" + command + "' </dev/null >/dev/null 2>&1").c_str());
}

Members ReadDir(const Area& area, const std::string& rel) {
  Members got;
  for (const std::string& name : area.List(rel)) {
    struct stat st;
    if (stat(area.Path(rel + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // Names that differ only in case share one key, and the last in sorted order wins.
      got[UpperAscii(name)] = area.Read(rel + "/" + name);
    }
  }
  return got;
}

Members ReadBack(const Area& area, const std::string& rel) {
  const std::string out = area.Path("CHECK");
  Sh("rm -rf " + out + " && mkdir " + out);
  const std::string archive = area.Path(rel);
  // The last four characters include the dot, so rel must be at least that long.
  const std::string ext = UpperAscii(rel.substr(rel.size() - 4));
  const std::string cd = "cd " + out + " && ";
  if (ext == ".ARC" || ext == ".PAK") {
    Sh(cd + "nomarch " + archive);
  } else if (ext == ".ZIP") {
    Sh(cd + "unzip -qq " + archive);
  } else if (ext == ".ZOO") {
    // Members are extracted one index at a time, 0 to 7, so an archive with more than eight comes
    // back incomplete.
    for (int i = 0; i < 8; ++i)
      Sh(cd + "unar -q -f -D -o . -i " + archive + " " + std::to_string(i));
  } else {  // .LZH and the self-extractors
    Sh(cd + "lhasa -x " + archive);
  }
  Members got = ReadDir(area, "CHECK");
  Sh("rm -rf " + out);
  return got;
}

std::vector<std::string> Area::List(const std::string& rel) const {
  std::vector<std::string> names;
  if (DIR* d = opendir(Path(rel).c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  // readdir promises no order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

void Area::Script(const std::string& name, const std::string& body) const {
  Write("BIN/" + name, "#!/bin/sh\n" + body);
  chmod(Path("BIN/" + name).c_str(), 0755);
}

Result Area::Run(const std::vector<std::string>& args, const std::string& input,
                 const std::map<std::string, std::string>& env, const std::string& cwd,
                 const std::string& binary) const {
  const std::string program = binary.empty() ? KolbexBinary() : binary;
  std::map<std::string, std::string> vars = {
      {"KOLBEX_DRIVE_D", root},
      {"PATH", Path("BIN") + ":/usr/local/bin:/usr/bin:/bin"},
      {"TZ", "UTC"},
      {"HOME", root},
  };
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) vars[keep] = v;
  }
  // The caller's entries come last and so override the defaults.
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> envText;
  for (const auto& [k, v] : vars) {
    // This marker value drops a variable altogether, which differs from passing it empty.
    if (v != "\x01unset") envText.push_back(k + "=" + v);
  }

  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(inPipe[0]);
    // If the child kept this write end, its own stdin would never reach end of file.
    close(inPipe[1]);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    if (chdir((cwd.empty() ? Path("WORK") : cwd).c_str()) != 0) _exit(126);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(inPipe[0]);
  // With the parent's write ends closed, ReadBoth sees end of file once the child's side has
  // closed its copies.
  close(outPipe[1]);
  close(errPipe[1]);
  // Small inputs fit in the pipe; the program reads keys without waiting.
  if (!input.empty()) (void)!write(inPipe[1], input.data(), input.size());
  close(inPipe[1]);
  Result r;
  // Both pipes at once: a run that fills one while we wait on the other
  // would never end.
  ReadBoth(outPipe[0], errPipe[0], r.out, r.err);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported the shell's way: signal 9 gives 137.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

Result RunInTerminal(const std::vector<std::string>& argv, const std::string& cwd) {
  // The POSIX pseudo-terminal calls (forkpty is a BSD/glibc extra).
  Result r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    if (master >= 0) close(master);
    return r;
  }
  const char* slaveName = ptsname(master);
  if (slaveName == nullptr) {
    close(master);
    return r;
  }
  // ptsname returns static storage, hence the copy.
  const std::string slave = slaveName;
  pid_t pid = fork();
  if (pid == 0) {
    // A new session: the terminal opened next becomes its controlling one.
    setsid();
    const int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0) _exit(125);
    winsize ws{25, 80, 0, 0};
    // Set before the exec, so the program finds 25 rows by 80 columns from its start.
    ioctl(fd, TIOCSWINSZ, &ws);
    dup2(fd, 0);
    dup2(fd, 1);
    // stderr shares the terminal, so its text lands in r.out and r.err stays empty.
    dup2(fd, 2);
    if (fd > 2) close(fd);
    close(master);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("TZ", "UTC", 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, and the child inherits the test's environment apart from TZ.
    // argv needs at least the program.
    execv(args[0], args.data());
    _exit(127);
  }
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Five seconds of silence also end the reading; closing the master then hangs up the terminal
    // before the wait.
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace kolbex::e2e
