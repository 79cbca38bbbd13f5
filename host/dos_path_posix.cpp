/*
 * Builds the list of PATH directories as DOS sees them, and a survey of those that hold no
 * program. SurveyPlainDirs takes the entries DosPathEntries made and writes one word for each
 * plain directory; IsPlainDir later compares such words with a fresh stat. Both go through
 * PlainWord, so a directory that has changed since no longer matches and has to be searched again.
 */
#include "host/dos_path_posix.h"

#include <algorithm>
#include <set>

#include "host/dos_names.h"

namespace kolbex::host {

namespace {

// Uses the change time, which programs cannot set back as they can the modification time.
std::string PlainWord(const struct stat& dir) {
  return std::to_string(dir.st_dev) + ':' + std::to_string(dir.st_ino) + ':' +
         std::to_string(dir.st_ctim.tv_sec) + ':' + std::to_string(dir.st_ctim.tv_nsec);
}

bool HoldsProgramName(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& name) {
    const std::string upper = UpperAscii(name);
    const size_t dot = upper.find('.');
    // A valid name has one dot at most, so what follows it is the whole extension: "pkzip.exe"
    // gives "EXE".
    if (dot == std::string::npos || !IsValidDosName(upper)) return false;
    const std::string_view ext = std::string_view(upper).substr(dot + 1);
    return std::any_of(std::begin(kProgramExtensions), std::end(kProgramExtensions),
                       [&](const char* known) { return ext == known; });
  });
}

}  // namespace

std::vector<DosPathEntry> DosPathEntries(const DriveMap& drives, std::string_view hostPath,
                                         const std::string& bundledDir) {
  std::vector<DosPathEntry> entries;
  auto add = [&](const std::string& dir) {
    std::optional<std::string> form = drives.DosForm(dir);
    if (!form) return;
    // A missing directory gives "", which never equals the working directory, so it stays in the
    // list.
    std::string real = RealPath(dir).value_or("");
    if (real == drives.HostCwd()) return;
    entries.push_back({dir, std::move(real), std::move(*form)});
  };
  size_t start = 0;
  while (start < hostPath.size()) {
    size_t end = hostPath.find(':', start);
    if (end == std::string_view::npos) end = hostPath.size();
    std::string entry(hostPath.substr(start, end - start));
    start = end + 1;
    // A relative entry, the empty one included, is read against the working
    // directory.
    if (!entry.starts_with('/')) continue;
    add(entry);
  }
  add(bundledDir);
  return entries;
}

std::string SurveyPlainDirs(const std::vector<DosPathEntry>& entries, const timespec& now) {
  std::set<std::string> seen;
  std::string survey;
  for (const DosPathEntry& entry : entries) {
    // Two entries that lead to one directory through links give a single word.
    if (entry.realDir.empty() || !seen.insert(entry.realDir).second) continue;
    struct stat before, after;
    if (stat(entry.realDir.c_str(), &before) != 0 || !S_ISDIR(before.st_mode)) continue;
    if (before.st_ctim.tv_sec + 2 > now.tv_sec) continue;
    // A new listing for each directory, so that its names are read between the two stats and not
    // taken from a cache.
    SearchListings listing;
    const std::vector<std::string>& names = listing.Names(entry.realDir);
    // A reading that failed, or raced with a change, proves nothing.
    if (names.empty() || HoldsProgramName(names)) continue;
    if (stat(entry.realDir.c_str(), &after) != 0 || PlainWord(after) != PlainWord(before)) continue;
    if (!survey.empty()) survey += ';';
    survey += PlainWord(before);
  }
  return survey;
}

bool IsPlainDir(std::string_view survey, const struct stat& dir) {
  const std::string word = PlainWord(dir);
  size_t start = 0;
  // The <= also visits an empty last piece; an empty survey gives just that, which equals no word.
  while (start <= survey.size()) {
    size_t end = survey.find(';', start);
    if (end == std::string_view::npos) end = survey.size();
    if (survey.substr(start, end - start) == word) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace kolbex::host
