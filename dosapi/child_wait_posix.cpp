/*
 * Polls a pidfd, which becomes readable when the child ends, and naps 1 ms where none can be had.
 */
#include "dosapi/child_wait_posix.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kolbex {

void AwaitChildExit(pid_t pid, int maxMs) {
  int fd = -1;
#ifdef SYS_pidfd_open
  fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
  if (fd < 0) {
    usleep(1000);
    return;
  }
  pollfd p{fd, POLLIN, 0};
  poll(&p, 1, maxMs);
  close(fd);
}

}  // namespace kolbex
