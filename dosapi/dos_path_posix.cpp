/*
 * Turns the host PATH into DOS entries: the text is split at its colons, and each absolute entry,
 * then the bundled directory, goes through the same filter in add.
 */
#include "dosapi/dos_path_posix.h"

namespace kolbex::host {

std::vector<DosPathEntry> DosPathEntries(const DriveMap& drives, std::string_view hostPath,
                                         const std::string& bundledDir) {
  std::vector<DosPathEntry> entries;
  auto add = [&](const std::string& dir) {
    std::optional<std::string> form = drives.DosForm(dir);
    if (!form) return;
    std::string real = RealPath(dir).value_or("");
    if (real == drives.HostCwd()) return;
    entries.push_back({dir, std::move(real), std::move(*form)});
  };
  size_t start = 0;
  while (start < hostPath.size()) {
    size_t end = hostPath.find(':', start);
    if (end == std::string_view::npos) end = hostPath.size();
    std::string entry(hostPath.substr(start, end - start));
    // Steps over the colon: "/a:/b" gives "/a" with start 3, then "/b" with start 6, past the end.
    start = end + 1;
    // A relative entry, the empty one included, is read against the working
    // directory.
    if (!entry.starts_with('/')) continue;
    add(entry);
  }
  add(bundledDir);
  return entries;
}

}  // namespace kolbex::host
