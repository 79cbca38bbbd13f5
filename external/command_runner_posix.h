#pragma once
// The host command runner: starts the interpreter named by COMSPEC as a
// host program, without a shell, and copies its output onto the console.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "external/command_runner.h"
#include "host/drive_map_posix.h"

namespace kolbex::host {

// The time one archive may take, all its tools and retries together.
inline constexpr std::chrono::seconds kArchiveTimeLimit{300};

class HostCommandRunner : public CommandRunner {
 public:
  // deadlineGrace: how long past the deadline the programs have to clean
  // up after giving up their tools, before they are killed.
  explicit HostCommandRunner(DriveMap drives,
                             std::chrono::milliseconds archiveLimit = kArchiveTimeLimit,
                             std::chrono::milliseconds deadlineGrace = std::chrono::seconds(10))
      : drives_(std::move(drives)), archiveLimit_(archiveLimit), deadlineGrace_(deadlineGrace) {}
  ~HostCommandRunner() override;
  HostCommandRunner(const HostCommandRunner&) = delete;
  HostCommandRunner& operator=(const HostCommandRunner&) = delete;

  // The interpreter gets exactly "/C" and the line as one argument, blanks
  // kept; stdin is /dev/null so no program can stop to ask a question;
  // stdout and stderr come back through one pipe in the order written.
  // It runs in a process group of its own, which gets every interrupt
  // (interrupt_posix.h) and is killed when it does not end a second later;
  // the bundled interpreter dies with Kolbex (ParentDeath::Armed,
  // host/child_runner_posix.h). Whatever it started that is
  // still alive when it has ended, in any group or session, is killed then
  // (Kolbex is their subreaper). Within an archive it gets the
  // archive's deadline in its environment, and is killed shortly after it.
  // After an interrupt the logic has not yet seen, nothing is started.
  int Run(const std::string& interpreter, const std::string& line, Console& console) override;
  void BeginArchive() override;
  void EndArchive() override;
  void GuardReplacement(const FileIdentity* expected) override;

 private:
  std::optional<std::string> InterpreterPath(const std::string& interpreter);

  DriveMap drives_;
  std::chrono::milliseconds archiveLimit_;
  std::chrono::milliseconds deadlineGrace_;
  int64_t deadlineMs_ = 0;  // on the monotonic clock; 0 outside an archive
  int devNull_ = -1;        // the programs' standard input, opened once
  int outRead_ = -1;        // the programs' output, one pipe for every run
  int outWrite_ = -1;
  size_t pipeBytes_ = 0;  // what the pipe holds
  bool subreaper_ = false;
  std::optional<FileIdentity> copyOver_;
  // The interpreter as last named and where it was found: COMSPEC stays the
  // same for the whole run, and finding a DOS path's host spelling costs a
  // look at every part of it.
  std::string lastInterpreter_, lastInterpreterPath_;
};

}  // namespace kolbex::host
