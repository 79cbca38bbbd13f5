#pragma once
// Waiting for a child that has not been reaped, shared by Kolbex's command
// runner and the bundled programs' tool runner.

#include <sys/types.h>

namespace kolbex {

// Sleeps at most maxMs, less when the unreaped child pid ends first: a
// program closes its output just before it exits, so a fixed nap would add
// most of its length to every run. The child stays unreaped.
void AwaitChildExit(pid_t pid, int maxMs);

}  // namespace kolbex
