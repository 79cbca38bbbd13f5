// Loaded with LD_PRELOAD by the benchmark's memory pass: at exit every
// process of a run leaves its own figures (children excluded) in the
// directory named by KOLBEX_RUSAGE_DIR, as the name of an empty file of its
// own:
//   <pid> <utime µs> <stime µs> <peak resident KiB> <program>
// The program is the base of the name it was called by (argv[0]): the
// bundled programs are one executable under many names.
// No byte is written: a tool run under a cap on the size of the files it
// writes (RLIMIT_FSIZE) would be killed by SIGXFSZ for a line of figures,
// and the run measured would no longer be the run without the probe.
// The peak is VmHWM, the high-water mark of the running image alone: unlike
// ru_maxrss it does not inherit the resident size of the parent that forked
// it, nor of the image before an exec (COMMAND.COM starting an archiver).

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

long Micros(const timeval& t) { return static_cast<long>(t.tv_sec) * 1000000L + t.tv_usec; }

long PeakResidentKib() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[8192];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* at = strstr(text, "VmHWM:");
  return at ? strtol(at + 6, nullptr, 10) : -1;
}

__attribute__((destructor)) void ReportRusage() {
  const char* dir = getenv("KOLBEX_RUSAGE_DIR");
  if (dir == nullptr || *dir == '\0') return;
  rusage self{};
  if (getrusage(RUSAGE_SELF, &self) != 0) return;
  char exe[PATH_MAX] = "?";
  if (program_invocation_name != nullptr && *program_invocation_name != '\0') {
    snprintf(exe, sizeof exe, "%s", program_invocation_name);
  } else if (ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1); n > 0) {
    exe[n] = '\0';
  }
  const char* base = strrchr(exe, '/');
  base = base ? base + 1 : exe;
  char path[PATH_MAX + NAME_MAX + 96];
  int len = snprintf(path, sizeof path, "%s/%d %ld %ld %ld %s", dir, static_cast<int>(getpid()),
                     Micros(self.ru_utime), Micros(self.ru_stime), PeakResidentKib(), base);
  if (len <= 0 || len >= static_cast<int>(sizeof path)) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

}  // namespace
