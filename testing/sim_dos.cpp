/*
 * Simulates a DOS disk in memory, with files, directories and scratch entries kept in containers
 * keyed by full path. FullPath brings each path to one upper-case form before it serves as a key,
 * so the failures a test plants meet the same file however it is spelled. Open and Replace hand
 * out objects that refer back to the SimDos and look their file up by path, so the SimDos must
 * outlive them. Find, Open, SetStamp, Delete, Replace and Commit add to log in call order, before
 * their outcome is known.
 */
#include "testing/sim_dos.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>

#include "dosapi/dos_errors.h"
#include "dosapi/dos_rules.h"

namespace kolbex::testing {

// A root is its own parent: "C:\" gives "C:\", while "C:\WORK\A.TXT" gives "C:\WORK". Code that
// climbs by parents therefore has to stop at length 3.
std::string SimParentOf(const std::string& full) {
  size_t slash = full.rfind('\\');
  if (slash == std::string::npos) return full;
  if (slash == 2) return full.substr(0, 3);  // "C:\"
  return full.substr(0, slash);
}

// A root already ends in a backslash and is the only full path of length 3 that stands for a
// directory with one, so no second one is added.
std::string SimInDir(const std::string& dir, const std::string& leaf) {
  return dir.size() == 3 ? dir + leaf : dir + "\\" + leaf;
}

// The prefix is compared with its separator, so "C:\WORKS\A" is not below "C:\WORK". For
// "C:\WORK\SUB\A" the result is "SUB\A"; the directory itself gives "".
std::string SimPathBelow(const std::string& dir, const std::string& full) {
  const std::string prefix = dir.ends_with('\\') ? dir : dir + "\\";
  return full.size() > prefix.size() && full.compare(0, prefix.size(), prefix) == 0
             ? full.substr(prefix.size())
             : "";
}

namespace {

// "C:\" for the root, "C:\WORK" below it.
std::string JoinDir(char drive, const std::vector<std::string>& parts) {
  std::string out{drive, ':', '\\'};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += parts[i];
  }
  return out;
}

std::string LeafOf(const std::string& full) {
  size_t slash = full.rfind('\\');
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

std::string Hex4(uint16_t word) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(word));
  return buf;
}

// Keeps the path and not an iterator, because the file may be deleted while the handle is open.
// Position, written count and closed state belong to the handle, the content to the SimDos.
class SimDosFile : public DosFile {
 public:
  SimDosFile(SimDos& dos, std::string path, OpenMode mode)
      : dos_(dos), path_(std::move(path)), mode_(mode) {}

  int Read(char* buffer, size_t max, size_t& got) override {
    got = 0;
    if (closed_ || mode_ != OpenMode::Input) return dos_error::kAccessDenied;
    auto it = dos_.files.find(path_);
    if (it == dos_.files.end()) return 0;  // deleted while open: reads as ended
    const std::string& content = it->second.content;
    // The end of the file is no error: the result is 0 with got at 0.
    if (pos_ >= content.size()) return 0;
    got = std::min(max, content.size() - pos_);
    content.copy(buffer, got, pos_);
    pos_ += got;
    return 0;
  }

  int Write(const char* data, size_t size) override {
    if (closed_ || mode_ != OpenMode::Output) return dos_error::kAccessDenied;
    auto it = dos_.files.find(path_);
    if (it == dos_.files.end()) return dos_error::kAccessDenied;
    size_t take = size;
    int error = 0;
    auto fail = dos_.failWrites.find(path_);
    // The limit counts what this handle has written. With a limit of 10 and 8 bytes written, a
    // write of 5 appends 2 and returns the planted error; the next one appends nothing and fails
    // again.
    if (fail != dos_.failWrites.end() && written_ + size > fail->second.first) {
      // Like a disk that fills up: what fits is written, then the error.
      take = fail->second.first > written_ ? fail->second.first - written_ : 0;
      error = fail->second.second;
    }
    it->second.content.append(data, take);
    written_ += take;
    return error;
  }

  int64_t Length() override {
    auto it = dos_.files.find(path_);
    return it == dos_.files.end() ? 0 : static_cast<int64_t>(it->second.content.size());
  }

  int Close() override {
    closed_ = true;
    return 0;
  }

 private:
  SimDos& dos_;
  std::string path_;
  OpenMode mode_;
  size_t pos_ = 0;
  size_t written_ = 0;
  bool closed_ = false;
};

// Collects the new content in staged_, so the target stays as it was until Commit. Destroying the
// object without a Commit drops the staged text.
class SimReplacement : public DosReplacement {
 public:
  SimReplacement(SimDos& dos, std::string target, std::string scratch)
      : dos_(dos), target_(std::move(target)), scratch_(std::move(scratch)) {}
  // The scratch entry made by Replace lasts as long as this object, so it is still there after a
  // Commit until the object is destroyed.
  ~SimReplacement() override { dos_.scratch.erase(scratch_); }

  int Write(const char* data, size_t size) override {
    if (done_) return dos_error::kAccessDenied;
    size_t take = size;
    int error = 0;
    // The limit is looked up under the target's path, not the scratch one, and measured against
    // all that is staged.
    auto fail = dos_.failWrites.find(target_);
    if (fail != dos_.failWrites.end() && staged_.size() + size > fail->second.first) {
      take = fail->second.first > staged_.size() ? fail->second.first - staged_.size() : 0;
      error = fail->second.second;
    }
    staged_.append(data, take);
    return error;
  }

  int Commit() override {
    if (done_) return dos_error::kAccessDenied;
    // Set before the planted failure is looked up, so a failed commit is final: later calls of
    // Write and Commit are refused.
    done_ = true;
    dos_.log.push_back("commit " + target_);
    auto fail = dos_.failCommit.find(target_);
    if (fail != dos_.failCommit.end()) return fail->second;
    // An existing target keeps its date, time and serial and changes only its content; a missing
    // one is created here.
    SimFile& file = dos_.files[target_];
    file.content = std::move(staged_);
    return 0;
  }

 private:
  SimDos& dos_;
  std::string target_, scratch_, staged_;
  bool done_ = false;
};

}  // namespace

SimDos::SimDos() {
  AddDrive('C', DiskSpace{4, 40000, 512});
  MakeDir("C:\\WORK");
  SetCurrent('C', "WORK");
  log.clear();
}

void SimDos::SetVersion(int major, int minor) {
  major_ = major;
  minor_ = minor;
}

void SimDos::AddDrive(char letter, DiskSpace space) {
  char l = UpperAscii(std::string(1, letter))[0];
  space_[l] = space;
  // emplace leaves the current directory alone when the drive is added again; only its space is
  // replaced.
  curDir_.emplace(l, "");
  dirs.insert(std::string{l, ':', '\\'});
}

void SimDos::SetFreeSpace(char letter, DiskSpace space) {
  space_[UpperAscii(std::string(1, letter))[0]] = space;
}

// Switches the current drive too, and creates the directory. dir is taken from the root, and what
// is stored has neither drive nor leading backslash: "WORK", or "" for the root.
void SimDos::SetCurrent(char drive, const std::string& dir) {
  drive_ = UpperAscii(std::string(1, drive))[0];
  std::string full = FullPath(std::string{drive_, ':', '\\'} + dir);
  MakeDir(full);
  curDir_[drive_] = full.size() > 3 ? full.substr(3) : "";
}

// Adds the missing parents as well, up to the root, so a directory made here has its whole path in
// dirs.
void SimDos::MakeDir(const std::string& path) {
  std::string full = FullPath(path);
  while (true) {
    dirs.insert(full);
    if (full.size() <= 3) break;
    full = SimParentOf(full);
  }
}

void SimDos::AddFile(const std::string& path, const std::string& content, uint16_t date,
                     uint16_t time, bool readOnly) {
  std::string full = FullPath(path);
  MakeDir(SimParentOf(full));
  // Adding over an existing file gives it a new serial, so Identify reports a different file even
  // when content and stamp are equal.
  files[full] = SimFile{content, date, time, readOnly, ++lastSerial};
}

// Unlike Delete, this ignores the read-only mark and leaves no trace in log.
void SimDos::RemoveFile(const std::string& path) { files.erase(FullPath(path)); }

// The error planted here also answers SetStamp and Replace for that path.
void SimDos::FailOpen(const std::string& path, int error) { failOpen[FullPath(path)] = error; }

void SimDos::FailWritesAfter(const std::string& path, size_t limit, int error) {
  failWrites[FullPath(path)] = {limit, error};
}

void SimDos::FailCommit(const std::string& path, int error) { failCommit[FullPath(path)] = error; }

void SimDos::AddScratch(const std::string& path, bool stale) {
  std::string full = FullPath(path);
  MakeDir(SimParentOf(full));
  // Scratch entries live apart from files and dirs, so Find, FilesIn and Exists do not report
  // them.
  scratch[full] = stale;
}

bool SimDos::Exists(const std::string& path) const {
  std::string full = FullPath(path);
  return files.count(full) > 0 || dirs.count(full) > 0;
}

// The pointer leads into files and must not be used after the entry is removed.
const SimFile* SimDos::File(const std::string& path) const {
  auto it = files.find(FullPath(path));
  return it == files.end() ? nullptr : &it->second;
}

// A missing file and an empty one both give ""; File tells them apart.
std::string SimDos::Content(const std::string& path) const {
  const SimFile* f = File(path);
  return f ? f->content : "";
}

std::vector<std::string> SimDos::FilesIn(const std::string& dir) const {
  std::string full = FullPath(dir);
  std::vector<std::string> names;
  for (const auto& [path, file] : files) {
    if (SimParentOf(path) == full) names.push_back(LeafOf(path));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Works on the text alone and does not check that anything exists. With WORK current on D:,
// "D:..\files\a.arc" becomes "WORK\..\FILES\A.ARC" and then "D:\FILES\A.ARC".
std::string SimDos::FullPath(const std::string& path) const {
  std::string p = UpperAscii(path);
  char drive = drive_;
  if (p.size() >= 2 && p[1] == ':') {
    drive = p[0];
    p = p.substr(2);
  }
  std::vector<std::string> parts;
  // A path without a leading separator starts at that drive's own current directory, so "D:" alone
  // means D:\WORK if that is current. A drive that was not added starts at its root.
  if (p.empty() || (p[0] != '\\' && p[0] != '/')) {
    auto cur = curDir_.find(drive);
    if (cur != curDir_.end()) p = cur->second + "\\" + p;
  }
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find_first_of("\\/", start);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(start, end - start);
    if (part == "..") {
      // ".." at the root stays at the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  return JoinDir(drive, parts);
}

void SimDos::Version(int& major, int& minor) {
  major = major_;
  minor = minor_;
}

char SimDos::CurrentDrive() { return offDrive_ ? '\0' : drive_; }

std::string SimDos::CurrentDir() { return curDir_[drive_]; }

DiskSpace SimDos::FreeSpace(char drive) {
  // Notes how many log entries stood before the query, so a test can tell between which operations
  // it came.
  freeSpaceAt.push_back(log.size());
  auto it = space_.find(UpperAscii(std::string(1, drive))[0]);
  if (it == space_.end()) return DiskSpace{65535, 0, 0};
  return it->second;
}

namespace {

// Splits a DOS pattern into its directory part (as written, "" for the
// current directory) and the name pattern after the last separator.
void SplitPattern(const std::string& pattern, std::string& dir, std::string& name) {
  // The separator stays with the directory part: "\*.*" gives "\", the root, where "" would mean
  // the current directory. "D:*.ARC" splits into "D:" and "*.ARC".
  size_t slash = pattern.find_last_of("\\/");
  size_t colon = pattern.size() >= 2 && pattern[1] == ':' ? 2 : 0;
  if (slash == std::string::npos) {
    dir = pattern.substr(0, colon);
    name = pattern.substr(colon);
  } else {
    dir = pattern.substr(0, slash + 1);
    name = pattern.substr(slash + 1);
  }
}

}  // namespace

// Matches files directly in the directory; subdirectories are not listed. found is emptied first,
// so an error leaves no entries of an earlier search.
int SimDos::Find(const std::string& pattern, std::vector<DirEntry>& found) {
  found.clear();
  std::string dirPart, name;
  SplitPattern(pattern, dirPart, name);
  std::string dir = FullPath(dirPart);
  name = UpperAscii(name);
  log.push_back("find " + SimInDir(dir, name));
  if (dirs.count(dir) == 0) return 3;
  for (const auto& [path, file] : files) {
    if (SimParentOf(path) != dir || !FcbMatch(name, LeafOf(path))) continue;
    DirEntry e;
    e.name = LeafOf(path);
    e.attr = file.readOnly ? 0x01 : 0;
    e.date = file.date;
    e.time = file.time;
    e.size = file.content.size();
    found.push_back(e);
  }
  // Sorting by name makes the result independent of the container's order.
  std::sort(found.begin(), found.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return found.empty() ? 2 : 0;
}

int SimDos::Open(const std::string& name, OpenMode mode, std::unique_ptr<DosFile>& file) {
  file.reset();
  std::string full = FullPath(name);
  log.push_back("open " + full + (mode == OpenMode::Input ? " input" : " output"));
  auto fail = failOpen.find(full);
  // A planted error comes before every other check, so it also holds for a file that does not
  // exist.
  if (fail != failOpen.end()) return fail->second;
  if (dirs.count(SimParentOf(full)) == 0) return dos_error::kPathNotFound;
  auto it = files.find(full);
  if (mode == OpenMode::Input) {
    if (it == files.end()) return dos_error::kFileNotFound;  // also a directory
  } else {
    if (dirs.count(full) > 0) return dos_error::kAccessDenied;
    if (it != files.end() && it->second.readOnly) return dos_error::kAccessDenied;
    if (it == files.end()) {
      files[full] = SimFile{};
      // Only a newly created file takes a new serial; an existing one is emptied in place and
      // keeps its serial, date and time.
      files[full].serial = ++lastSerial;
    } else {
      it->second.content.clear();
    }
  }
  file = std::make_unique<SimDosFile>(*this, full, mode);
  return 0;
}

int SimDos::SetStamp(const std::string& name, uint16_t date, uint16_t time) {
  std::string full = FullPath(name);
  log.push_back("stamp " + full + " " + Hex4(date) + " " + Hex4(time));
  auto fail = failOpen.find(full);
  if (fail != failOpen.end()) return fail->second;
  auto it = files.find(full);
  if (it == files.end()) return dos_error::kFileNotFound;
  if (it->second.readOnly) return dos_error::kAccessDenied;
  it->second.date = date;
  it->second.time = time;
  return 0;
}

int SimDos::Identify(const std::string& name, FileIdentity& identity) {
  const std::string full = FullPath(name);
  if (dirs.count(SimParentOf(full)) == 0) return dos_error::kPathNotFound;
  auto it = files.find(full);
  if (it == files.end()) return dos_error::kFileNotFound;
  // Date and time form one number with the date on top: 0x5AEB and 0x5942 give 0x5AEB5942. The
  // date is widened before the shift because a word from 0x8000 up would not fit an int after it.
  identity = FileIdentity{0, it->second.serial, static_cast<int64_t>(it->second.content.size()),
                          (int64_t{it->second.date} << 16) | it->second.time};
  return 0;
}

int SimDos::Delete(const std::string& pattern) {
  std::string dirPart, name;
  SplitPattern(pattern, dirPart, name);
  std::string dir = FullPath(dirPart);
  name = UpperAscii(name);
  log.push_back("delete " + SimInDir(dir, name));
  if (dirs.count(dir) == 0) return dos_error::kPathNotFound;
  return DeleteWhere([&](const std::string& path) {
    return SimParentOf(path) == dir && FcbMatch(name, LeafOf(path));
  });
}

// Read-only matches are passed over while the others are still deleted, so with one of each the
// plain file is gone and the result is 75. File-not-found means that nothing matched.
int SimDos::DeleteWhere(const std::function<bool(const std::string&)>& chosen) {
  bool matched = false, refused = false;
  for (auto it = files.begin(); it != files.end();) {
    if (!chosen(it->first)) {
      ++it;
      continue;
    }
    matched = true;
    if (it->second.readOnly) {
      refused = true;
      ++it;
    } else {
      // erase returns the next entry; the erased iterator must not be advanced.
      it = files.erase(it);
    }
  }
  if (!matched) return dos_error::kFileNotFound;
  return refused ? 75 : 0;
}

int SimDos::Replace(const std::string& name, std::unique_ptr<DosReplacement>& replacement) {
  replacement.reset();
  std::string full = FullPath(name);
  log.push_back("replace " + full);
  auto fail = failOpen.find(full);
  if (fail != failOpen.end()) return fail->second;
  if (dirs.count(SimParentOf(full)) == 0) return dos_error::kPathNotFound;
  if (dirs.count(full) > 0) return dos_error::kAccessDenied;
  auto it = files.find(full);
  if (it != files.end() && it->second.readOnly) return dos_error::kAccessDenied;
  // The counter only grows, so replacements open at the same time in one directory get different
  // scratch names. The entry is marked as not stale.
  std::string tmp = SimInDir(SimParentOf(full), ".KX-NEW-" + std::to_string(++scratchMade));
  scratch[tmp] = false;
  replacement = std::make_unique<SimReplacement>(*this, full, tmp);
  return 0;
}

}  // namespace kolbex::testing
