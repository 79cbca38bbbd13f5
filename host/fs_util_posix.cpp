/*
 * Walks directory trees, and reads, compares, copies and moves host files, reporting failure
 * through return values. WalkTree sorts what the recursive Walk gathers, SameContents relies on
 * ReadFull for full chunks, and MoveReplacing copies only when a rename cannot cross file systems.
 * Scratch directories are made and removed by the scratch helpers called here.
 */
#include "host/fs_util_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/scratch_posix.h"
#include "host/staged_file_posix.h"

namespace kolbex::host {

namespace {

// Bounds the recursion: Walk runs at depths 0 to 64, and a directory met at depth 64 is recorded
// itself instead of being entered.
constexpr int kMaxDepth = 64;

void Walk(const std::string& root, const std::string& rel, int depth,
          std::vector<FoundEntry>& out) {
  std::string dirPath = rel.empty() ? root : Join(root, rel);
  DIR* dir = opendir(dirPath.c_str());
  // A directory that cannot be opened adds nothing and raises no error.
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    // The owner marker of a scratch directory is ours, not a tool's output.
    if (n == "." || n == ".." || (rel.empty() && n == kOwnerMarker)) continue;
    names.push_back(n);
  }
  // Closed before any descent, so a deep tree holds one directory stream open at a time, not one
  // for each level.
  closedir(dir);
  for (const std::string& n : names) {
    FoundEntry f;
    f.relPath = rel.empty() ? n : rel + "/" + n;
    f.hostPath = Join(root, f.relPath);
    struct stat st;
    // lstat describes a link itself, so links are recorded and never followed out of the tree. An
    // entry that vanished since the listing is skipped.
    if (lstat(f.hostPath.c_str(), &st) != 0) continue;
    // A directory that is entered adds only its contents, so an empty one leaves no trace. Mode
    // 0700 comes first because without read and search permission it could not be walked.
    if (S_ISDIR(st.st_mode)) {
      // Too deep is refused as a whole; a member of it is then missing.
      if (depth < kMaxDepth && chmod(f.hostPath.c_str(), 0700) == 0) {
        Walk(root, f.relPath, depth + 1, out);
      } else {
        out.push_back(f);
      }
      continue;
    }
    // A hard link could share its inode with a file outside the tree.
    f.regular = S_ISREG(st.st_mode) && st.st_nlink == 1;
    f.size = static_cast<uint64_t>(st.st_size);
    out.push_back(f);
  }
}

}  // namespace

std::string BaseName(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// "a/b" gives "a", "/a" gives "/", and a bare "a" gives ".", so the result can always be used as a
// directory.
std::string DirName(const std::string& path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    // ERANGE means only that the buffer is too small, so it is doubled; any other failure gives
    // "".
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
}

std::string MakeWorkDir(const std::string& parent) { return MakeScratchDir(parent, "work"); }

// One removal for all scratch: it takes the owner marker last.
void RemoveTree(const std::string& path) { RemoveScratchTree(path); }

std::vector<FoundEntry> WalkTree(const std::string& root) {
  std::vector<FoundEntry> out;
  Walk(root, "", 0, out);
  // Directory order varies, so sorting makes the result repeatable. Bytes decide: "a-b" comes
  // before "a/b".
  std::sort(out.begin(), out.end(),
            [](const FoundEntry& a, const FoundEntry& b) { return a.relPath < b.relPath; });
  return out;
}

// data is complete only when this returns true; after a read error it holds what had arrived. A
// link as the last path component is refused.
bool ReadWholeFile(const std::string& path, std::string& data) {
  data.clear();
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

namespace {

// Fills buffer up to size unless the file ends first; -1 on an error.
ssize_t ReadFull(int fd, char* buffer, size_t size) {
  // read may return less than asked before the end. SameContents compares the two counts, so a
  // short read on one side would look like a difference.
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

bool SameContents(const std::string& pathA, const std::string& pathB) {
  // Chunk by chunk: members may be far larger than the memory a bundled
  // program should take.
  constexpr size_t kChunk = 1 << 16;
  int a = open(pathA.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (a < 0) return false;
  int b = open(pathB.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (b < 0) {
    close(a);
    return false;
  }
  struct stat sa, sb;
  bool same = fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_size == sb.st_size;
  std::vector<char> bufA(kChunk), bufB(kChunk);
  while (same) {
    ssize_t na = ReadFull(a, bufA.data(), kChunk);
    ssize_t nb = ReadFull(b, bufB.data(), kChunk);
    if (na < 0 || nb < 0 || na != nb) {
      same = false;
      break;
    }
    // Both files ended together. Two equal files of 65537 bytes take three rounds: 65536, 1 and 0.
    if (na == 0) break;
    same = std::memcmp(bufA.data(), bufB.data(), static_cast<size_t>(na)) == 0;
  }
  close(a);
  close(b);
  return same;
}

bool CopyFileKeepTime(const std::string& src, const std::string& dst) {
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (fstat(in, &st) != 0) {
    close(in);
    return false;
  }
  // O_EXCL refuses an existing dst, so the unlink after a failure removes only a file created
  // here.
  int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  host::CopySide side;
  bool ok = host::CopyAll(in, out, side);
  timespec times[2] = {st.st_atim, st.st_mtim};
  // Set after the data, since writing would change the modification time again.
  if (ok && futimens(out, times) != 0) ok = false;
  // close may be the first to report a failed write, so its result counts.
  if (close(out) != 0) ok = false;
  close(in);
  if (!ok) unlink(dst.c_str());
  return ok;
}

bool MoveReplacing(const std::string& src, const std::string& dst, std::string& error) {
  if (rename(src.c_str(), dst.c_str()) == 0) return true;
  if (errno != EXDEV) {
    error = std::strerror(errno);
    return false;
  }
  // Another file system: copied beside dst and renamed over it.
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) {
    error = std::strerror(errno);
    if (in >= 0) close(in);
    return false;
  }
  host::StagedFile staged(dst, "work");
  host::CopySide side;
  timespec times[2] = {st.st_atim, st.st_mtim};
  bool ok = staged.ok() && staged.CopyFrom(in, side);
  close(in);
  // The mask can be read only by setting it, so it is put back at once. fchmod ignores it, hence
  // the explicit & ~mask: 077 turns 0644 into 0600.
  const mode_t mask = umask(0);
  umask(mask);
  if (ok && (fchmod(staged.fd(), 0644 & ~mask) != 0 || futimens(staged.fd(), times) != 0))
    ok = false;
  // Mode and times are already set when the file takes the name dst, and src is removed only after
  // that, so a failure leaves src in place.
  ok = ok && staged.Close() && staged.Place(false);
  if (!ok) error = std::strerror(staged.error() ? staged.error() : errno);
  if (ok) unlink(src.c_str());
  return ok;
}

// False for a link even when it leads to a regular file, where IsRegularFile answers true.
bool IsRegularNoLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace kolbex::host
