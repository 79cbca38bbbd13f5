/*
 * Checks the line's length, picks the interpreter and hands both to the runner, whose result goes
 * back unchanged.
 */
#include "external/run_command.h"

#include "dosapi/dos_errors.h"

namespace kolbex {

int RunCommandLine(DosEnvironment& env, CommandRunner& runner, Console& console,
                   const std::string& line) {
  if (line.size() > kMaxCommandLine) return dos_error::kIllegalFunctionCall;
  std::string interpreter = env.Has("COMSPEC") ? env.Get("COMSPEC") : std::string();
  // A COMSPEC set to nothing counts as unset.
  if (interpreter.empty()) interpreter = "\\COMMAND.COM";
  return runner.Run(interpreter, line, console);
}

}  // namespace kolbex
