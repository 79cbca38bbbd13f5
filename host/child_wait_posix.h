#pragma once
// The processes a run leaves behind, and what /proc tells of a process.

#include <sys/types.h>

namespace kolbex {

// The state, parent and start time (clock ticks since boot) of a process,
// from /proc/<pid>/stat; false when it cannot be read.
bool ReadProcessStat(long pid, char& state, long& parent, unsigned long long& start);
bool ReadProcessStat(long pid, char& state, unsigned long long& start);

// Makes this process the child subreaper: a program that leaves its
// process group or session (setsid) and is orphaned comes back to it
// instead of to init, so it can still be ended.
void BecomeSubreaper();

// Kills every descendant still alive, whatever its group or session, and
// reaps it: the children, then what their deaths hand back, until none is
// left. Only descendants whose ancestors are gone or are being ended here
// are reached, which after a command's interpreter has ended is all.
void EndDescendants();

}  // namespace kolbex
