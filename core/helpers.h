#pragma once
// Steps of the run that the engine, the report and the driver share.

#include <cstdint>
#include <string>

#include "core/run.h"
#include "core/steps.h"

namespace kolbex {

// Prints text and ends the line on the screen.
void SayLine(Run& run, const std::string& text);
// Runs a command line through the interpreter; errors go to the trap with
// the step. Next on success.
Flow RunCommandAt(Run& run, const std::string& line, Step step);
// Free bytes of a drive as sectors x clusters x bytes, exact for any disk.
double DriveFreeBytes(Run& run, const std::string& drive, uint32_t& sectorsPerCluster);
// The probe of a DOS path: true when a file can be opened under it.
bool FileExists(Run& run, const std::string& name);

// Whether the old archive of a record is still the file the conversion
// began with.
enum class OldArchive { Same, Changed, Gone };
OldArchive CheckOldArchive(Run& run, const FileRecord& rec);

}  // namespace kolbex
