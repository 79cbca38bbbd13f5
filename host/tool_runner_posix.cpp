#include "host/tool_runner_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "host/child_runner_posix.h"
#include "host/deadline_posix.h"
#include "host/signal_forward_posix.h"

namespace kolbex::host {

namespace {

using Clock = std::chrono::steady_clock;

int MsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& argv, const std::string& cwd,
                const ToolLimits& limits) {
  ToolRun run;
  if (argv.empty()) return run;
  // The program is being stopped: the tool's group gets the signal and is
  // killed, then the program ends by the signal. Its scratch stays behind
  // for the next Kolbex run to remove.
  host::ForwardInterrupts(host::AfterInterrupt::End);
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
  int fileFd = -1;
  auto closeAll = [&] {
    for (int* fd : {&fds[0], &fds[1], &sinkFds[0], &sinkFds[1], &fileFd}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  };
  if (toSink && pipe2(sinkFds, O_CLOEXEC) != 0) {
    closeAll();
    return run;
  }
  host::ChildSpec spec;
  spec.argv = argv;
  spec.searchPath = true;
  spec.cwd = cwd;
  spec.out = spec.err = fds[1];
  if (!limits.keepStderr) spec.err = -1;
  if (toSink) {
    spec.out = sinkFds[1];
  } else if (!limits.stdoutPath.empty()) {
    fileFd =
        open(limits.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fileFd < 0) {
      // Told as a tool that could not run (126), not as one missing.
      closeAll();
      run.started = true;
      run.exitCode = 126;
      return run;
    }
    spec.out = fileFd;
    spec.fileSizeLimit = limits.stdoutCap;
  }
  // A session of its own: no controlling terminal, so a tool that asks for
  // a password on /dev/tty cannot reach the user's screen, and one kill
  // reaches the tool's own children too. The tool dies with its watcher,
  // whatever ends the watcher.
  spec.newSession = true;
  spec.parentDeath = host::ParentDeath::Wrapped;
  spec.wrapper = host::ExecWrapperBeside();
  host::Child child;
  const int startError = host::Child::Start(spec, child);
  for (int* fd : {&fds[1], &sinkFds[1], &fileFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (startError != 0) {
    closeAll();
    return run;
  }
  run.started = true;

  bool killed = false;
  auto killGroup = [&] {
    if (!killed) child.Signal(SIGKILL);
    killed = true;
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
  closeAll();

  // A tool that closed its output but keeps running still meets the limit.
  while (!killed && !child.Wait(MsUntil(deadline))) {
    if (Clock::now() >= deadline) {
      run.timedOut = true;
      killGroup();
    }
  }
  // Its stray children in its session end with it.
  const host::ChildEnd end = child.Reap();
  if (end.exited) {
    run.exitCode = end.code;
  } else if (end.signal != 0 && !killed) {
    run.crashed = true;
  }
  return run;
}

}  // namespace kolbex::host
