/*
 * Reads the monotonic clock and parses a deadline from the environment.
 */
#include "dosapi/deadline_posix.h"

#include <stdlib.h>
#include <time.h>

#include <cerrno>

namespace kolbex {

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::optional<int64_t> DeadlineFromEnvironment() {
  const char* text = getenv(kDeadlineVariable);
  // strtoll would accept leading blanks and a sign, so a digit must come first: "1500" passes,
  // "-5" and "15x" give nothing.
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace kolbex
