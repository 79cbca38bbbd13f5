#include "archivers/safe_unpack_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "archivers/lsar_listing.h"
#include "archivers/member_names.h"
#include "dosapi/dos_rules.h"
#include "formats/archive_index.h"
#include "formats/file_source.h"
#include "host/drive_map_posix.h"
#include "host/fs_util_posix.h"
#include "host/scratch_posix.h"
#include "host/tool_runner_posix.h"

namespace kolbex::bundle {

using host::BaseName;
using host::CurrentDirectory;
using host::IsDirectory;
using host::IsRegularNoLink;
using host::Join;
using host::RemoveTree;
using host::RunTool;
using host::ToolLimits;
using host::ToolRun;

namespace {

// unar and lsar of this build crash at random; a crash is retried, a
// refusal is not.
constexpr int kCrashRetries = 3;
constexpr size_t kChunk = 1 << 16;

bool Fail(std::string& why, const std::string& text) {
  why = text;
  return false;
}

bool Reads(Extractor tool, ArchiveFormat format) {
  switch (tool) {
    case Extractor::Nomarch:
      return format == ArchiveFormat::Arc;
    case Extractor::Unzip:
    case Extractor::SevenZip:
      return format == ArchiveFormat::Zip;
    case Extractor::Lhasa:
      return format == ArchiveFormat::Lzh;
    case Extractor::Unar:
      return format != ArchiveFormat::None && format != ArchiveFormat::Arj &&
             format != ArchiveFormat::Rar;
    case Extractor::SevenZipArj:
    case Extractor::UnarArj:
      return format == ArchiveFormat::Arj;
    case Extractor::UnarRar:
      return format == ArchiveFormat::Rar;
  }
  return false;
}

// One extractor's try, in a scratch directory of its own: the archive is
// linked in as SRC.EXT, so no tool ever sees the host path (which may hold
// wildcard characters that unzip would expand), and each member's data
// ends up in a file named by its place in the listing.
struct Job {
  std::string dir;   // the scratch directory, the tool's working directory
  std::string link;  // "SRC.ZIP"
  const ArchiveIndex* index = nullptr;
  std::vector<size_t> files;  // indexes into index->members that must be delivered
};

std::string MemberPath(const Job& job, size_t k) {
  char name[24];
  std::snprintf(name, sizeof name, "m%06zu", k);
  return Join(job.dir, name);
}

// Copies [offset, offset+size) of fd into a new file at path, checking the
// listed CRC on the way.
bool CarveMember(int fd, uint64_t offset, const IndexedMember& m, const std::string& path,
                 std::string& why) {
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return Fail(why, std::string("cannot write a work file: ") + std::strerror(errno));
  std::vector<char> buffer(kChunk);
  uint32_t crc = 0;
  uint64_t left = m.size;
  bool ok = true;
  while (ok && left > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    ssize_t r = pread(fd, buffer.data(), n, static_cast<off_t>(offset + m.size - left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ok = Fail(why, "member data cut short");
      break;
    }
    crc = UpdateCrc(m.crcKind, crc, buffer.data(), static_cast<size_t>(r));
    for (ssize_t done = 0; done < r;) {
      ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(r - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = Fail(why, std::string("cannot write a work file: ") + std::strerror(errno));
        break;
      }
      done += w;
    }
    left -= static_cast<uint64_t>(r);
  }
  if (close(out) != 0 && ok) ok = Fail(why, "cannot write a work file");
  if (ok && m.crcKind != CrcKind::None && crc != m.crc) {
    ok = Fail(why, "CRC error in " + m.name);
  }
  if (!ok) unlink(path.c_str());
  return ok;
}

// After the tool: its directory holds only what we put there and the
// output we asked for. Anything else means it wrote members as files.
bool OnlyOurFiles(const Job& job, const std::set<std::string>& expected, std::string& why) {
  DIR* d = opendir(job.dir.c_str());
  if (d == nullptr) return Fail(why, "cannot read the work directory");
  bool ok = true;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == ".." || n == kOwnerMarker || n == job.link) continue;
    if (expected.count(n) == 0) ok = false;
  }
  closedir(d);
  return ok || Fail(why, "the tool wrote files of its own");
}

uint64_t FileSize(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size)
                                                              : ~0ull;
}

// Whole-archive tools: every member's data in listing order on stdout.
bool ExtractStream(Extractor tool, const Job& job, std::string& why) {
  std::vector<std::string> argv;
  switch (tool) {
    case Extractor::Unzip:
      argv = {"unzip", "-p", "-qq", job.link};
      break;
    case Extractor::SevenZip:
      argv = {"7z", "e", "-so", "-bd", "-y", "-tzip", job.link};
      break;
    case Extractor::SevenZipArj:
      argv = {"7z", "e", "-so", "-bd", "-y", "-tarj", job.link};
      break;
    case Extractor::Lhasa:
      argv = {"lhasa", "pq", job.link};
      break;
    case Extractor::Nomarch:
      argv = {"nomarch", "-p", job.link};
      break;
    default:
      return Fail(why, "no stream extractor");
  }
  uint64_t total = 0;
  for (size_t k : job.files) total += job.index->members[k].size;
  const std::string out = Join(job.dir, "OUT");
  ToolLimits limits;
  limits.stdoutPath = out;
  limits.stdoutCap = total;
  ToolRun run = RunTool(argv, job.dir, limits);
  if (!run.started) return Fail(why, argv[0] + " is missing");
  // unzip's 1 is "completed with warnings" (a stub in front of the ZIP):
  // the data is proven by the listed sizes and CRCs below all the same.
  const bool succeeded = run.exitCode == 0 || (tool == Extractor::Unzip && run.exitCode == 1);
  if (!run.Finished() || !succeeded) {
    return Fail(why, argv[0] + (run.Finished()
                                    ? " failed (exit status " + std::to_string(run.exitCode) + ")"
                                    : " did not finish"));
  }
  if (!OnlyOurFiles(job, {"OUT"}, why)) return false;
  if (FileSize(out) != total) return Fail(why, argv[0] + " delivered the wrong amount of data");
  int fd = open(out.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(why, "cannot read the work file");
  // From the last member back, truncating as we go: the stream and its
  // members never take much more room than the members alone.
  bool ok = true;
  uint64_t end = total;
  for (size_t i = job.files.size(); ok && i-- > 0;) {
    const IndexedMember& m = job.index->members[job.files[i]];
    end -= m.size;
    ok = CarveMember(fd, end, m, MemberPath(job, job.files[i]), why) &&
         (ftruncate(fd, static_cast<off_t>(end)) == 0 || Fail(why, "cannot cut the work file"));
  }
  close(fd);
  unlink(out.c_str());
  return ok;
}

// unar one member per call: whole-archive runs of this build crash at
// random. A Zoo directory is a plain chain, deleted entries included,
// which unar numbers as we do; elsewhere (ARC directories, LBR) lsar's
// listing gives the indexes and must agree with ours. Either way every
// member's size and CRC are checked against our directory.
bool UnarIndexes(const Job& job, std::vector<size_t>& ours, std::vector<int>& indexes,
                 std::string& why) {
  for (size_t k = 0; k < job.index->members.size(); ++k) {
    if (!job.index->members[k].isDirectory) ours.push_back(k);
  }
  if (job.index->format == ArchiveFormat::Zoo) {
    for (size_t k : ours) indexes.push_back(static_cast<int>(k));
    return true;
  }
  ToolLimits listLimits;
  listLimits.keepStderr = false;  // its library's warnings would break the JSON
  ToolRun list;
  for (int i = 0; i < kCrashRetries; ++i) {
    list = RunTool({"lsar", "-j", job.link}, job.dir, listLimits);
    if (!list.crashed) break;
  }
  if (!list.started) return Fail(why, "lsar is missing");
  if (!list.Finished()) return Fail(why, "lsar did not finish listing");
  std::vector<ListedMember> listed;
  if (!ParseLsarListing(list.output, listed)) return Fail(why, "lsar does not recognise it");
  std::vector<const ListedMember*> files;
  for (const ListedMember& l : listed) {
    if (!l.isDirectory) files.push_back(&l);
  }
  if (files.size() != ours.size()) return Fail(why, "lsar lists other members than the archive");
  for (size_t i = 0; i < ours.size(); ++i) {
    const IndexedMember& m = job.index->members[ours[i]];
    if (files[i]->isLink || (files[i]->sizeKnown && files[i]->size != m.size))
      return Fail(why, "lsar lists other members than the archive");
    indexes.push_back(files[i]->index);
  }
  return true;
}

bool ExtractUnar(const Job& job, std::string& why) {
  std::vector<size_t> ours;  // the non-directory entries of our listing, deleted ones too
  std::vector<int> indexes;  // unar's index of each
  if (!UnarIndexes(job, ours, indexes, why)) return false;
  for (size_t i = 0; i < ours.size(); ++i) {
    const IndexedMember& m = job.index->members[ours[i]];
    if (m.skipped) continue;
    const std::string path = MemberPath(job, ours[i]);
    std::string tmp = path + ".out";
    ToolLimits limits;
    limits.stdoutPath = tmp;
    limits.stdoutCap = m.size;
    ToolRun run;
    for (int t = 0; t < kCrashRetries; ++t) {
      unlink(tmp.c_str());
      run = RunTool({"unar", "-q", "-o", "-", "-i", job.link, std::to_string(indexes[i])}, job.dir,
                    limits);
      if (!run.crashed) break;
    }
    if (!run.started) return Fail(why, "unar is missing");
    if (!run.Finished() || run.exitCode != 0) return Fail(why, "unar could not unpack " + m.name);
    std::set<std::string> expected;
    for (size_t done = 0; done < i; ++done) expected.insert(BaseName(MemberPath(job, ours[done])));
    expected.insert(BaseName(tmp));
    if (!OnlyOurFiles(job, expected, why)) return false;
    if (FileSize(tmp) != m.size) return Fail(why, "unar delivered the wrong amount of " + m.name);
    int fd = open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail(why, "cannot read the work file");
    bool ok = CarveMember(fd, 0, m, path, why);
    close(fd);
    unlink(tmp.c_str());
    if (!ok) return false;
  }
  return true;
}

bool RunExtractor(Extractor tool, const Job& job, std::string& why) {
  if (tool == Extractor::Unar || tool == Extractor::UnarArj || tool == Extractor::UnarRar)
    return ExtractUnar(job, why);
  return ExtractStream(tool, job, why);
}

int64_t MemberTime(const IndexedMember& m) {
  if (m.haveUnixTime) return m.unixTime;
  if (m.dosDate != 0) return DosWordsToUnix(m.dosDate, m.dosTime);
  return static_cast<int64_t>(std::time(nullptr));
}

std::vector<std::string> HostNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

bool WriteSmallFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<size_t>(w);
  }
  return close(fd) == 0 && ok;
}

// The members are laid out as a tree in the job's "t" directory under
// their 8.3 paths, with the comment files beside them, and its top entries
// are then renamed into the target: a failure on the way leaves the target
// as it was.
bool Place(const Job& job, const std::string& targetDir, std::vector<std::string>& placed,
           std::string& why) {
  DosTreeNamer names;
  // A directory cannot be replaced by a member, nor a file by a directory.
  for (const host::DosViewEntry& e : host::ListDosView(targetDir)) {
    names.ReserveTop(e.dosName, !e.isDirectory);
  }
  const std::string stage = Join(job.dir, "t");
  if (mkdir(stage.c_str(), 0700) != 0) return Fail(why, "cannot make a work directory");
  std::vector<std::string> tops;  // top entries of stage, in member order
  std::set<std::string> topSeen;
  std::vector<std::string> paths;
  std::string memberComments;
  const std::set<size_t> files(job.files.begin(), job.files.end());
  for (size_t k = 0; k < job.index->members.size(); ++k) {
    const IndexedMember& m = job.index->members[k];
    // A directory entry makes its directory, empty or not; in archive order,
    // so that it and its files agree on its name.
    if (!m.isDirectory && files.count(k) == 0) continue;
    // The name as stored is the upload's; only its 8.3 form is ever used.
    const std::vector<std::string> parts = names.Allocate(m.name, m.isDirectory);
    if (parts.empty()) continue;
    const std::string rel = JoinComponents(parts, '/');
    std::string dir = stage;
    for (size_t i = 0; i + (m.isDirectory ? 0 : 1) < parts.size(); ++i) {
      dir = Join(dir, parts[i]);
      if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return Fail(why, "cannot make the directory " + parts[i]);
    }
    if (topSeen.insert(parts.front()).second) tops.push_back(parts.front());
    if (m.isDirectory) continue;
    std::string from = MemberPath(job, k);
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(MemberTime(m)), 0}};
    // Whatever mode the archive gave: no execute bits, owner-writable.
    if (chmod(from.c_str(), 0644) != 0 || utimensat(AT_FDCWD, from.c_str(), times, 0) != 0)
      return Fail(why, "cannot set the date of " + rel);
    if (rename(from.c_str(), Join(stage, rel).c_str()) != 0)
      return Fail(why, "cannot place " + rel + ": " + std::strerror(errno));
    paths.push_back(rel);
    if (!m.comment.empty()) {
      memberComments += JoinComponents(parts, '\\') + "\t" + Hex(m.comment) + "\n";
    }
  }
  const std::pair<const char*, const std::string*> comments[] = {
      {kCommentFile, &job.index->comment}, {kMemberCommentsFile, &memberComments}};
  for (const auto& [file, text] : comments) {
    if (!text->empty() && !WriteSmallFile(Join(stage, file), *text))
      return Fail(why, "cannot write a work file");
  }
  std::vector<std::string> existing = HostNames(targetDir);
  std::vector<std::string> moved;
  auto undo = [&] {
    for (const std::string& top : moved) RemoveTree(Join(targetDir, top));
  };
  for (const std::string& top : tops) {
    const std::string from = Join(stage, top);
    // An old file of the same name in another case is replaced too, as on DOS.
    if (!IsDirectory(from)) {
      for (const std::string& old : existing) {
        if (old != top && UpperAscii(old) == top && IsRegularNoLink(Join(targetDir, old))) {
          unlink(Join(targetDir, old).c_str());
        }
      }
    }
    if (rename(from.c_str(), Join(targetDir, top).c_str()) != 0) {
      why = "cannot place " + top + ": " + std::strerror(errno);
      undo();
      return false;
    }
    moved.push_back(top);
  }
  // Comments of an earlier archive never stay with this one's members.
  for (const auto& [file, text] : comments) {
    const std::string to = Join(targetDir, file);
    if (text->empty()) {
      unlink(to.c_str());
    } else if (rename(Join(stage, file).c_str(), to.c_str()) != 0) {
      why = std::string("cannot place a work file: ") + std::strerror(errno);
      undo();
      return false;
    }
  }
  placed = std::move(paths);
  return true;
}

// "SRC" plus the archive's own extension when it is a plain one: some tools
// look at the extension, none needs the real name.
std::string SourceLinkName(const std::string& archiveHost) {
  std::string base = BaseName(archiveHost);
  size_t dot = base.rfind('.');
  std::string ext = dot == std::string::npos ? "" : base.substr(dot);
  if (ext.size() > 4 || !IsValidDosName("SRC" + ext)) ext = "";
  return "SRC" + UpperAscii(ext);
}

std::string Accepted(const std::vector<Extractor>& order) {
  std::string names;
  for (ArchiveFormat f :
       {ArchiveFormat::Arc, ArchiveFormat::Zip, ArchiveFormat::Zoo, ArchiveFormat::Lzh,
        ArchiveFormat::Lbr, ArchiveFormat::Arj, ArchiveFormat::Rar}) {
    bool any = false;
    for (Extractor e : order) any = any || Reads(e, f);
    if (any) names += std::string(names.empty() ? "" : " or ") + FormatName(f);
  }
  return names;
}

// A ZIP's tools look for its end from the end of the file, and a RAR 2
// archive has no end block: with bytes after them their tools get a copy
// without those. An ARJ or RAR behind a self-extractor's code is copied
// without the code, which 7z and unar do not look past. The other formats'
// tools stop at the end marker or follow the directory, from a stub on.
bool CutCopyNeeded(const ArchiveIndex& index) {
  const bool arjOrRar = index.format == ArchiveFormat::Arj || index.format == ArchiveFormat::Rar;
  return (index.trailing > 0 && (index.format == ArchiveFormat::Zip || arjOrRar)) ||
         (arjOrRar && index.start > 0);
}

uint64_t CutCopyStart(const ArchiveIndex& index) {
  return index.format == ArchiveFormat::Zip ? 0 : index.start;
}

// [from, to) of the archive as a file of its own.
bool CopyRange(const ByteSource& src, uint64_t from, uint64_t to, const std::string& path) {
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return false;
  bool ok = true;
  std::string chunk;
  for (uint64_t at = from; ok && at < to; at += kChunk) {
    ok = src.ReadAt(at, static_cast<size_t>(std::min<uint64_t>(kChunk, to - at)), chunk);
    for (size_t done = 0; ok && done < chunk.size();) {
      const ssize_t w = write(out, chunk.data() + done, chunk.size() - done);
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += static_cast<size_t>(w);
    }
  }
  return close(out) == 0 && ok;
}

// The bounds, checked on the listing before anything is unpacked (and held
// during the run by the cap on each tool's output).
bool WithinBounds(const ArchiveIndex& index, const std::vector<size_t>& files, uint64_t archiveSize,
                  const std::string& targetDir, std::string& why) {
  if (files.size() > kMaxMembers) {
    return Fail(why, "over the bound of " + std::to_string(kMaxMembers) + " members (" +
                         std::to_string(files.size()) + ")");
  }
  uint64_t total = 0, largest = 0;
  for (size_t k : files) {
    const uint64_t size = index.members[k].size;
    total += size;
    largest = std::max(largest, size);
  }
  if (total / kExpansionRatio > std::max<uint64_t>(archiveSize, 1)) {
    return Fail(why, "over the expansion bound: " + std::to_string(total) + " bytes from " +
                         std::to_string(archiveSize) + " (at most " +
                         std::to_string(kExpansionRatio) + " times)");
  }
  struct statvfs fs;
  if (statvfs(targetDir.c_str(), &fs) == 0) {
    uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    // The stream and the member being cut from it stand side by side.
    uint64_t need = total + largest + kSpaceReserve;
    if (CutCopyNeeded(index)) need += index.end - CutCopyStart(index);
    if (need > free) {
      return Fail(why, "too big for the work drive: " + std::to_string(total) +
                           " bytes unpacked, " + std::to_string(free) + " free");
    }
  }
  return true;
}

}  // namespace

UnpackOutcome SafeUnpack(const std::string& archiveHost, const std::string& targetDir,
                         const std::vector<Extractor>& order, bool selfExtractor) {
  UnpackOutcome outcome;
  FileSource source(archiveHost);
  if (!source.good()) {
    outcome.why = "not found";
    return outcome;
  }
  // Magic bytes first: a file that is no archive costs no tool run.
  uint64_t start = 0;
  const ArchiveFormat format = SniffFormat(source, selfExtractor, start);
  std::vector<Extractor> tools;
  for (Extractor e : order) {
    if (Reads(e, format)) tools.push_back(e);
  }
  // A program that reads every format through unar (PAK) meets a ZIP or an
  // LZH with the format's own tool first: one call instead of one a member.
  if (!tools.empty() && tools.front() == Extractor::Unar) {
    if (format == ArchiveFormat::Zip) tools.insert(tools.begin(), Extractor::Unzip);
    if (format == ArchiveFormat::Lzh) tools.insert(tools.begin(), Extractor::Lhasa);
  }
  if (format == ArchiveFormat::None || tools.empty()) {
    outcome.why = "no " + Accepted(order) + " archive";
    return outcome;
  }
  ArchiveIndex index;
  if (!ReadArchiveIndex(source, format, start, index, outcome.why)) return outcome;
  Job job;
  job.index = &index;
  for (size_t k = 0; k < index.members.size(); ++k) {
    const IndexedMember& m = index.members[k];
    if (m.isSpecial) {
      // A link or a device has no place among DOS files; leaving it out
      // would convert the archive with a member missing.
      outcome.why = "member " + m.name + " is a link or a device";
      return outcome;
    }
    if (!m.isDirectory && !m.skipped) job.files.push_back(k);
  }
  if (job.files.empty()) {
    outcome.why = "no members";
    return outcome;
  }
  if (!WithinBounds(index, job.files, source.Size(), targetDir, outcome.why)) return outcome;

  std::string absolute = archiveHost;
  if (absolute.empty() || absolute[0] != '/') absolute = Join(CurrentDirectory(), absolute);
  job.link = SourceLinkName(absolute);
  for (Extractor tool : tools) {
    job.dir = MakeScratchDir(targetDir, "unpack");
    if (job.dir.empty()) {
      outcome.why = "cannot make a work directory";
      return outcome;
    }
    std::string why;
    const std::string linkPath = Join(job.dir, job.link);
    const bool linked = !CutCopyNeeded(index)
                            ? symlink(absolute.c_str(), linkPath.c_str()) == 0
                            : CopyRange(source, CutCopyStart(index), index.end, linkPath);
    if (!linked) {
      why = "cannot make a work directory";
    } else if (RunExtractor(tool, job, why) && Place(job, targetDir, outcome.placed, why)) {
      outcome.ok = true;
    }
    RemoveTree(job.dir);
    if (outcome.ok) {
      outcome.dropped = index.trailing;
      return outcome;
    }
    outcome.why = why;
  }
  return outcome;
}

void SayUnpacked(const std::string& shown, const UnpackOutcome& outcome) {
  if (outcome.dropped > 0) {
    std::printf("%s: %llu byte(s) after the end of the archive dropped\n", shown.c_str(),
                static_cast<unsigned long long>(outcome.dropped));
  }
  std::printf("Extracting %s: %zu file(s)\n", shown.c_str(), outcome.placed.size());
  std::fflush(stdout);
}

bool UnpackSelfExtractor(const std::string& hostPath) {
  UnpackOutcome outcome =
      SafeUnpack(hostPath, CurrentDirectory(),
                 {Extractor::Lhasa, Extractor::Unzip, Extractor::SevenZip, Extractor::SevenZipArj,
                  Extractor::UnarArj, Extractor::UnarRar},
                 true);
  if (!outcome.ok) return false;
  SayUnpacked(TerminalSafe(UpperAscii(BaseName(hostPath))), outcome);
  return true;
}

}  // namespace kolbex::bundle
