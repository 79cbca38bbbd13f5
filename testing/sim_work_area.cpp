/*
 * Sets aside, restores and clears work files by editing the SimDos maps and adding to its log.
 * KeepWorkFiles takes copies that RestoreWorkFiles can put back repeatedly until DropWorkFiles
 * discards them. Separately, MarkWorkDirectory notes the paths present, and ClearWorkDirectory
 * needs that mark to tell what has been added since.
 */
#include "testing/sim_work_area.h"

#include <algorithm>
#include <iterator>

#include "dosapi/dos_errors.h"

namespace kolbex::testing {

int SimWorkArea::MarkWorkDirectory() {
  markedDir = dos_.FullPath(".");
  markedPaths.clear();
  for (const auto& [path, file] : dos_.files) {
    if (!SimPathBelow(markedDir, path).empty()) markedPaths.insert(path);
  }
  for (const std::string& dir : dos_.dirs) {
    if (!SimPathBelow(markedDir, dir).empty()) markedPaths.insert(dir);
  }
  dos_.log.push_back("mark " + markedDir);
  return 0;
}

int SimWorkArea::ClearWorkDirectory() {
  if (markedDir.empty()) return dos_error::kPathNotFound;
  DropWorkFiles();
  dos_.log.push_back("take back " + markedDir);
  // Goes by path alone: with A.DOC present at the mark, a later SUB and SUB\B.DOC are removed,
  // while A.DOC stays even if it was rewritten.
  std::erase_if(dos_.files, [&](const auto& f) {
    return !SimPathBelow(markedDir, f.first).empty() && markedPaths.count(f.first) == 0;
  });
  std::erase_if(dos_.dirs, [&](const std::string& d) {
    return !SimPathBelow(markedDir, d).empty() && markedPaths.count(d) == 0;
  });
  return 0;
}

int SimWorkArea::LockDirectory(const std::string& dir, long& holder) {
  holder = 0;
  const std::string full = dos_.FullPath(dir);
  if (dos_.dirs.count(full) == 0) return dos_error::kPathNotFound;
  auto other = lockedElsewhere.find(full);
  if (other != lockedElsewhere.end()) {
    holder = other->second;
    return dos_error::kPermissionDenied;
  }
  dos_.log.push_back("lock " + full);
  locked.insert(full);
  return 0;
}

int SimWorkArea::RemoveStaleScratch(const std::string& dir, int& removed) {
  removed = 0;
  std::string full = dos_.FullPath(dir);
  dos_.log.push_back("clean " + full);
  if (dos_.dirs.count(full) == 0) return dos_error::kPathNotFound;
  for (auto it = dos_.scratch.begin(); it != dos_.scratch.end();) {
    if (it->second && SimParentOf(it->first) == full) {
      it = dos_.scratch.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return 0;
}

int SimWorkArea::KeepWorkFiles() {
  DropWorkFiles();
  // Checked after the drop, so a failed keep leaves no older copies that a restore could bring
  // back.
  if (keepError != 0) return keepError;
  keptFrom = dos_.FullPath("");
  keeping = true;
  std::string entry = "keep " + keptFrom;
  for (const auto& [path, file] : dos_.files) {
    const std::string rel = SimPathBelow(keptFrom, path);
    if (rel.empty()) continue;
    kept[rel] = file;
    entry += " " + rel;
  }
  dos_.log.push_back(entry);
  return 0;
}

int SimWorkArea::RestoreWorkFiles() {
  if (!keeping) return dos_error::kFileNotFound;
  dos_.log.push_back("restore " + keptFrom);
  for (auto it = dos_.files.begin(); it != dos_.files.end();) {
    it = SimPathBelow(keptFrom, it->first).empty() ? std::next(it) : dos_.files.erase(it);
  }
  for (const auto& [rel, file] : kept) {
    const std::string full = SimInDir(keptFrom, rel);
    // ClearWorkFiles may have removed the subdirectory, so it is made again. Storing the entry
    // directly, rather than through AddFile, keeps its serial, so a restored file still has its
    // old identity.
    dos_.MakeDir(SimParentOf(full));
    dos_.files[full] = file;
  }
  return 0;
}

int SimWorkArea::ClearWorkFiles() {
  const std::string dir = dos_.FullPath("");
  dos_.log.push_back("clear " + dir);
  const int error =
      dos_.DeleteWhere([&](const std::string& path) { return !SimPathBelow(dir, path).empty(); });
  // A directory goes only when no file is left at any depth below it, so a file that survived
  // DeleteWhere keeps its parents. An empty rel spares dir itself and whatever lies outside it.
  for (auto it = dos_.dirs.begin(); it != dos_.dirs.end();) {
    const std::string rel = SimPathBelow(dir, *it);
    bool holds = false;
    for (const auto& [path, file] : dos_.files) holds = holds || !SimPathBelow(*it, path).empty();
    it = !rel.empty() && !holds ? dos_.dirs.erase(it) : std::next(it);
  }
  return error;
}

bool SimWorkArea::FilesBelow() {
  const std::string dir = dos_.FullPath("");
  for (const auto& [path, file] : dos_.files) {
    // A backslash in the relative path means a subdirectory: SUB\B.DOC counts, while A.DOC or a
    // file elsewhere does not.
    if (SimPathBelow(dir, path).find('\\') != std::string::npos) return true;
  }
  return false;
}

void SimWorkArea::DropWorkFiles() {
  // Does nothing and logs nothing when no files are kept, so callers need not check first.
  if (!keeping) return;
  dos_.log.push_back("drop");
  kept.clear();
  keptFrom.clear();
  keeping = false;
}

}  // namespace kolbex::testing
