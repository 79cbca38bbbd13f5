/*
 * Passes SIGINT, SIGTERM and SIGHUP on to one registered process group and counts them. The
 * handler shares its state with the ordinary functions through signal-safe globals, and after
 * forwarding either returns or ends the process by the same signal.
 */
#include "host/signal_forward_posix.h"

#include <signal.h>

#include <cerrno>
#include <mutex>

namespace kolbex::host {
namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Only what the handler may touch.
volatile sig_atomic_t g_count = 0;
volatile sig_atomic_t g_group = 0;
volatile sig_atomic_t g_end = 0;

void OnInterrupt(int sig) {
  const int saved = errno;
  g_count = g_count + 1;
  const pid_t group = g_group;
  if (group > 0) kill(-group, sig);
  if (g_end) {
    if (group > 0) {
      kill(-group, SIGKILL);
      kill(group, SIGKILL);
    }
    // The signal is blocked while its handler runs, so the raised one is delivered, with the
    // default action, once the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
  }
  errno = saved;
}

}  // namespace

void ForwardInterrupts(AfterInterrupt after) {
  // Set outside the call_once, so a later call can still change it.
  g_end = after == AfterInterrupt::End;
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : kInterrupts) {
      struct sigaction old {};
      sigaction(sig, nullptr, &old);
      if (old.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = OnInterrupt;
      sigemptyset(&action.sa_mask);
      // No SA_RESTART: a wait in progress returns, so a run can wind down.
      action.sa_flags = 0;
      sigaction(sig, &action, nullptr);
    }
  });
}

void SetForwardGroup(pid_t group) { g_group = group; }

int InterruptCount() { return g_count; }

}  // namespace kolbex::host
