/*
 * Small steps over the services in Run::io: text goes to the screen channel, a failed command is
 * turned into a Flow by the error trap, and DOS answers come back as plain values.
 */
#include "core/helpers.h"

#include <string>

#include "core/trap.h"
#include "dosapi/dos_services.h"
#include "external/run_command.h"

namespace kolbex {

void SayLine(Run& run, const std::string& text) {
  run.io.channels.PrintText(Channels::kScreen, text);
  run.io.channels.EndLine(Channels::kScreen);
}

Flow RunCommandAt(Run& run, const std::string& line, Step step) {
  const int error = RunCommandLine(run.io.env, run.io.runner, run.io.console, line);
  if (error == 0) return Flow::Next;
  return Raise(run, error, step);
}

// Also hands the sectors per cluster back to the caller through the reference.
double DriveFreeBytes(Run& run, const std::string& drive, uint32_t& sectorsPerCluster) {
  uint32_t bytes = 0;
  uint64_t clusters = 0;
  run.io.dos.DISKFREE(drive, sectorsPerCluster, clusters, bytes);
  return static_cast<double>(sectorsPerCluster) * static_cast<double>(clusters) *
         static_cast<double>(bytes);
}

bool FileExists(Run& run, const std::string& name) {
  int16_t found = 0;
  run.io.dos.FEXISTS(name + kNul, found);
  return found != 0;
}

OldArchive CheckOldArchive(Run& run, const FileRecord& rec) {
  FileIdentity now;
  const std::string name = run.s.InputDrive + ":" + run.s.InputDir + rec.OldName;
  if (run.platform().Identify(name, now) != 0) return OldArchive::Gone;
  // Without an identity taken at the start (OldKnown false) the file counts as Changed, since
  // nothing proves it the same.
  return rec.OldKnown && now == rec.OldIdentity ? OldArchive::Same : OldArchive::Changed;
}

}  // namespace kolbex
