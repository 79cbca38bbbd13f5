#pragma once
// Hidden scratch directories of Kolbex and its bundled programs.
//
// Every hidden entry that the run makes in a work or input directory is a
// directory named ".kx-<tag>-XXXXXX" whose first content is the owner
// marker ".kx-owner" ("kolbex <pid>"). A dot name keeps it out of the 8.3
// view; the marker lets a later run tell what a killed run left behind
// from anything else, and from the scratch of a run that is still alive.

#include <string>

namespace kolbex {

inline constexpr const char* kScratchPrefix = ".kx-";
inline constexpr const char* kOwnerMarker = ".kx-owner";

// Beside the members it unpacks, an extractor leaves the archive's comment
// (raw bytes) and its members' comments (a line per commented member: its
// DOS path with '\\' separators, a TAB, the comment's bytes in hex, LF)
// for the packers that keep comments. Dot names, so no DOS step sees them;
// they go with the work files.
inline constexpr const char* kCommentFile = ".kx-comment";
inline constexpr const char* kMemberCommentsFile = ".kx-member-comments";

// Creates parent/.kx-<tag>-XXXXXX (mode 0700) with its owner marker.
// "" on failure (nothing is left behind then).
std::string MakeScratchDir(const std::string& parent, const std::string& tag);

// True when hostDir is a scratch directory (prefix and marker) whose owner
// process is gone, so it is safe to remove; also one whose marker was never
// finished (its maker was killed at once) and that holds nothing else.
bool IsStaleScratch(const std::string& hostDir);

// Removes a scratch directory (or any directory the run made) and all in
// it, never following a link.
// True when it is gone.
bool RemoveScratchTree(const std::string& hostDir);

// Removes every stale scratch directory directly in hostDir; returns how
// many were removed.
int RemoveStaleScratchIn(const std::string& hostDir);

}  // namespace kolbex
