#pragma once
// One time limit per archive, shared by every program that works on it.
// Kolbex starts the clock when an archive's conversion begins and hands the
// deadline to the programs it runs through the environment; every tool they
// start is given up at the earlier of its own limit and that deadline, so a
// hung tool costs one limit per archive, however often it is retried.

#include <cstdint>
#include <optional>
#include <string>

namespace kolbex {

// Milliseconds on the system's monotonic clock, which all processes share.
inline constexpr const char* kDeadlineVariable = "KOLBEX_DEADLINE";

int64_t MonotonicMs();
// The deadline in this process's environment; nothing when unset or garbled.
std::optional<int64_t> DeadlineFromEnvironment();

}  // namespace kolbex
