#include "host/tool_runner_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include "host/child_wait_posix.h"
#include "host/deadline_posix.h"

namespace kolbex::dosbin {

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps until the unreaped child pid ends or the deadline passes.
void AwaitExit(pid_t pid, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  AwaitChildExit(pid, static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 60000)));
}

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// The tool's process group while one runs, for the signal handler.
volatile sig_atomic_t g_toolGroup = 0;

// The program is being stopped: the tool's group gets the signal and, since
// no one will be left to wait for it, SIGKILL; then the program ends by the
// signal as it would have without us. Its scratch stays behind for the
// next Kolbex run to remove.
void ForwardAndEnd(int sig) {
  const pid_t group = g_toolGroup;
  if (group > 0) {
    kill(-group, sig);
    kill(-group, SIGKILL);
    kill(group, SIGKILL);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallForwarding() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : kInterrupts) {
      struct sigaction old {};
      sigaction(sig, nullptr, &old);
      if (old.sa_handler == SIG_IGN) continue;  // started under nohup: keep it
      struct sigaction action {};
      action.sa_handler = ForwardAndEnd;
      sigemptyset(&action.sa_mask);
      sigaction(sig, &action, nullptr);
    }
  });
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& argv, const std::string& cwd,
                const ToolLimits& limits) {
  const bool keepStderr = limits.keepStderr;
  ToolRun run;
  if (argv.empty()) return run;
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);

  InstallForwarding();
  // The earlier of the tool's own limit and the archive's deadline.
  auto deadline = Clock::now() + limits.timeout;
  if (std::optional<int64_t> shared = DeadlineFromEnvironment()) {
    const auto left = std::chrono::milliseconds(*shared - MonotonicMs());
    deadline = std::min(deadline, Clock::now() + left);
  }
  if (Clock::now() >= deadline) {
    // The archive's time is used up: its tools are not started again.
    run.timedOut = true;
    return run;
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  // Standard output of its own when a sink takes it.
  const bool toSink = limits.stdoutSink && limits.stdoutPath.empty();
  int sinkFds[2] = {-1, -1};
  if (toSink && pipe2(sinkFds, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  // The exec status travels through a second close-on-exec pipe: it is
  // closed unread when exec succeeds.
  int execFds[2];
  if (pipe2(execFds, O_CLOEXEC) != 0) {
    for (int fd : {fds[0], fds[1], sinkFds[0], sinkFds[1]})
      if (fd >= 0) close(fd);
    return run;
  }
  // Held back until the tool's group is known to the handler.
  sigset_t interrupts, old;
  sigemptyset(&interrupts);
  for (int sig : kInterrupts) sigaddset(&interrupts, sig);
  sigprocmask(SIG_BLOCK, &interrupts, &old);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    for (int fd : {fds[0], fds[1], execFds[0], execFds[1], sinkFds[0], sinkFds[1]})
      if (fd >= 0) close(fd);
    return run;
  }
  if (pid == 0) {
    close(fds[0]);
    close(execFds[0]);
    // The tool dies with its watcher, whatever ends the watcher.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    // A byte on the exec pipe tells a failed exec from a quiet tool.
    int outFd = fcntl(fds[1], F_DUPFD, 3);  // not close-on-exec
    if (outFd < 0) _exit(126);
    // A session of its own: no controlling terminal, so a tool that asks
    // for a password on /dev/tty cannot reach the user's screen, and one
    // kill reaches the tool's own children too.
    setsid();
    int in = open("/dev/null", O_RDONLY);
    int errFd = outFd;
    if (!keepStderr) errFd = open("/dev/null", O_WRONLY);
    signal(SIGXFSZ, SIG_DFL);  // an ignored SIGXFSZ would survive exec
    int stdoutFd = outFd;
    if (toSink) {
      stdoutFd = fcntl(sinkFds[1], F_DUPFD, 3);
      if (stdoutFd < 0) _exit(126);
    } else if (!limits.stdoutPath.empty()) {
      stdoutFd = open(limits.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      rlimit cap{static_cast<rlim_t>(limits.stdoutCap), static_cast<rlim_t>(limits.stdoutCap)};
      if (stdoutFd < 0 || setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(126);
    }
    if (in < 0 || errFd < 0 || dup2(in, 0) < 0 || dup2(stdoutFd, 1) < 0 || dup2(errFd, 2) < 0) {
      _exit(126);
    }
    if (chdir(cwd.c_str()) != 0) {
      (void)!write(execFds[1], "c", 1);
      _exit(126);
    }
    execvp(args[0], args.data());
    (void)!write(execFds[1], "e", 1);
    _exit(127);
  }
  // Before its setsid the child is no group yet; then the kill of the pid
  // itself, and its death signal, still reach it.
  g_toolGroup = pid;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  close(fds[1]);
  close(execFds[1]);
  if (toSink) close(sinkFds[1]);

  bool killed = false;
  auto killGroup = [&] {
    if (!killed) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      killed = true;
    }
  };
  char buffer[65536];
  int live[2] = {fds[0], toSink ? sinkFds[0] : -1};
  while (live[0] >= 0 || live[1] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      killGroup();
      break;
    }
    pollfd p[2] = {{live[0], POLLIN, 0}, {live[1], POLLIN, 0}};
    int r = poll(p, 2, static_cast<int>(left.count()));
    if (r < 0) {
      if (errno == EINTR) continue;
      killGroup();
      break;
    }
    bool stop = false;
    for (int i = 0; i < 2 && !stop; ++i) {
      if (live[i] < 0 || p[i].revents == 0) continue;
      ssize_t n = read(live[i], buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        n = 0;
      }
      if (n == 0) {  // every writer has closed
        live[i] = -1;
        continue;
      }
      if (i == 1) {
        if (!limits.stdoutSink(buffer, static_cast<size_t>(n))) {
          run.sinkRefused = true;
          killGroup();
          stop = true;
        }
        continue;
      }
      size_t room = limits.outputCap - run.output.size();
      if (static_cast<size_t>(n) > room) {
        run.output.append(buffer, room);
        run.tooMuchOutput = true;
        killGroup();
        stop = true;
        continue;
      }
      run.output.append(buffer, static_cast<size_t>(n));
    }
    if (stop) break;
  }
  if (toSink) close(sinkFds[0]);
  close(fds[0]);

  // Wait without reaping, so that the pid cannot be reused while the
  // tool's stray children (its process group) are killed with it.
  siginfo_t info{};
  for (;;) {
    info.si_pid = 0;
    int w =
        waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (killed ? 0 : WNOHANG));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 || info.si_pid == pid) break;
    // A tool that closed its output but keeps running still meets the limit.
    if (Clock::now() >= deadline) {
      run.timedOut = true;
      killGroup();
    } else {
      AwaitExit(pid, deadline);
    }
  }
  kill(-pid, SIGKILL);
  g_toolGroup = 0;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  char mark = 0;
  ssize_t got = read(execFds[0], &mark, 1);
  close(execFds[0]);
  run.started = got != 1;
  if (WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status) && !killed) {
    run.crashed = true;
  }
  return run;
}

}  // namespace kolbex::dosbin
