#pragma once
// The host command runner: starts the interpreter named by COMSPEC as a
// host program, without a shell, and copies its output onto the console.

#include <string>
#include <utility>

#include "dosapi/drive_map_posix.h"
#include "external/command_runner.h"

namespace kolbex::host {

class HostCommandRunner : public CommandRunner {
 public:
  explicit HostCommandRunner(DriveMap drives) : drives_(std::move(drives)) {}

  // The interpreter gets exactly "/C" and the line as one argument, blanks
  // kept; stdin is /dev/null so no program can stop to ask a question;
  // stdout and stderr come back through one pipe in the order written.
  int Run(const std::string& interpreter, const std::string& line, Console& console) override;

 private:
  DriveMap drives_;
};

}  // namespace kolbex::host
