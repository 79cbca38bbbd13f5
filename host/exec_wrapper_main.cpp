// kolbex-exec PARENT PROGRAM ARGV0 ARGS...: arms the parent-death signal,
// which posix_spawn cannot, and becomes PROGRAM. The bundled programs start
// every packaged tool through it (host/child_runner_posix.h), so that a tool
// dies with the program that watches it, however that ends. Kept to a few
// system calls: it runs once for each tool.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 4) return 127;
  char* end = nullptr;
  const long parent = std::strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || parent <= 0) return 127;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Gone before the signal was armed: nothing is left to watch the program.
  if (getppid() != parent) return 127;
  execv(argv[2], argv + 3);
  return 127;
}
