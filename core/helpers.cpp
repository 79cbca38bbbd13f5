#include "core/helpers.h"

#include <string>

#include "core/trap.h"
#include "external/run_command.h"

namespace kolbex {

void SayLine(Run& run, const std::string& text) {
  run.io.channels.PrintText(Channels::kScreen, text);
  run.io.channels.EndLine(Channels::kScreen);
}

Flow RunCommandAt(Run& run, const std::string& line, int32_t stepCode) {
  const int error = RunCommandLine(run.io.env, run.io.runner, run.io.console, line);
  if (error == 0) return Flow::Next;
  return Raise(run, error, stepCode);
}

double DriveFreeBytes(Run& run, const std::string& drive, uint32_t& sectorsPerCluster) {
  uint32_t bytes = 0;
  uint64_t clusters = 0;
  run.io.dos.DISKFREE(drive, sectorsPerCluster, clusters, bytes);
  return static_cast<double>(sectorsPerCluster) * static_cast<double>(clusters) *
         static_cast<double>(bytes);
}

}  // namespace kolbex
