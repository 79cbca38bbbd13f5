/*
 * Counts interrupts in a signal handler and lets the run take note of them later. The handler
 * raises one counter and forwards the signal to the program group set at that moment; taking an
 * interrupt brings a second counter level with the first, so the gap between the two is what is
 * still unseen.
 */
#include "external/interrupt_posix.h"

#include <signal.h>

#include <cerrno>

namespace kolbex::host {
namespace {

// Only what the handler may touch.
volatile sig_atomic_t g_count = 0;
volatile sig_atomic_t g_taken = 0;
volatile sig_atomic_t g_group = 0;

void OnInterrupt(int sig) {
  const int saved = errno;
  g_count = g_count + 1;
  const pid_t group = g_group;
  // A negative pid addresses the whole group. Zero has to be skipped, since kill(0, sig) would
  // signal this process's own group.
  if (group > 0) kill(-group, sig);
  errno = saved;
}

}  // namespace

void InstallInterruptHandlers() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in progress returns, so the run can wind down.
    action.sa_flags = 0;
    sigaction(sig, &action, nullptr);
  }
}

int InterruptCount() { return g_count; }

bool InterruptPending() { return g_taken < g_count; }

bool TakeInterrupt() {
  if (!InterruptPending()) return false;
  // Catches up with the whole count, so three signals before one poll give a single ESC.
  g_taken = g_count;
  return true;
}

void SetInterruptGroup(pid_t group) { g_group = group; }

std::string InterruptKeyboard::Poll() {
  if (TakeInterrupt()) return "\x1b";
  return keys_.Poll();
}

std::string InterruptKeyboard::ReadLine(const std::function<void(char)>& echo) {
  // Asks for the total, not the pending ones: an interrupt already taken as ESC still keeps later
  // prompts from waiting.
  if (InterruptCount() > 0) return std::string();
  return keys_.ReadLine(echo);
}

}  // namespace kolbex::host
