#pragma once
// File-system helpers of the bundled archivers: private work directories,
// walking what a tool left behind without following its links, and
// removing it all again.

#include <cstdint>
#include <string>
#include <vector>

#include "host/drive_map_posix.h"

namespace kolbex::host {

// Creates a private (0700) scratch directory in parent (".kx-work-XXXXXX",
// with its owner marker): a dot name, so the 8.3 view of parent never
// shows it. "" on failure.
std::string MakeWorkDir(const std::string& parent);

// Removes a tree without following links. Missing is fine.
void RemoveTree(const std::string& path);

// One entry a tool left behind.
struct FoundEntry {
  std::string relPath;  // from the walked root, '/' separated
  std::string hostPath;
  bool regular = false;  // a plain file with one link; anything else is refused
  uint64_t size = 0;
};

// Everything below root except directories, sorted by relPath. Directories
// are made searchable on the way (a tool may restore mode 000).
std::vector<FoundEntry> WalkTree(const std::string& root);

bool ReadWholeFile(const std::string& path, std::string& data);
bool SameContents(const std::string& pathA, const std::string& pathB);

// A copy that keeps the modification time; dst is created new (0644).
bool CopyFileKeepTime(const std::string& src, const std::string& dst);

// Moves src to dst, replacing dst; across file systems by copying to a
// temporary name beside dst first, so dst is never half-written.
bool MoveReplacing(const std::string& src, const std::string& dst, std::string& error);

bool IsRegularNoLink(const std::string& path);
bool IsRegularFile(const std::string& path);  // links followed
// The platform layer's path helpers, so every program joins and tests
// paths alike.
using host::IsDirectory;
inline std::string Join(const std::string& dir, const std::string& name) {
  return host::JoinHost(dir, name);
}
std::string CurrentDirectory();

std::string BaseName(const std::string& path);
std::string DirName(const std::string& path);

}  // namespace kolbex::host
