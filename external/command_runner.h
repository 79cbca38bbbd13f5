#pragma once
// Runs a command line through the command interpreter and waits for it.
// Abstract so tests can record each command line and script its effect.

#include <string>

#include "dosapi/dos_platform.h"
#include "output/console.h"

namespace kolbex {

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Starts `interpreter` (a DOS path, as COMSPEC gives it) with "/C" and the
  // line, waits, and writes the program's output onto the console. Returns
  // 0, 5 when the interpreter cannot be started, 7 for lack of memory. The
  // program's exit status is never looked at.
  virtual int Run(const std::string& interpreter, const std::string& line, Console& console) = 0;
  // The commands between BeginArchive and EndArchive all serve one archive
  // and share one time limit, however often a tool is retried for it.
  virtual void BeginArchive() = 0;
  virtual void EndArchive() = 0;
  // While set, a COPY replaces its destination only while that is still
  // this file (nullptr: any).
  virtual void GuardReplacement(const FileIdentity* expected) = 0;
};

// The longest command line the interpreter accepts.
constexpr size_t kMaxCommandLine = 124;

}  // namespace kolbex
