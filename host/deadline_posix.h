#pragma once
// One time limit per archive, shared by every program that works on it.
// Kolbex starts the clock when an archive's conversion begins and hands the
// deadline to the programs it runs through the environment; every tool they
// start is given up at the earlier of its own limit and that deadline, so a
// hung tool costs one limit per archive, however often it is retried.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "host/file_identity.h"

namespace kolbex {

// Milliseconds on the system's monotonic clock, which all processes share.
inline constexpr const char* kDeadlineVariable = "KOLBEX_DEADLINE";

int64_t MonotonicMs();
// The deadline in this process's environment; nothing when unset or garbled.
std::optional<int64_t> DeadlineFromEnvironment();

// The file a COPY may replace: a COPY run with this variable in its
// environment replaces its destination only while that is still the file
// named ("device:inode:size:mtime-ns"), so an upload sent again while its
// first version was converted is never overwritten.
inline constexpr const char* kCopyOverVariable = "KOLBEX_COPY_OVER";

FileIdentity IdentityOf(const struct stat& st);
std::string IdentityText(const FileIdentity& identity);
std::optional<FileIdentity> CopyOverFromEnvironment();

}  // namespace kolbex
