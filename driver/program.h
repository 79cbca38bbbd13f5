#pragma once
// The program's entry into its logic: from start-up to the last line of the
// report. Returns when the program ends; the caller closes all channels.

#include "driver/run.h"

namespace kolbex {

void RunProgram(Run& run);

// The pieces of the run, in the order they follow each other.
Flow StartUp(Run& run);             // start-up; Stop after the usage screen
Flow SetUp(Run& run);               // command line and targets
Flow PrepareDirectories(Run& run);  // filespec, three-directory rule, scan
Flow FileLoop(Run& run);            // every record through the engine
void EndOfRun(Run& run);            // listing update, then the report

// Helpers shared by the driver's Parts.
std::string ReadCommandLine(const std::string& tail);
std::string TrimBoth(const std::string& text);
bool SwitchPresent(std::string& commandCopy, const std::string& sw);
// Prints text and ends the line on the screen.
void SayLine(Run& run, const std::string& text);
// What an error leads to once the trap has decided.
Flow AfterTrap(Run& run, TrapAction action);
Flow Raise(Run& run, int error, int32_t stepCode);
// Free bytes of a drive as sectors x clusters x bytes, in single precision.
float DriveFreeBytes(Run& run, const std::string& drive, uint32_t& sectorsPerCluster);

}  // namespace kolbex
