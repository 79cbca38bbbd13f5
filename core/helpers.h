#pragma once
// Steps of the run that the engine, the report and the driver share.

#include <cstdint>
#include <string>

#include "core/run.h"

namespace kolbex {

// Prints text and ends the line on the screen.
void SayLine(Run& run, const std::string& text);
// Runs a command line through the interpreter; errors go to the trap with
// stepCode. Next on success.
Flow RunCommandAt(Run& run, const std::string& line, int32_t stepCode);
// Free bytes of a drive as sectors x clusters x bytes, exact for any disk.
double DriveFreeBytes(Run& run, const std::string& drive, uint32_t& sectorsPerCluster);

}  // namespace kolbex
