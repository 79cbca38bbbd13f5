#pragma once
// The one signal forwarder: SIGINT, SIGTERM and SIGHUP go on to the process
// group of the child that runs now, so a stop reaches the program doing the
// work, whatever it started in that group.

#include <sys/types.h>

namespace kolbex::host {

enum class AfterInterrupt {
  // Counted, and this process goes on (Kolbex winds its run down).
  Continue,
  // The group is also killed, since no one will be left to wait for it,
  // and this process ends by the signal as it would have without us.
  End,
};

// Installs the handlers once, and sets what follows an interrupt. A signal
// the process was started with ignored (nohup) stays ignored.
void ForwardInterrupts(AfterInterrupt after);
// The group that gets every interrupt; 0 for none. Set with the signals
// blocked around a start, so none is lost in between.
void SetForwardGroup(pid_t group);
// How many interrupts arrived since the handlers were installed.
int InterruptCount();

}  // namespace kolbex::host
