#include "external/command_runner_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

extern char** environ;

namespace kolbex::host {
namespace {

constexpr int kCannotStart = 5;
constexpr int kNoMemory = 7;

int StartError(int err) { return err == ENOMEM || err == EAGAIN ? kNoMemory : kCannotStart; }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool MakePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
  return true;
}

}  // namespace

int HostCommandRunner::Run(const std::string& interpreter, const std::string& line,
                           Console& console) {
  // A host path ("/usr/libexec/kolbex/COMMAND.COM") names a file on C:, the
  // host root, whatever the current drive is.
  std::optional<std::string> path =
      drives_.Resolve(interpreter.starts_with('/') ? "C:" + interpreter : interpreter);
  if (!path) return kCannotStart;

  Fd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (devNull.get() < 0) return kCannotStart;
  Fd outRead, outWrite, statusRead, statusWrite;
  if (!MakePipe(outRead, outWrite) || !MakePipe(statusRead, statusWrite)) {
    return StartError(errno);
  }

  // Built before the fork: the child may only make async-signal-safe calls.
  std::string slashC = "/C";
  std::string tail = line;
  std::vector<char*> argv = {path->data(), slashC.data(), tail.data(), nullptr};

  pid_t pid = fork();
  if (pid < 0) return StartError(errno);
  if (pid == 0) {
    if (dup2(devNull.get(), 0) >= 0 && dup2(outWrite.get(), 1) >= 0 &&
        dup2(outWrite.get(), 2) >= 0) {
      // Kolbex ignores SIGPIPE for itself; its programs get the default.
      signal(SIGPIPE, SIG_DFL);
      execve(argv[0], argv.data(), environ);
    }
    // The status pipe tells the parent why the interpreter did not start;
    // when exec succeeds it closes unread (CLOEXEC).
    int err = errno;
    ssize_t ignored = write(statusWrite.get(), &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  outWrite.Reset();
  statusWrite.Reset();
  devNull.Reset();

  int execError = 0;
  ssize_t got;
  do {
    got = read(statusRead.get(), &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  bool started = got != static_cast<ssize_t>(sizeof execError);

  char buffer[4096];
  for (;;) {
    ssize_t n = read(outRead.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    console.Teletype(std::string_view(buffer, static_cast<size_t>(n)));
  }
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!started) return StartError(execError);
  return 0;
}

}  // namespace kolbex::host
