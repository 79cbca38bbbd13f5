#pragma once
// SIGINT, SIGTERM and SIGHUP end a run the way ESC does: the program that
// runs now (the interpreter's process group) gets the signal at once, no
// further command is started, the program logic sees one ESC at its next
// key poll, and the run goes on to the listing update and the report.

#include <string>

#include "host/signal_forward_posix.h"
#include "output/console.h"

namespace kolbex::host {

// Installs the forwarder (host/signal_forward_posix.h), which counts the
// interrupts; the command runner's child gets each one.
void InstallInterruptHandlers();
// True once for each interrupt that the program logic has not yet seen.
bool TakeInterrupt();
// An interrupt arrived that the program logic has not yet seen.
bool InterruptPending();

// A keyboard that reads an interrupt as one ESC, and whose prompt line no
// longer waits once the run has been interrupted.
class InterruptKeyboard : public Keyboard {
 public:
  explicit InterruptKeyboard(Keyboard& keys) : keys_(keys) {}
  std::string Poll() override;
  std::string ReadLine(const std::function<void(char)>& echo) override;

 private:
  Keyboard& keys_;
};

}  // namespace kolbex::host
