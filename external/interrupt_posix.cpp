/*
 * Interrupts are kept as a running count, set against the count last taken, so several that arrive
 * between two polls read as one ESC.
 */
#include "external/interrupt_posix.h"

#include <signal.h>

namespace kolbex::host {
namespace {

// Only the main flow touches it; the handler only counts.
volatile sig_atomic_t g_taken = 0;

}  // namespace

void InstallInterruptHandlers() { ForwardInterrupts(AfterInterrupt::Continue); }

bool InterruptPending() { return g_taken < InterruptCount(); }

bool TakeInterrupt() {
  if (!InterruptPending()) return false;
  g_taken = InterruptCount();
  return true;
}

std::string InterruptKeyboard::Poll() {
  if (TakeInterrupt()) return "\x1b";
  return keys_.Poll();
}

std::string InterruptKeyboard::ReadLine(const std::function<void(char)>& echo) {
  // Tests the total, not what is untaken: no prompt waits again, even after Poll has given the
  // ESC.
  if (InterruptCount() > 0) return std::string();
  return keys_.ReadLine(echo);
}

}  // namespace kolbex::host
