#pragma once
// The program's entry into its logic: from start-up to the last line of the
// report. Returns when the program ends; the caller closes all channels.

#include <string>

#include "core/helpers.h"
#include "core/run.h"
#include "core/trap.h"

namespace kolbex {

// Runs the pieces below in order. Returns the exit status (ExitStatus).
int RunProgram(Run& run);

// The pieces of the run, in the order they follow each other.
Flow StartUp(Run& run);             // start-up; Stop after the usage screen
Flow SetUp(Run& run);               // command line and targets
Flow PrepareDirectories(Run& run);  // filespec, three-directory rule, scan
Flow FileLoop(Run& run);            // every record through the engine
void EndOfRun(Run& run);            // listing update, then the report

// Command-line helpers of start-up and set-up.
std::string ReadCommandLine(const std::string& tail);
std::string TrimBoth(const std::string& text);
// The command line in whole words (see CommandWords).
CommandWords SplitCommandLine(const std::string& line);

}  // namespace kolbex
