// COMMAND.COM for the host: runs "/C line" the way Kolbex needs it. COPY is
// internal; any other command is looked up on the DOS view of PATH. Only
// programs installed on the host are ever executed: whatever lies in the
// current directory came out of an uploaded archive.

#include "interpreter/command_com_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archivers/sfx_hook.h"
#include "dosapi/dos_rules.h"
#include "host/deadline_posix.h"
#include "host/dos_path_posix.h"
#include "host/drive_map_posix.h"
#include "host/fs_util_posix.h"
#include "host/scratch_posix.h"
#include "host/staged_file_posix.h"

namespace kolbex::bundle {

using host::BaseName;
using host::DirName;
using host::IsDirectory;
using host::IsRegularFile;
using host::Join;

namespace {

using host::DriveMap;

constexpr const char* kNoneCopied = "        0 file(s) copied";

void Say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputs("\r\n", stdout);
}

// Blanks separate words; nothing else in the line has a meaning, so no
// redirection, pipe or separator can come from a file name.
std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

std::string DosName(const DriveMap& drives, const std::string& hostPath,
                    const std::string& fallback) {
  return drives.DosForm(hostPath).value_or(UpperAscii(fallback));
}

// --- COPY -----------------------------------------------------------------

int CopyFailed(const char* why) {
  Say(why);
  Say(kNoneCopied);
  return 1;
}

const char* WriteError(int err) {
  if (err == ENOSPC || err == EDQUOT || err == EFBIG) return "Insufficient disk space";
  if (err == EACCES || err == EPERM || err == EROFS) return "Access denied";
  return "Write fault";
}

const char* CreateError(int err) {
  if (err == ENOSPC || err == EDQUOT) return "Insufficient disk space";
  return err == EACCES || err == EROFS ? "Access denied" : "File creation error";
}

bool IsWriteError(int err) {
  return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EACCES || err == EPERM ||
         err == EROFS;
}

mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Copies byte for byte into a temporary file beside the destination and
// renames it into place only when every byte is on disk, so a full disk
// never leaves a half-written file where the old one stood.
int Copy(const DriveMap& drives, const std::vector<std::string>& args) {
  // DOS's own words for a drive letter that names no drive.
  static constexpr const char* kBadDrive = "Invalid drive specification";
  std::vector<std::string> names;
  for (const std::string& word : args) {
    if (!word.starts_with('/')) names.push_back(word);  // switches (/B, /V) change nothing here
  }
  if (names.empty()) return CopyFailed("Required parameter missing");
  if (names.size() > 2) return CopyFailed("Too many parameters");
  const std::string destWord = names.size() == 2 ? names[1] : ".";

  std::optional<std::string> source = drives.Resolve(names[0]);
  if (!source) return CopyFailed(kBadDrive);
  struct stat srcStat;
  if (stat(source->c_str(), &srcStat) != 0 || !S_ISREG(srcStat.st_mode)) {
    return CopyFailed("File not found");
  }
  std::optional<std::string> target = drives.Resolve(destWord);
  if (!target) return CopyFailed(kBadDrive);
  if (IsDirectory(*target)) {
    std::string name = BaseName(*source);
    *target = Join(*target, host::MatchHostName(*target, name).value_or(name));
  } else if (destWord.ends_with('\\') || destWord.ends_with('/') || destWord.ends_with(':')) {
    return CopyFailed("Path not found");
  }
  const std::string dir = DirName(*target);
  if (!IsDirectory(dir)) return CopyFailed("Path not found");

  mode_t mode = NewFileMode();
  struct stat dstStat;
  if (lstat(target->c_str(), &dstStat) == 0) {
    if (stat(target->c_str(), &dstStat) == 0) {
      if (dstStat.st_dev == srcStat.st_dev && dstStat.st_ino == srcStat.st_ino) {
        return CopyFailed("File cannot be copied onto itself");
      }
      // The owner-write bit is the DOS read-only attribute.
      if (!S_ISREG(dstStat.st_mode) || (dstStat.st_mode & S_IWUSR) == 0) {
        return CopyFailed("Access denied");
      }
      mode = dstStat.st_mode & 0777;
    }
  }

  int in = open(source->c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return CopyFailed(errno == EACCES ? "Access denied" : "File not found");
  host::StagedFile copy(*target, "copy");
  if (!copy.ok()) {
    close(in);
    return CopyFailed(CreateError(copy.error()));
  }
  const char* failure = nullptr;
  host::CopySide failed;
  if (!copy.CopyFrom(in, failed)) {
    const bool read = failed == host::CopySide::Read ||
                      (failed == host::CopySide::Either && !IsWriteError(copy.error()));
    failure = read ? "Read fault" : WriteError(copy.error());
  }
  close(in);
  if (failure == nullptr) {
    struct timespec times[2] = {srcStat.st_atim, srcStat.st_mtim};
    if (fchmod(copy.fd(), mode) != 0 || futimens(copy.fd(), times) != 0) failure = "Access denied";
  }
  if (failure == nullptr && !copy.Close()) failure = WriteError(copy.error());
  const std::string& temp = copy.path();
  // Kolbex replacing an upload by its conversion: only while it is still the
  // file that was converted, looked at once more just before the rename. An
  // identity of zeros: the name was free and nothing may be replaced, which
  // the kernel checks in the rename itself where it can.
  bool renamed = false;
  if (const std::optional<FileIdentity> over = CopyOverFromEnvironment();
      over && failure == nullptr) {
    struct stat now;
    if (*over == FileIdentity{}) {
      if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) == 0) {
        renamed = true;
      } else if (errno == EEXIST) {
        failure = "The destination changed meanwhile";
      } else if (errno != EINVAL && errno != ENOSYS) {
        failure = WriteError(errno);
      } else if (lstat(target->c_str(), &now) == 0) {
        failure = "The destination changed meanwhile";
      }
    } else if (stat(target->c_str(), &now) == 0 && !(IdentityOf(now) == *over)) {
      failure = "The destination changed meanwhile";
    }
  }
  if (failure == nullptr && !renamed && !copy.Place(false)) failure = WriteError(copy.error());
  if (failure != nullptr) return CopyFailed(failure);
  Say("        1 file(s) copied");
  return 0;
}

// --- programs ---------------------------------------------------------------

// The names a command word may stand for: the word itself when it carries
// a program extension, else the word with each of them in DOS order.
std::vector<std::string> Candidates(const std::string& word) {
  std::string last = word.substr(word.find_last_of("\\/:") + 1);
  size_t dot = last.find('.');
  if (dot != std::string::npos) {
    std::string ext = UpperAscii(last.substr(dot + 1));
    for (const char* known : host::kProgramExtensions) {
      if (ext == known) return {word};
    }
    return {};
  }
  std::vector<std::string> names;
  for (const char* ext : host::kProgramExtensions) names.push_back(word + "." + ext);
  return names;
}

std::string OwnDir() {
  std::optional<std::string> self = host::RealPath("/proc/self/exe");
  return self ? DirName(*self) : std::string();
}

// The directories of the DOS PATH, each once (/bin and /usr/bin are often
// the same), with the interpreter's own directory as the bundled one; not
// those that kolbex found holding no program name and that are unchanged.
std::vector<std::string> SearchDirs(const DriveMap& drives) {
  const char* path = getenv("PATH");
  const char* plain = getenv(host::kPlainDirsVariable);
  std::vector<std::string> dirs;
  for (const host::DosPathEntry& entry : host::DosPathEntries(drives, path ? path : "", OwnDir())) {
    struct stat st;
    if (entry.realDir.empty() || stat(entry.realDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      continue;
    }
    if (plain && host::IsPlainDir(plain, st)) continue;
    if (std::find(dirs.begin(), dirs.end(), entry.realDir) == dirs.end()) {
      dirs.push_back(entry.realDir);
    }
  }
  return dirs;
}

// The file a directory search would show under a DOS name: of the host
// names that differ from it only in case the first in byte order, when that
// one is a regular file (links followed). Only the few spellings are looked
// up; the directory is read only when that is cheaper.
std::optional<std::string> VisibleFile(const std::string& dir, const std::string& dosName,
                                       host::SearchListings& listings) {
  if (!IsValidDosName(dosName)) return std::nullopt;
  std::optional<std::string> host = host::MatchHostName(dir, UpperAscii(dosName), &listings);
  if (!host) return std::nullopt;
  std::string path = Join(dir, *host);
  return IsRegularFile(path) ? std::optional<std::string>(path) : std::nullopt;
}

std::optional<std::string> FindOnPath(const DriveMap& drives, const std::string& word) {
  std::vector<std::string> names = Candidates(word);
  if (names.empty()) return std::nullopt;
  host::SearchListings listings;
  listings.namesPerDirectory = static_cast<int>(names.size());
  for (const std::string& dir : SearchDirs(drives)) {
    for (const std::string& name : names) {
      if (std::optional<std::string> path = VisibleFile(dir, name, listings)) return path;
    }
  }
  return std::nullopt;
}

std::optional<std::string> FindExplicit(const DriveMap& drives, const std::string& word) {
  for (const std::string& name : Candidates(word)) {
    std::optional<std::string> path = drives.Resolve(name);
    if (path && IsRegularFile(*path)) return path;
  }
  return std::nullopt;
}

// An ELF file or a "#!" script with its execute bit: a program of the host.
bool IsHostExecutable(const std::string& path) {
  if (!IsRegularFile(path) || access(path.c_str(), X_OK) != 0) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {};
  ssize_t n = read(fd, magic, sizeof magic);
  close(fd);
  if (n >= 2 && magic[0] == '#' && magic[1] == '!') return true;
  return n == 4 && magic[0] == '\x7f' && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// Replaces this process, so the program's exit status is the interpreter's.
int ExecHost(const DriveMap& drives, const std::string& path,
             const std::vector<std::string>& words) {
  std::fflush(stdout);
  std::fflush(stderr);
  int devNull = open("/dev/null", O_RDONLY);
  if (devNull < 0 || dup2(devNull, 0) < 0) {
    Say("Cannot open /dev/null");
    return 1;
  }
  if (devNull != 0) close(devNull);
  std::vector<std::string> args = words;
  args[0] = path;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
  Say("Cannot execute " + DosName(drives, path, words[0]));
  return 1;
}

int RunDosProgram(const DriveMap& drives, const std::string& path, const std::string& word) {
  if (TryUnpackSelfExtractor(path)) return 0;
  Say("Cannot run DOS program " + DosName(drives, path, word));
  return 1;
}

int RunLine(const std::string& line) {
  std::vector<std::string> words = SplitWords(line);
  if (words.empty()) return 0;
  DriveMap drives = DriveMap::FromEnvironment();
  const std::string& command = words[0];
  if (UpperAscii(command) == "COPY") {
    return Copy(drives, std::vector<std::string>(words.begin() + 1, words.end()));
  }
  // A named file is a DOS program wherever it lies: an uploaded GAME.EXE
  // must never run as host code.
  if (command.find_first_of(":\\/") != std::string::npos) {
    std::optional<std::string> path = FindExplicit(drives, command);
    if (path) return RunDosProgram(drives, *path, command);
  } else if (std::optional<std::string> path = FindOnPath(drives, command)) {
    if (IsHostExecutable(*path)) return ExecHost(drives, *path, words);
    return RunDosProgram(drives, *path, command);
  }
  Say("Bad command or file name");
  return 1;
}

}  // namespace

int CommandComMain(int argc, char** argv) {
  // "/C" (any case) and the line, as one argument or several joined by
  // blanks; DOS also takes the line glued to the switch ("/CCOPY A B").
  std::string first = argc > 1 ? argv[1] : "";
  if (UpperAscii(first.substr(0, 2)) != "/C") {
    std::fputs("Usage: COMMAND /C command-line\r\n", stderr);
    return 1;
  }
  std::string line = first.substr(2);
  for (int i = 2; i < argc; ++i) {
    if (i > 2 || !line.empty()) line += ' ';
    line += argv[i];
  }
  return RunLine(line);
}

}  // namespace kolbex::bundle
