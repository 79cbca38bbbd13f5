#include "host/child_runner_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "host/signal_forward_posix.h"

extern char** environ;

namespace kolbex::host {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A name on PATH as execvp finds it, but only in absolute directories: a
// relative entry would be read against the child's directory, which may be
// an upload's. errno-style: 0 and the path, or ENOENT.
int FindOnPath(const std::string& name, std::string& found) {
  const char* path = getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/bin:/usr/bin";
  for (;;) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (dir.starts_with('/')) {
      std::string candidate(dir);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += name;
      if (IsExecutableFile(candidate)) {
        found = std::move(candidate);
        return 0;
      }
    }
    if (colon == std::string_view::npos) return ENOENT;
    rest.remove_prefix(colon + 1);
  }
}

std::string SetprivPath() {
  for (const char* path : {"/usr/bin/setpriv", "/bin/setpriv"}) {
    if (IsExecutableFile(path)) return path;
  }
  return std::string();
}

bool Exited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Owns what posix_spawn is given, so every return frees it.
struct SpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool haveActions = false, haveAttr = false;
  ~SpawnParts() {
    if (haveActions) posix_spawn_file_actions_destroy(&actions);
    if (haveAttr) posix_spawnattr_destroy(&attr);
  }
};

int StandardStream(posix_spawn_file_actions_t* actions, int from, int to) {
  if (from < 0) {
    return posix_spawn_file_actions_addopen(actions, to, "/dev/null",
                                            to == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  return posix_spawn_file_actions_adddup2(actions, from, to);
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      forwarded_(std::exchange(other.forwarded_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) {
      Signal(SIGKILL);
      Reap();
    }
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    forwarded_ = std::exchange(other.forwarded_, false);
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0) {
    Signal(SIGKILL);
    Reap();
  }
}

int Child::Start(const ChildSpec& spec, Child& child) {
  if (spec.argv.empty()) return EINVAL;
  std::string program = spec.argv[0];
  if (spec.searchPath && program.find('/') == std::string::npos) {
    if (int err = FindOnPath(spec.argv[0], program); err != 0) return err;
  }
  // The program keeps its own argv[0], but under setpriv its path.
  std::vector<std::string> args = {spec.argv[0]};
  if (spec.parentDeath == ParentDeath::Wrapped) {
    if (!spec.wrapper.empty() && IsExecutableFile(spec.wrapper)) {
      args = {spec.wrapper, std::to_string(getpid()), program, spec.argv[0]};
      program = spec.wrapper;
    } else if (const std::string setpriv = SetprivPath(); !setpriv.empty()) {
      args = {setpriv, "--pdeathsig", "KILL", "--", program};
      program = setpriv;
    }
  }
  args.insert(args.end(), spec.argv.begin() + 1, spec.argv.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The environment is rebuilt only when it changes, from pointers into
  // the strings given.
  std::string parentEntry;
  std::vector<char*> envp;
  char** env = environ;
  if (spec.environment != nullptr || spec.parentDeath == ParentDeath::Armed) {
    const std::string parent = std::string(kParentVariable) + "=";
    auto keep = [&](const char* entry) {
      if (std::strncmp(entry, parent.c_str(), parent.size()) != 0) {
        envp.push_back(const_cast<char*>(entry));
      }
    };
    if (spec.environment != nullptr) {
      for (const std::string& entry : *spec.environment) keep(entry.c_str());
    } else {
      for (char** e = environ; *e != nullptr; ++e) keep(*e);
    }
    if (spec.parentDeath == ParentDeath::Armed) {
      parentEntry = parent + std::to_string(getpid());
      envp.push_back(parentEntry.data());
    }
    envp.push_back(nullptr);
    env = envp.data();
  }

  SpawnParts parts;
  if (int err = posix_spawn_file_actions_init(&parts.actions); err != 0) return err;
  parts.haveActions = true;
  if (int err = posix_spawnattr_init(&parts.attr); err != 0) return err;
  parts.haveAttr = true;
  int err = StandardStream(&parts.actions, spec.in, STDIN_FILENO);
  if (err == 0) err = StandardStream(&parts.actions, spec.out, STDOUT_FILENO);
  if (err == 0) err = StandardStream(&parts.actions, spec.err, STDERR_FILENO);
  if (err == 0 && !spec.cwd.empty()) {
    err = posix_spawn_file_actions_addchdir_np(&parts.actions, spec.cwd.c_str());
  }
  // Whatever this process holds open, close-on-exec or not, stays here.
  if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&parts.actions, 3);
  if (err != 0) return err;

  // The child's own default for the signals this process may ignore: a
  // reader's broken pipe must end it, and an ignored SIGXFSZ would let it
  // write past its limit.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&parts.attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.newSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&parts.attr, 0);
  }
  posix_spawnattr_setflags(&parts.attr, flags);

  // Every signal is held from before the start until the child's group is
  // known to the forwarder, so no interrupt falls in between; the child
  // runs with the mask this process had.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  posix_spawnattr_setsigmask(&parts.attr, &before);
  // posix_spawn cannot set a limit: the child inherits it from here, set
  // for the moment of the start only. Only the soft limit, which is what
  // the kernel enforces: an unprivileged process could not raise a hard
  // limit back. The bundled programs start their tools from one thread.
  rlimit savedLimit{};
  const bool limited = spec.fileSizeLimit.has_value() && getrlimit(RLIMIT_FSIZE, &savedLimit) == 0;
  if (limited) {
    rlimit cap = savedLimit;
    cap.rlim_cur = static_cast<rlim_t>(*spec.fileSizeLimit);
    if (savedLimit.rlim_max != RLIM_INFINITY && cap.rlim_cur > savedLimit.rlim_max) {
      cap.rlim_cur = savedLimit.rlim_max;
    }
    if (setrlimit(RLIMIT_FSIZE, &cap) != 0) err = errno;
  }
  pid_t pid = -1;
  if (err == 0)
    err = posix_spawn(&pid, program.c_str(), &parts.actions, &parts.attr, argv.data(), env);
  if (limited) setrlimit(RLIMIT_FSIZE, &savedLimit);
  if (err == 0) {
    child = Child();
    child.pid_ = pid;
    if (spec.forwardInterrupts) {
      SetForwardGroup(pid);
      child.forwarded_ = true;
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (err != 0) return err;
#ifdef SYS_pidfd_open
  // Close-on-exec by itself.
  child.pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
  return 0;
}

bool Child::Wait(int timeoutMs) {
  if (pid_ <= 0) return true;
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready > 0) return true;
    if (ready == 0 || errno == EINTR) return false;
    return Exited(pid_);
  }
  // No pidfd (an old kernel): short naps.
  const int64_t until = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  for (;;) {
    if (Exited(pid_)) return true;
    if (until >= 0 && NowMs() >= until) return false;
    usleep(1000);
  }
}

void Child::Signal(int sig) {
  if (pid_ <= 0) return;
  kill(-pid_, sig);
  kill(pid_, sig);
}

ChildEnd Child::Reap() {
  ChildEnd end;
  if (pid_ <= 0) return end;
  kill(-pid_, SIGKILL);
  if (forwarded_) SetForwardGroup(0);
  forwarded_ = false;
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
  if (got < 0) return end;
  if (WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

std::string ExecWrapperBeside() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string();
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + kExecWrapperName;
  return IsExecutableFile(path) ? path : std::string();
}

void ArmParentDeath() {
  const char* text = getenv(kParentVariable);
  if (text == nullptr) return;
  char* end = nullptr;
  const long parent = std::strtol(text, &end, 10);
  const bool named = end != text && *end == '\0' && parent > 0;
  unsetenv(kParentVariable);
  if (!named) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Gone before the signal was armed: this process is another's child now.
  if (getppid() != parent) _exit(127);
}

}  // namespace kolbex::host
