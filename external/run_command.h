#pragma once
// Running one command line through the command interpreter named by COMSPEC.

#include <string>

#include "dosapi/dos_platform.h"
#include "external/command_runner.h"
#include "output/console.h"

namespace kolbex {

// Returns 0, or 5 for a line over 124 characters or an interpreter that
// cannot be started, or 7 for lack of memory.
int RunCommandLine(DosEnvironment& env, CommandRunner& runner, Console& console,
                   const std::string& line);

}  // namespace kolbex
