#include "external/command_runner_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "external/interrupt_posix.h"
#include "host/child_wait_posix.h"
#include "host/deadline_posix.h"

extern char** environ;

namespace kolbex::host {
namespace {

constexpr int kCannotStart = 5;
constexpr int kNoMemory = 7;
// How long the interpreter has to end after an interrupt was forwarded.
constexpr int64_t kInterruptGraceMs = 1000;
// How often the output is taken while the interpreter runs.
constexpr int64_t kOutputMs = 50;
// How much output is taken before the limits are looked at again.
constexpr size_t kOutputPerTick = 64 * 1024;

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

// The environment of the programs: the host's, with this archive's deadline
// and the file a COPY may replace, when there is one.
std::vector<std::string> ChildEnvironment(int64_t deadlineMs,
                                          const std::optional<FileIdentity>& copyOver) {
  std::vector<std::string> env;
  const std::string deadline = std::string(kDeadlineVariable) + "=";
  const std::string over = std::string(kCopyOverVariable) + "=";
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, deadline.c_str(), deadline.size()) != 0 &&
        std::strncmp(*e, over.c_str(), over.size()) != 0) {
      env.emplace_back(*e);
    }
  }
  if (deadlineMs > 0) env.push_back(deadline + std::to_string(deadlineMs));
  if (copyOver) env.push_back(over + IdentityText(*copyOver));
  return env;
}

bool Exited(pid_t pid) {
  siginfo_t info{};
  // Not reaped: the group is killed before the pid can be reused.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// What the child needs, all prepared before it starts: it shares Kolbex's
// memory until it execs, so it may only make plain system calls.
struct ChildStart {
  pid_t parent;
  sigset_t mask;  // the mask to run the interpreter with
  int devNull, outWrite;
  char** argv;
  char** envp;
  // Why exec failed, written by the child before it ends: Kolbex reads it
  // once clone has returned, when the child has either exec'd or ended.
  int execError;
};

#if defined(__SANITIZE_ADDRESS__)
#define KOLBEX_NO_ASAN __attribute__((no_sanitize("address")))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOLBEX_NO_ASAN __attribute__((no_sanitize("address")))
#endif
#endif
#ifndef KOLBEX_NO_ASAN
#define KOLBEX_NO_ASAN
#endif

// Runs on a stack of its own in Kolbex's memory (CLONE_VM | CLONE_VFORK):
// no copy of a large process is made for a program that execs at once.
KOLBEX_NO_ASAN int StartChild(void* arg) {
  ChildStart& c = *static_cast<ChildStart*>(arg);
  // Kolbex's handlers must never run here, in its memory: every caught
  // signal goes back to its default (exec would do it anyway). Kolbex
  // ignores SIGPIPE for itself; its programs get the default.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_DFL || (old.sa_handler == SIG_IGN && sig != SIGPIPE)) continue;
    struct sigaction def {};
    def.sa_handler = SIG_DFL;
    sigaction(sig, &def, nullptr);
  }
  setpgid(0, 0);
  // The interpreter dies with Kolbex, however Kolbex ends; the programs
  // it runs do the same with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != c.parent) _exit(127);
  sigprocmask(SIG_SETMASK, &c.mask, nullptr);
  if (dup2(c.devNull, 0) >= 0 && dup2(c.outWrite, 1) >= 0 && dup2(c.outWrite, 2) >= 0) {
    execve(c.argv[0], c.argv, c.envp);
  }
  c.execError = errno != 0 ? errno : ENOEXEC;
  _exit(127);
}

class ChildStack {
 public:
  static constexpr size_t kSize = 64 * 1024;
  ChildStack() {
    void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                   -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  }
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  ~ChildStack() {
    if (base_) munmap(base_, kSize);
  }
  char* base() const { return base_; }
  char* top() const { return base_ + kSize; }  // the stack grows down here

 private:
  char* base_ = nullptr;
};

}  // namespace

void HostCommandRunner::BeginArchive() { deadlineMs_ = MonotonicMs() + archiveLimit_.count(); }

void HostCommandRunner::EndArchive() { deadlineMs_ = 0; }

void HostCommandRunner::GuardReplacement(const FileIdentity* expected) {
  copyOver_ = expected ? std::optional<FileIdentity>(*expected) : std::nullopt;
}

HostCommandRunner::~HostCommandRunner() {
  EndDescendants();
  for (int fd : {devNull_, outRead_, outWrite_}) {
    if (fd >= 0) close(fd);
  }
}

std::optional<std::string> HostCommandRunner::InterpreterPath(const std::string& interpreter) {
  // A host path ("/usr/libexec/kolbex/COMMAND.COM") names a file on C:, the
  // host root, whatever the current drive is. When it names a file exactly
  // as written, every part of it exists as given, which is what the drive
  // map's matching would take first: no part needs looking at.
  if (interpreter.starts_with('/')) {
    if (interpreter.find("/.") == std::string::npos &&
        interpreter.find("//") == std::string::npos && drives_.Root('C') == "/") {
      struct stat st;
      if (stat(interpreter.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return interpreter;
    }
    SearchListings listings;
    return drives_.Resolve("C:" + interpreter, &listings);
  }
  SearchListings listings;
  return drives_.Resolve(interpreter, &listings);
}

int HostCommandRunner::Run(const std::string& interpreter, const std::string& line,
                           Console& console) {
  // Found once per run; looked for again only when the file has gone.
  struct stat found;
  std::optional<std::string> path;
  if (interpreter == lastInterpreter_ && stat(lastInterpreterPath_.c_str(), &found) == 0 &&
      S_ISREG(found.st_mode)) {
    path = lastInterpreterPath_;
  } else {
    path = InterpreterPath(interpreter);
    if (!path) return kCannotStart;
    lastInterpreter_ = interpreter;
    lastInterpreterPath_ = *path;
  }

  if (devNull_ < 0) devNull_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull_ < 0) return kCannotStart;
  // One pipe for every run. Kolbex keeps its end for writing open, so the
  // output never ends by itself: a run is over when the interpreter has
  // ended, whatever it left behind, and the output is taken whenever it is
  // looked at.
  if (outRead_ < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return StartError(errno);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);  // the programs' end stays blocking
    outRead_ = fds[0];
    outWrite_ = fds[1];
    const int size = fcntl(fds[0], F_GETPIPE_SZ);
    pipeBytes_ = size > 0 ? static_cast<size_t>(size) : kOutputPerTick;
  }

  // An interrupt the program logic has not yet seen: nothing more starts.
  if (InterruptPending()) return 0;
  // What a program starts in a session of its own comes back here when its
  // parent dies, and ends with the command.
  if (!subreaper_) BecomeSubreaper();
  subreaper_ = true;

  // Built before the start: the child may only make plain system calls.
  std::string slashC = "/C";
  std::string tail = line;
  std::vector<char*> argv = {path->data(), slashC.data(), tail.data(), nullptr};
  std::vector<std::string> envText = ChildEnvironment(deadlineMs_, copyOver_);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Made once: commands run one at a time, and the child is done with it
  // when clone returns (CLONE_VFORK).
  static ChildStack stack;
  if (!stack.base()) return kNoMemory;

  // Every signal is held from before the start until the child's group is
  // known to the interrupt handler, so no interrupt is lost between, and no
  // handler can run in the child before it has reset them all. The child
  // takes its group itself before it execs, and clone returns only then.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  ChildStart start{getpid(), before, devNull_, outWrite_, argv.data(), envp.data(), 0};
  // A pidfd from the start itself, where the kernel gives one.
  int pidfdValue = -1;
  pid_t pid = clone(StartChild, stack.top(), CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &start,
                    &pidfdValue);
  if (pid < 0 && errno == EINVAL) {
    pidfdValue = -1;
    pid = clone(StartChild, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  }
  const int startErrno = errno;
  if (pid >= 0) SetInterruptGroup(pid);
  const int interruptsBefore = InterruptCount();
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return StartError(startErrno);
  Fd pidfd(pidfdValue);
  const int execError = start.execError;

  // Waking only for the exit, or every kOutputMs while the program runs,
  // spares a wake-up per piece of output.
  // At most `limit` bytes at a time: output without end, faster than the
  // screen takes it, must not keep the limits from being looked at, nor
  // the run from ending. True when more may be waiting.
  char buffer[4096];
  auto takeOutput = [&](size_t limit) {
    for (size_t taken = 0; taken < limit;) {
      ssize_t n = read(outRead_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      taken += static_cast<size_t>(n);
      console.Teletype(std::string_view(buffer, static_cast<size_t>(n)));
    }
    return true;
  };
  int waitMs = static_cast<int>(kOutputMs);
  int64_t interruptedAt = 0;
  bool killed = false;
  auto killGroup = [&] {
    if (!killed) kill(-pid, SIGKILL);
    killed = true;
  };
  for (;;) {
    const int64_t now = MonotonicMs();
    if (interruptedAt == 0 && InterruptCount() != interruptsBefore) interruptedAt = now;
    if (interruptedAt != 0 && now - interruptedAt >= kInterruptGraceMs) killGroup();
    if (deadlineMs_ > 0 && now >= deadlineMs_ + deadlineGrace_.count()) killGroup();
    bool ended = false;
    if (pidfd.get() >= 0) {
      pollfd p{pidfd.get(), POLLIN, 0};
      const int ready = poll(&p, 1, waitMs);
      ended = ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    } else {
      // No pidfd (an old kernel): the output is waited for instead.
      pollfd p{outRead_, POLLIN, 0};
      poll(&p, 1, waitMs);
      ended = Exited(pid);
    }
    if (ended) break;
    waitMs = takeOutput(kOutputPerTick) ? 0 : static_cast<int>(kOutputMs);
    console.Idle();
  }
  // What the interpreter left running in its group ends with it; what it
  // wrote before it died is shown: no more than the pipe holds, as a
  // program outside the group may still be writing.
  kill(-pid, SIGKILL);
  takeOutput(pipeBytes_);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EndDescendants();
  SetInterruptGroup(0);
  if (execError != 0) return StartError(execError);
  return 0;
}

}  // namespace kolbex::host
