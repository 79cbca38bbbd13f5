#include "archivers/packers_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "archivers/safe_unpack_posix.h"
#include "dosapi/dos_rules.h"
#include "formats/archive_index.h"
#include "formats/file_source.h"
#include "formats/format_table.h"
#include "formats/lzh_writer.h"
#include "formats/sfx.h"
#include "formats/zip_writer.h"
#include "formats/zoo_writer_posix.h"
#include "host/drive_map_posix.h"
#include "host/fs_util_posix.h"
#include "host/scratch_posix.h"
#include "host/tool_runner_posix.h"

namespace kolbex::bundle {

using host::BaseName;
using host::CopyFileKeepTime;
using host::DirName;
using host::FoundEntry;
using host::IsDirectory;
using host::IsRegularFile;
using host::IsRegularNoLink;
using host::Join;
using host::MakeWorkDir;
using host::MoveReplacing;
using host::ReadWholeFile;
using host::RemoveTree;
using host::RunTool;
using host::SameContents;
using host::ToolLimits;
using host::ToolRun;
using host::WalkTree;

namespace {

constexpr int kCrashRetries = 3;

bool Fail(PackOutcome& outcome, const std::string& why) {
  outcome.why = why;
  return false;
}

// The name an archive is written under in its scratch directory.
std::string TempArchiveName(ArchiveFormat format) {
  return std::string("OUT") + RowOf(format)->extension;
}

// The date words of a staged file (a hard link or a dated copy).
bool DosStamp(const std::string& path, uint16_t& date, uint16_t& time) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  UnixToDosWords(st.st_mtime, date, time);
  return true;
}

struct Staged {
  std::string name;  // as staged in the files directory, and as packed
  bool readOnly = false;
};

// The staged files as members for one of our own writers, dated as staged.
template <typename Source>
bool DatedSources(const std::string& filesDir, const std::vector<Staged>& staged,
                  std::vector<Source>& members, PackOutcome& outcome) {
  for (const Staged& f : staged) {
    Source m;
    // "AT2/MODULES/X.DAT": the writers take the directory apart.
    const size_t slash = f.name.rfind('/');
    m.name = slash == std::string::npos ? f.name : f.name.substr(slash + 1);
    m.directory = slash == std::string::npos ? "" : f.name.substr(0, slash);
    m.hostPath = Join(filesDir, f.name);
    if (!DosStamp(m.hostPath, m.dosDate, m.dosTime)) return Fail(outcome, "cannot read " + f.name);
    members.push_back(std::move(m));
  }
  return true;
}

bool RunPacker(ArchiveFormat packer, const std::string& filesDir, const std::vector<Staged>& staged,
               const std::string& archive, PackOutcome& outcome, const std::string& comment = "") {
  std::vector<std::string> argv;
  const std::string relArchive = "../" + BaseName(archive);
  std::string error;
  switch (packer) {
    case ArchiveFormat::Arc:
      // arc 5.21 prompts for names over 12 characters and loops without
      // input; only 8.3 names reach it.
      argv = {"arc", "a", relArchive};
      break;
    case ArchiveFormat::Zip:  // our own writer, on the tree: PackZipTree
      return Fail(outcome, "no flat ZIP packer");
    case ArchiveFormat::Lzh: {
      std::vector<LzhSource> members;
      if (!DatedSources(filesDir, staged, members, outcome)) return false;
      for (size_t i = 0; i < staged.size(); ++i)
        members[i].attribute = staged[i].readOnly ? 0x21 : 0x20;
      return WriteLzhArchive(archive, members, error) || Fail(outcome, error);
    }
    case ArchiveFormat::Zoo: {
      std::vector<ZooSource> members;
      if (!DatedSources(filesDir, staged, members, outcome)) return false;
      return WriteZooArchiveFiles(archive, members, error, comment) || Fail(outcome, error);
    }
    case ArchiveFormat::Pak:  // packed as ARC (PackedFormat)
    case ArchiveFormat::Lbr:
    case ArchiveFormat::Arj:
    case ArchiveFormat::Rar:
    case ArchiveFormat::None:
      return Fail(outcome, std::string("no packer for ") + FormatName(packer));
  }
  // "./": a name such as "-", "-x" or "@list" stays a file name (arc reads
  // "@list" as a list). It stores the name without the "./".
  for (const Staged& f : staged) argv.push_back("./" + f.name);
  ToolRun run = RunTool(argv, filesDir);
  if (!run.started) return Fail(outcome, argv[0] + " is missing");
  if (!run.Finished()) return Fail(outcome, argv[0] + " did not finish");
  // What the tools print for ENOSPC; the sysop must hear that the disk is
  // full, not only that no archive came out.
  if (run.output.find(std::strerror(ENOSPC)) != std::string::npos) {
    return Fail(outcome, "the work disk is full");
  }
  // The exit code is not believed either way; the read-back decides.
  return true;
}

// Runs a reader in checkDir and retries it when it crashes.
bool RunReader(const std::vector<std::string>& argv, const std::string& checkDir) {
  for (int i = 0; i < kCrashRetries; ++i) {
    ToolRun run = RunTool(argv, checkDir);
    if (run.crashed) {
      RemoveTree(checkDir);
      mkdir(checkDir.c_str(), 0700);
      continue;
    }
    return run.Finished();
  }
  return false;
}

// The regular files a reader left, by upper-cased name; false on anything
// else (a link, a directory, a name twice).
bool FoundByName(const std::string& dir, std::map<std::string, std::string>& byName) {
  for (const FoundEntry& f : WalkTree(dir)) {
    if (!f.regular) return false;
    // lhasa lower-cases level-0 names; the paths are 8.3 and were unique
    // without regard to case.
    if (!byName.emplace(UpperAscii(f.relPath), f.hostPath).second) return false;
  }
  return true;
}

// Every member back, under its own name, byte for byte, and nothing else.
bool SameMembers(const std::string& checkDir, const std::string& filesDir,
                 const std::vector<std::string>& names) {
  std::map<std::string, std::string> byName;
  if (!FoundByName(checkDir, byName) || byName.size() != names.size()) return false;
  for (const std::string& name : names) {
    auto it = byName.find(UpperAscii(name));
    if (it == byName.end() || !SameContents(it->second, Join(filesDir, name))) return false;
  }
  return true;
}

// The archive unpacked by a reader into a check directory and every member
// compared with its file: for a reader that cannot write to its standard
// output.
bool ReadBackIntoFiles(const std::vector<std::string>& reader, const std::string& work,
                       const std::string& filesDir, const std::vector<std::string>& names) {
  std::string checkDir = Join(work, "check");
  RemoveTree(checkDir);
  if (mkdir(checkDir.c_str(), 0700) != 0) return false;
  bool same = RunReader(reader, checkDir) && SameMembers(checkDir, filesDir, names);
  RemoveTree(checkDir);
  return same;
}

bool StageFile(const std::string& from, const std::string& to) {
  // A hard link keeps the date and costs nothing; a copy where links fail.
  return link(from.c_str(), to.c_str()) == 0 || CopyFileKeepTime(from, to);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// NAME~N.EXT, the first such name that no entry of dir takes.
std::string FreeDosName(const std::string& dir, const std::vector<host::DosViewEntry>& view,
                        const std::string& dosName) {
  std::set<std::string> taken;
  for (const host::DosViewEntry& e : view) {
    taken.insert(e.dosName);
    taken.insert(UpperAscii(e.hostName));
  }
  size_t dot = dosName.find('.');
  std::string base = dosName.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : dosName.substr(dot);
  for (int n = 1; n < 100000; ++n) {
    std::string tail = "~" + std::to_string(n);
    std::string name = base.substr(0, 8 - std::min<size_t>(8, tail.size())) + tail + ext;
    if (taken.count(name) == 0 && !IsRegularNoLink(Join(dir, name)) &&
        !IsDirectory(Join(dir, name))) {
      return name;
    }
  }
  return "";
}

// name with every byte outside printable ASCII as '_', made unique among
// taken (upper-cased names) with a ~N tail.
std::string AsciiName(const std::string& name, const std::set<std::string>& taken) {
  std::string ascii = name;
  for (char& c : ascii) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E) c = '_';
  }
  size_t dot = ascii.find('.');
  std::string base = ascii.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : ascii.substr(dot);
  if (taken.count(UpperAscii(ascii)) == 0) return ascii;
  for (int n = 1;; ++n) {
    std::string tail = "~" + std::to_string(n);
    std::string candidate = base.substr(0, 8 - std::min<size_t>(8, tail.size())) + tail + ext;
    if (taken.count(UpperAscii(candidate)) == 0) return candidate;
  }
}

// Why packing failed. When the work drive has less room left than the
// files packed take once more, the sysop must hear that the disk is full,
// not that the archive is bad.
template <typename PathOf>
std::string PackFailure(const std::string& work, size_t count, PathOf pathOf,
                        const std::string& otherwise) {
  uint64_t need = 0;
  for (size_t i = 0; i < count; ++i) {
    struct stat st;
    if (stat(pathOf(i).c_str(), &st) == 0) need += static_cast<uint64_t>(st.st_size);
  }
  struct statvfs fs;
  if (statvfs(work.c_str(), &fs) == 0) {
    const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (free < need) {
      return "the work disk is full: packing needs up to " + std::to_string(need) + " bytes, " +
             std::to_string(free) + " free";
    }
  }
  return otherwise;
}

// --- ZIP: the tree under the current directory, written by us -------------

// Compares what a reader writes on its standard output with the files it
// should come from, one after the other, as it arrives: nothing is stored.
class StreamCompare {
 public:
  explicit StreamCompare(std::vector<std::pair<std::string, uint64_t>> files)
      : files_(std::move(files)) {}
  ~StreamCompare() { CloseCurrent(); }
  StreamCompare(const StreamCompare&) = delete;
  StreamCompare& operator=(const StreamCompare&) = delete;

  bool Feed(const char* data, size_t size) {
    while (size > 0) {
      if (!OpenNext()) return false;  // more data than the files hold
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, left_));
      if (!ReadAll(n) || std::memcmp(buffer_.data(), data, n) != 0) return false;
      data += n;
      size -= n;
      left_ -= n;
    }
    return true;
  }
  // The files met to their end so far.
  size_t Matched() const { return left_ != 0 ? next_ - 1 : next_; }
  // Every file was met to its end.
  bool Complete() {
    if (left_ != 0) return false;
    CloseCurrent();
    while (next_ < files_.size() && files_[next_].second == 0) ++next_;
    return next_ == files_.size();
  }

 private:
  bool OpenNext() {
    while (left_ == 0) {
      CloseCurrent();
      if (next_ == files_.size()) return false;
      const auto& [path, size] = files_[next_++];
      if (size == 0) continue;
      fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd_ < 0) return false;
      left_ = size;
    }
    return true;
  }
  bool ReadAll(size_t n) {
    buffer_.resize(std::max(buffer_.size(), n));
    for (size_t done = 0; done < n;) {
      ssize_t r = read(fd_, buffer_.data() + done, n - done);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }
  void CloseCurrent() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  std::vector<std::pair<std::string, uint64_t>> files_;
  size_t next_ = 0;
  int fd_ = -1;
  uint64_t left_ = 0;
  std::vector<char> buffer_;
};

struct TreeEntry {
  std::string name;  // relative DOS path, '/' separated; a directory ends in '/'
  std::string hostPath;
  bool readOnly = false;
  uint64_t size = 0;
};

// The files below dir (its 8.3 view, never a link) whose names match, with
// an entry for each directory that holds nothing that is packed, so an
// empty directory comes back as one. Directories first are not needed:
// PKUNZIP -d makes the path of every member.
template <typename Matches>
void CollectTree(const std::string& dir, const std::string& prefix, const Matches& matches,
                 const std::string& skip, std::vector<TreeEntry>& out,
                 std::vector<std::string>& dirs) {
  for (const host::DosViewEntry& e : host::ListDosView(dir)) {
    const std::string path = Join(dir, e.hostName);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (e.isDirectory) {
      if (!S_ISDIR(st.st_mode)) continue;  // a link to a directory is not ours to pack
      const size_t before = out.size();
      CollectTree(path, prefix + e.dosName + "/", matches, skip, out, dirs);
      if (out.size() == before) out.push_back({prefix + e.dosName + "/", path, false, 0});
      dirs.push_back(path);
      continue;
    }
    if (!S_ISREG(st.st_mode) || SameFile(path, skip) || !matches(e.dosName)) continue;
    out.push_back({prefix + e.dosName, path, e.readOnly, static_cast<uint64_t>(st.st_size)});
  }
}

// The comments an extractor left beside the members (scratch_posix.h): the
// archive comment's raw bytes, and one line per commented member: its DOS
// path ('\' separators), a TAB, the comment's bytes in hex.
constexpr uint64_t kMostCommentBytes = 16 << 20;

bool ReadSmallFile(const std::string& path, std::string& data) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<uint64_t>(st.st_size) <= kMostCommentBytes && ReadWholeFile(path, data);
}

std::map<std::string, std::string> MemberComments(const std::string& dir) {
  std::map<std::string, std::string> comments;
  std::string text;
  if (!ReadSmallFile(Join(dir, kMemberCommentsFile), text)) return comments;
  auto hexValue = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || (line.size() - tab - 1) % 2 != 0) continue;
    std::string bytes;
    bool good = true;
    for (size_t i = tab + 1; good && i + 1 < line.size(); i += 2) {
      const int hi = hexValue(line[i]), lo = hexValue(line[i + 1]);
      good = hi >= 0 && lo >= 0;
      bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    if (good && bytes.size() <= 0xFFFF) comments[UpperAscii(line.substr(0, tab))] = bytes;
  }
  return comments;
}

// The reader writes every member's data on its standard output, which is
// the files' bytes one after the other, and says it succeeded.
bool StreamMatches(const std::vector<std::string>& reader, const std::string& work,
                   const std::vector<std::pair<std::string, uint64_t>>& files) {
  for (int i = 0; i < kCrashRetries; ++i) {
    StreamCompare compare(files);
    ToolLimits limits;
    limits.keepStderr = false;
    limits.stdoutSink = [&compare](const char* data, size_t size) {
      return compare.Feed(data, size);
    };
    ToolRun run = RunTool(reader, work, limits);
    if (run.crashed) continue;  // unar of this build, now and then
    return run.Finished() && run.exitCode == 0 && compare.Complete();
  }
  return false;
}

// This unar crashes now and then while it streams a Zoo archive (and
// always at the second LZW member of one it writes to files): the stream
// goes on by index from the first member not yet met whole, and a run that
// crashes before it gets one member further is run again, kCrashRetries
// times at most. The files are the archive's members in their order.
bool ZooStreamMatches(const std::string& rel, const std::string& work,
                      const std::vector<std::pair<std::string, uint64_t>>& files) {
  size_t from = 0;
  for (int stuck = 0; stuck < kCrashRetries && from < files.size();) {
    std::vector<std::string> argv = {"unar", "-q", "-o", "-", "-i", rel};
    for (size_t k = from; k < files.size(); ++k) argv.push_back(std::to_string(k));
    StreamCompare compare({files.begin() + static_cast<std::ptrdiff_t>(from), files.end()});
    ToolLimits limits;
    limits.keepStderr = false;
    limits.stdoutSink = [&compare](const char* data, size_t size) {
      return compare.Feed(data, size);
    };
    ToolRun run = RunTool(argv, work, limits);
    if (!run.crashed) return run.Finished() && run.exitCode == 0 && compare.Complete();
    const size_t matched = compare.Matched();
    stuck = matched == 0 ? stuck + 1 : 0;
    from += matched;
  }
  return from == files.size();
}

// The written archive read back: its own directory lists exactly the
// entries written, and a reader other than the writer streams every
// member's data, which is compared with its file on the way.
bool ZipReadsBack(const std::string& work, const std::string& archive,
                  const std::vector<TreeEntry>& entries, const std::vector<ZipSource>& members,
                  const std::string& comment) {
  FileSource source(archive);
  uint64_t start = 0;
  ArchiveIndex index;
  std::string why;
  if (!source.good() || SniffFormat(source, false, start) != ArchiveFormat::Zip ||
      !ReadArchiveIndex(source, ArchiveFormat::Zip, start, index, why) ||
      index.members.size() != entries.size() || index.comment != comment) {
    return false;
  }
  std::vector<std::pair<std::string, uint64_t>> files;
  for (size_t i = 0; i < entries.size(); ++i) {
    const IndexedMember& m = index.members[i];
    const bool directory = entries[i].name.ends_with('/');
    if (m.name != entries[i].name || m.isDirectory != directory ||
        (!directory && m.size != entries[i].size) || m.comment != members[i].comment) {
      return false;
    }
    if (!directory) files.emplace_back(entries[i].hostPath, entries[i].size);
  }
  const std::string rel = BaseName(archive);
  return StreamMatches({"unzip", "-p", "-qq", rel}, work, files) ||
         StreamMatches({"7z", "e", "-so", "-bd", "-y", "-tzip", rel}, work, files);
}

PackOutcome PackZipTree(const std::string& sourceDir, const std::vector<TreeEntry>& entries,
                        const std::vector<std::string>& dirs, const std::string& targetHost,
                        bool move) {
  PackOutcome outcome;
  std::string comment;
  if (ReadSmallFile(Join(sourceDir, kCommentFile), comment) &&
      (comment.size() > 0xFFFF || comment.find("PK\x05\x06") != std::string::npos)) {
    // A reader looking for the end record from the back would find it in
    // the comment: the archive would read as another.
    outcome.notes.push_back("comment dropped: it holds a ZIP end signature");
    comment.clear();
  }
  const std::map<std::string, std::string> comments = MemberComments(sourceDir);
  std::vector<ZipSource> members;
  for (const TreeEntry& t : entries) {
    ZipSource m;
    m.name = t.name;
    const bool directory = t.name.ends_with('/');
    if (!directory) m.hostPath = t.hostPath;
    if (!DosStamp(t.hostPath, m.dosDate, m.dosTime)) {
      outcome.why = "cannot read " + t.name;
      return outcome;
    }
    m.attribute = directory ? 0x10 : t.readOnly ? 0x21 : 0x20;
    std::string dosPath = directory ? t.name.substr(0, t.name.size() - 1) : t.name;
    std::replace(dosPath.begin(), dosPath.end(), '/', '\\');
    if (auto it = comments.find(dosPath); it != comments.end()) m.comment = it->second;
    members.push_back(std::move(m));
  }
  std::string work = MakeWorkDir(sourceDir);
  if (work.empty()) {
    outcome.why = "cannot make a work directory";
    return outcome;
  }
  const std::string archive = Join(work, TempArchiveName(ArchiveFormat::Zip));
  std::string error;
  auto pathOf = [&](size_t i) { return entries[i].hostPath; };
  // Free room is measured while the half-written archive still stands.
  bool ok = WriteZipArchive(archive, members, comment, error) ||
            Fail(outcome, PackFailure(work, entries.size(), pathOf, error));
  ok = ok && (ZipReadsBack(work, archive, entries, members, comment) ||
              Fail(outcome, PackFailure(work, entries.size(), pathOf,
                                        "the archive does not read back as packed")));
  ok = ok && (chmod(archive.c_str(), 0644) == 0 || Fail(outcome, "cannot set permissions"));
  ok = ok && (MoveReplacing(archive, targetHost, error) || Fail(outcome, error));
  RemoveTree(work);
  if (!ok) return outcome;
  outcome.ok = true;
  outcome.members = members.size();
  if (move) {
    for (const TreeEntry& t : entries) {
      // A read-only file stays, as it would on DOS.
      if (!t.name.ends_with('/') && !t.readOnly) unlink(t.hostPath.c_str());
    }
    // Deepest first; one that still holds something stays.
    for (const std::string& dir : dirs) rmdir(dir.c_str());
  }
  return outcome;
}

// An archive of ours read back: its own directory lists each staged name
// once with its size, and a reader streams the data of every member in
// that order, compared with its file on the way (unar a Zoo archive's,
// going on after a crash: ZooStreamMatches). An ARC that nomarch cannot
// read is read by unar into files.
bool ReadsBack(ArchiveFormat packer, const std::string& work, const std::string& archive,
               const std::string& filesDir, const std::vector<std::string>& names) {
  const std::string rel = BaseName(archive);
  std::vector<std::string> reader;
  ArchiveFormat format = ArchiveFormat::None;
  if (packer == ArchiveFormat::Arc) {
    reader = {"nomarch", "-p", rel};
    format = ArchiveFormat::Arc;
  } else if (packer == ArchiveFormat::Lzh) {
    reader = {"lhasa", "pq", rel};
    format = ArchiveFormat::Lzh;
  } else if (packer == ArchiveFormat::Zoo) {
    format = ArchiveFormat::Zoo;  // ZooStreamMatches
  } else {
    return false;  // ZIP: ZipReadsBack
  }
  FileSource source(archive);
  uint64_t start = 0;
  ArchiveIndex index;
  std::string why;
  if (!source.good() || SniffFormat(source, false, start) != format ||
      !ReadArchiveIndex(source, format, start, index, why) ||
      index.members.size() != names.size()) {
    return false;
  }
  std::map<std::string, std::string> byName;
  for (const std::string& name : names) byName[UpperAscii(name)] = Join(filesDir, name);
  std::vector<std::pair<std::string, uint64_t>> files;
  for (const IndexedMember& m : index.members) {
    auto it = byName.find(UpperAscii(m.name));
    struct stat st;
    if (m.isDirectory || m.skipped || it == byName.end() || stat(it->second.c_str(), &st) != 0 ||
        static_cast<uint64_t>(st.st_size) != m.size) {
      return false;
    }
    files.emplace_back(it->second, m.size);
    byName.erase(it);  // each name once
  }
  if (packer == ArchiveFormat::Zoo) return ZooStreamMatches(rel, work, files);
  if (StreamMatches(reader, work, files)) return true;
  return packer == ArchiveFormat::Arc &&
         ReadBackIntoFiles({"unar", "-D", "-f", "-q", "../" + rel}, work, filesDir, names);
}

}  // namespace

PackOutcome PackFiles(ArchiveFormat packer, const std::string& sourceDir,
                      const std::vector<std::string>& patterns, const std::string& targetHost,
                      bool move) {
  PackOutcome outcome;
  if (const FormatRow* row = RowOf(packer);
      row == nullptr || !row->packing || row->layout != packer) {
    outcome.why = std::string("no packer for ") + FormatName(packer);
    return outcome;
  }
  auto matches = [&patterns](const std::string& dosName) {
    for (const std::string& p : patterns)
      if (FcbMatch(p, dosName)) return true;
    return false;
  };
  const bool targetHere = DirName(targetHost) == sourceDir;
  const std::string targetDos = UpperAscii(BaseName(targetHost));
  std::vector<host::DosViewEntry> view = host::ListDosView(sourceDir);
  std::string movedFrom, movedTo;  // host paths, to undo the move on failure
  if (targetHere) {
    // A file named like the new archive is one of the files to pack (an
    // unpacked GAME.ZIP inside GAME.ARC, say): it moves aside to a free
    // name, so the archive neither leaves it out nor takes its place.
    for (const host::DosViewEntry& e : view) {
      if (e.isDirectory || e.dosName != targetDos || !matches(e.dosName)) continue;
      if (!IsRegularNoLink(Join(sourceDir, e.hostName))) continue;
      std::string aside = FreeDosName(sourceDir, view, e.dosName);
      if (aside.empty() ||
          rename(Join(sourceDir, e.hostName).c_str(), Join(sourceDir, aside).c_str()) != 0) {
        outcome.why = "cannot rename " + e.dosName + " out of the new archive's way";
        return outcome;
      }
      movedFrom = Join(sourceDir, e.hostName);
      movedTo = Join(sourceDir, aside);
      view = host::ListDosView(sourceDir);
      break;
    }
  }

  if (packer == ArchiveFormat::Zip) {
    std::vector<TreeEntry> entries;
    std::vector<std::string> dirs;
    CollectTree(sourceDir, "", matches, targetHost, entries, dirs);
    // The file moved aside is packed under its new name, never the target's.
    std::erase_if(entries, [&](const TreeEntry& t) { return t.name == targetDos && targetHere; });
    if (entries.empty()) {
      outcome.why = "no files to pack";
    } else {
      outcome = PackZipTree(sourceDir, entries, dirs, targetHost, move);
    }
    if (!outcome.ok && !movedFrom.empty() && !IsRegularNoLink(movedFrom)) {
      rename(movedTo.c_str(), movedFrom.c_str());
    }
    return outcome;
  }

  struct Source {
    std::string dosName;  // the 8.3 path, '/' between directories
    std::string hostPath;
    bool readOnly;
  };
  std::vector<Source> sources;
  // The files below count too, as PKZIP -rp takes them: the pattern
  // applies to the files of each directory. Links are never followed.
  std::vector<TreeEntry> entries;
  std::vector<std::string> subdirs;  // host paths, deepest first
  CollectTree(sourceDir, "", matches, targetHost, entries, subdirs);
  size_t emptyDirs = 0;
  for (const TreeEntry& t : entries) {
    if (t.name.ends_with('/')) {
      ++emptyDirs;
    } else if (!(targetHere && t.name == targetDos)) {
      sources.push_back({t.name, t.hostPath, t.readOnly});
    }
  }
  // The top's files first: flattened, they keep their names.
  std::stable_partition(sources.begin(), sources.end(),
                        [](const Source& f) { return f.dosName.find('/') == std::string::npos; });
  if (sources.empty()) {
    outcome.why = "no files to pack";
    return outcome;
  }

  // Nothing was packed: a file moved aside gets its own name back.
  auto undoMove = [&movedFrom, &movedTo] {
    if (!movedFrom.empty() && !IsRegularNoLink(movedFrom)) {
      rename(movedTo.c_str(), movedFrom.c_str());
    }
  };
  std::string work = MakeWorkDir(sourceDir);
  if (work.empty()) {
    undoMove();
    outcome.why = "cannot make a work directory";
    return outcome;
  }
  const std::string filesDir = Join(work, "f");
  const std::string archive = Join(work, TempArchiveName(packer));
  std::vector<Staged> staged;
  std::vector<std::string> names;
  std::set<std::string> stagedNames;
  // A format without directories: its files from below go to the top
  // under names of their own.
  const Packing& keeps = *RowOf(packer)->packing;
  const bool flat = !keeps.directories;
  size_t flattened = 0;
  bool ok = mkdir(filesDir.c_str(), 0700) == 0 || Fail(outcome, "cannot make a work directory");
  for (size_t i = 0; ok && i < sources.size(); ++i) {
    // A name the format's tools would not read back as packed gets an
    // ASCII one.
    const bool asciiOnly = keeps.asciiNames;
    const std::string& path = sources[i].dosName;
    const size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (flat && !dir.empty()) {
      dir.clear();
      ++flattened;
    }
    std::set<std::string> taken;  // of the same directory
    for (const std::string& n : stagedNames) {
      if (n.size() > dir.size() && n.compare(0, dir.size(), UpperAscii(dir)) == 0 &&
          n.find('/', dir.size()) == std::string::npos)
        taken.insert(n.substr(dir.size()));
    }
    std::string name = dir + (asciiOnly || flat ? AsciiName(leaf, taken) : leaf);
    stagedNames.insert(UpperAscii(name));
    staged.push_back({name, sources[i].readOnly});
    names.push_back(name);
    for (size_t cut = name.find('/'); ok && cut != std::string::npos; cut = name.find('/', cut + 1))
      ok = mkdir(Join(filesDir, name.substr(0, cut)).c_str(), 0700) == 0 || errno == EEXIST ||
           Fail(outcome, "cannot make a work directory");
    ok = ok && (StageFile(sources[i].hostPath, Join(filesDir, name)) ||
                Fail(outcome, "cannot read " + sources[i].dosName));
  }
  const char* const format = FormatName(packer);
  if (flattened > 0) {
    outcome.notes.push_back(std::string(format) + " holds no directories: " +
                            std::to_string(flattened) + " file(s) flattened under unique names");
  }
  if (emptyDirs > 0) {
    outcome.notes.push_back(std::to_string(emptyDirs) + " empty director" +
                            (emptyDirs == 1 ? "y" : "ies") + " dropped: " + format + " holds none");
  }
  // The comments the extraction left beside the members.
  std::string comment;
  const bool commented = ReadSmallFile(Join(sourceDir, kCommentFile), comment);
  const bool memberComments = IsRegularNoLink(Join(sourceDir, kMemberCommentsFile));
  if (!keeps.archiveComment && !keeps.memberComments) {
    if (commented || memberComments) {
      outcome.notes.push_back(std::string("comments dropped: ") + format + " holds none");
    }
  } else if (!keeps.memberComments && memberComments) {
    outcome.notes.push_back(std::string("member comments dropped: ") + format +
                            " keeps the archive comment");
  }
  ok = ok && RunPacker(packer, filesDir, staged, archive, outcome, comment);
  ok = ok && (IsRegularNoLink(archive) || Fail(outcome, "the packer made no archive"));
  ok = ok && (ReadsBack(packer, work, archive, filesDir, names) ||
              Fail(outcome, PackFailure(
                                work, sources.size(), [&](size_t i) { return sources[i].hostPath; },
                                "the archive does not read back as packed")));
  ok = ok && (chmod(archive.c_str(), 0644) == 0 || Fail(outcome, "cannot set permissions"));
  std::string error;
  ok = ok && (MoveReplacing(archive, targetHost, error) || Fail(outcome, error));
  RemoveTree(work);
  if (!ok) {
    undoMove();
    return outcome;
  }

  outcome.ok = true;
  outcome.members = sources.size();
  if (move) {
    for (const Source& s : sources) {
      // A read-only file stays, as it would on DOS.
      if (!s.readOnly) unlink(s.hostPath.c_str());
    }
    // The directories go with the files packed from them; one that holds
    // more, or never held a packed file, stays.
    std::set<std::string> emptied;
    for (const Source& s : sources) {
      for (std::string d = DirName(s.hostPath); d.size() > sourceDir.size(); d = DirName(d))
        emptied.insert(d);
    }
    for (const std::string& dir : subdirs) {
      if (emptied.count(dir) != 0) rmdir(dir.c_str());
    }
  }
  return outcome;
}

namespace {

// Whether the LZH is in the very form our writer gives it, member for
// member under the paths the safe unpack placed, its end marker the file's
// last byte: what `LHARC m` has just written and read back.
bool InOurWritersForm(const std::string& lzhHost, const std::vector<std::string>& placed) {
  FileSource source(lzhHost);
  if (!source.good()) return false;
  auto byte = [](const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at]));
  };
  auto get16 = [&](const std::string& s, size_t at) { return byte(s, at) | byte(s, at + 1) << 8; };
  auto get32 = [&](const std::string& s, size_t at) {
    return get16(s, at) | get16(s, at + 2) << 16;
  };
  uint64_t pos = 0;
  std::string header;
  for (const std::string& path : placed) {
    if (!source.ReadAt(pos, 22, header)) return false;
    const size_t n = byte(header, 21);
    if (!source.ReadAt(pos, 27 + n, header)) return false;
    const size_t slash = path.rfind('/');
    LzhHeaderFields f;
    f.method = header.substr(2, 5);
    f.originalSize = get32(header, 11);
    f.dosTime = static_cast<uint16_t>(get16(header, 15));
    f.dosDate = static_cast<uint16_t>(get16(header, 17));
    f.attribute = static_cast<uint8_t>(byte(header, 19));
    f.name = slash == std::string::npos ? path : path.substr(slash + 1);
    f.directory = slash == std::string::npos ? "" : path.substr(0, slash);
    f.crc = static_cast<uint16_t>(get16(header, 22 + n));
    const uint32_t extended = static_cast<uint32_t>(LzhLevel1Header(f).size() - (27 + n));
    const uint32_t skip = get32(header, 7);
    if (skip < extended || (f.method != "-lh5-" && f.method != "-lh0-")) return false;
    f.packedSize = skip - extended;
    const std::string expected = LzhLevel1Header(f);
    if (!source.ReadAt(pos, expected.size(), header) || header != expected) return false;
    pos += expected.size() + f.packedSize;
  }
  std::string end;
  return source.Size() == pos + 1 && source.ReadAt(pos, 1, end) && end[0] == '\0';
}

}  // namespace

PackOutcome MakeCheckedSelfExtractor(const std::string& lzhHost, const std::string& outDir,
                                     std::string& outName) {
  PackOutcome outcome;
  if (!IsRegularFile(lzhHost)) {
    outcome.why = "not found";
    return outcome;
  }
  std::string work = MakeWorkDir(outDir);
  if (work.empty()) {
    outcome.why = "cannot make a work directory";
    return outcome;
  }
  // Nothing is wrapped unread: the source is unpacked whole, with the safe
  // names of every extractor, and written afresh in our own form, which the
  // DOS extractor in front of it reads, unless it is in that form already.
  const std::string filesDir = Join(work, "f");
  const std::string fresh = Join(work, UpperAscii(BaseName(lzhHost)));
  std::string error;
  UnpackOutcome unpacked;
  bool ok = mkdir(filesDir.c_str(), 0700) == 0 || Fail(outcome, "cannot make a work directory");
  if (ok) {
    unpacked = SafeUnpack(lzhHost, filesDir, {Extractor::Lhasa});
    ok = unpacked.ok || Fail(outcome, "not unpacked (" + unpacked.why + ")");
  }
  ok = ok && (!unpacked.placed.empty() || Fail(outcome, "the archive holds no files"));
  std::vector<Staged> staged;
  for (const std::string& name : unpacked.placed) staged.push_back({name, false});
  // An archive already in our writer's form, every member just checked, is
  // wrapped as it stands: writing it afresh would encode it all again.
  const bool asItStands = ok && InOurWritersForm(lzhHost, unpacked.placed);
  ok = ok && (asItStands || RunPacker(ArchiveFormat::Lzh, filesDir, staged, fresh, outcome));
  ok = ok && (MakeSelfExtractor(asItStands ? lzhHost : fresh, work, outName, error) ||
              Fail(outcome, error));
  if (ok) {
    const std::string checkDir = Join(work, "check");
    ok = (mkdir(checkDir.c_str(), 0700) == 0 &&
          RunReader({"lhasa", "xf", "../" + outName}, checkDir) &&
          SameMembers(checkDir, filesDir, unpacked.placed)) ||
         Fail(outcome, "the self-extractor does not read back as its archive");
  }
  ok = ok &&
       (chmod(Join(work, outName).c_str(), 0644) == 0 || Fail(outcome, "cannot set permissions"));
  ok = ok &&
       (MoveReplacing(Join(work, outName), Join(outDir, outName), error) || Fail(outcome, error));
  RemoveTree(work);
  if (ok) {
    outcome.ok = true;
    outcome.members = unpacked.placed.size();
  }
  return outcome;
}

}  // namespace kolbex::bundle
