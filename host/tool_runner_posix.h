#pragma once
// Runs one packaged Linux tool the way the bundled archivers must: no shell,
// no input, a time limit and a cap on what it may print. The packaged tools
// are not trusted to behave (arc loops on a prompt, unar crashes at random),
// so every call is bounded and the caller judges the files, not the status.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kolbex::host {

struct ToolLimits {
  std::chrono::seconds timeout{120};
  size_t outputCap = 1 << 20;  // bytes of stdout + stderr together
  // False sends stderr to /dev/null, for output that must parse (lsar -j,
  // whose library prints warnings on stderr).
  bool keepStderr = true;
  // When set, standard output goes to this file (created new, 0600), and
  // only stderr is captured. The file may grow to stdoutCap bytes: past it
  // the tool gets SIGXFSZ (it counts as crashed), so a lying archive cannot
  // fill the disk through it.
  std::string stdoutPath;
  unsigned long long stdoutCap = 0;
  // When set (and stdoutPath is not), standard output is handed to it as
  // the tool writes it, and only stderr is captured: a reader's output
  // compared on the way, never stored. A false return ends the tool.
  std::function<bool(const char* data, size_t size)> stdoutSink;
};

struct ToolRun {
  bool started = false;        // exec succeeded
  bool timedOut = false;       // killed at the time limit
  bool tooMuchOutput = false;  // killed at the output cap
  bool crashed = false;        // ended by a signal it did not get from us
  bool sinkRefused = false;    // killed because the stdout sink said no
  int exitCode = -1;           // when it exited normally
  std::string output;          // stdout and stderr interleaved, at most the cap
  // Ran to its own end without a signal; says nothing about success.
  bool Finished() const {
    return started && !timedOut && !tooMuchOutput && !crashed && !sinkRefused;
  }
};

// argv[0] is looked up on PATH (its absolute entries). The child runs in
// cwd with /dev/null as standard input, in a session of its own without a
// terminal, and dies with this process (host/child_runner_posix.h). Its
// limit is the earlier of limits.timeout and the archive's deadline
// (deadline_posix.h); once that has passed, no tool starts (timedOut, not
// started). The first call makes SIGINT, SIGTERM and SIGHUP end the running
// tool's group, then this process.
ToolRun RunTool(const std::vector<std::string>& argv, const std::string& cwd,
                const ToolLimits& limits = ToolLimits());

}  // namespace kolbex::host
