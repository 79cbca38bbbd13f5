#include "dosbin/packers_posix.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "dosapi/dos_rules.h"
#include "dosapi/drive_map_posix.h"
#include "dosapi/scratch_posix.h"
#include "dosbin/fs_util_posix.h"
#include "dosbin/lsar_listing.h"
#include "dosbin/lzh_writer.h"
#include "dosbin/safe_unpack_posix.h"
#include "dosbin/sfx.h"
#include "dosbin/tool_runner_posix.h"
#include "dosbin/zoo_writer_posix.h"

namespace kolbex::dosbin {

namespace {

constexpr int kCrashRetries = 3;

bool Fail(PackOutcome& outcome, const std::string& why) {
  outcome.why = why;
  return false;
}

const char* TempArchiveName(Packer packer) {
  switch (packer) {
    case Packer::Arc:
      return "OUT.ARC";
    case Packer::Zip:
      return "OUT.ZIP";
    case Packer::Lha:
      return "OUT.LZH";
    case Packer::Zoo:
      return "OUT.ZOO";
  }
  return "OUT";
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

bool RunPacker(Packer packer, const std::string& filesDir, const std::vector<Staged>& staged,
               const std::string& archive, PackOutcome& outcome, const std::string& comment = "") {
  std::vector<std::string> argv;
  const std::string relArchive = "../" + BaseName(archive);
  std::string error;
  switch (packer) {
    case Packer::Arc:
      // arc 5.21 prompts for names over 12 characters and loops without
      // input; only 8.3 names reach it.
      argv = {"arc", "a", relArchive};
      break;
    case Packer::Zip:
      argv = {"zip", "-9", "-X", "-q", "-D", relArchive, "--"};
      break;
    case Packer::Lha: {
      std::vector<LzhSource> members;
      if (!DatedSources(filesDir, staged, members, outcome)) return false;
      for (size_t i = 0; i < staged.size(); ++i)
        members[i].attribute = staged[i].readOnly ? 0x21 : 0x20;
      return WriteLzhArchive(archive, members, error) || Fail(outcome, error);
    }
    case Packer::Zoo: {
      std::vector<ZooSource> members;
      if (!DatedSources(filesDir, staged, members, outcome)) return false;
      return WriteZooArchiveFiles(archive, members, error, comment) || Fail(outcome, error);
    }
  }
  // "./": a name such as "-", "-x" or "@list" stays a file name (zip takes
  // "-" for standard input even after "--"; arc reads "@list" as a list).
  // Both tools store the name without the "./".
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

// unar reads the whole Zoo archive once; this build crashes at random on
// whole archives, so the members that did not come back intact are read
// again one per call, each into a directory of its own.
bool ZooReadsBack(const std::string& rel, const std::string& checkDir, const std::string& filesDir,
                  const std::vector<std::string>& names) {
  const std::string whole = Join(checkDir, "all");
  if (mkdir(whole.c_str(), 0700) != 0) return false;
  RunTool({"unar", "-D", "-f", "-o", "all", rel}, checkDir);
  std::map<std::string, std::string> byName;
  if (!FoundByName(whole, byName)) return false;
  std::set<std::string> wanted;
  for (const std::string& name : names) wanted.insert(UpperAscii(name));
  std::vector<std::string> again;
  for (const auto& [name, path] : byName) {
    if (wanted.count(name) == 0) return false;  // a member nobody packed
  }
  for (const std::string& name : names) {
    auto it = byName.find(UpperAscii(name));
    if (it == byName.end() || !SameContents(it->second, Join(filesDir, name)))
      again.push_back(name);
  }
  if (again.empty()) return true;

  ToolLimits quiet;
  quiet.keepStderr = false;
  std::vector<ListedMember> members;
  ToolRun list;
  for (int i = 0; i < kCrashRetries; ++i) {
    list = RunTool({"lsar", "-j", "../" + rel}, whole, quiet);
    if (!list.crashed) break;
  }
  if (!list.Finished() || !ParseLsarListing(list.output, members)) return false;
  if (members.size() != names.size()) return false;
  for (const std::string& name : again) {
    const ListedMember* found = nullptr;
    for (const ListedMember& m : members) {
      if (UpperAscii(m.name) == UpperAscii(name)) found = &m;
    }
    if (found == nullptr) return false;
    const std::string one = std::to_string(found->index);
    const std::string dir = Join(checkDir, one);
    bool same = false;
    for (int i = 0; i < kCrashRetries && !same; ++i) {
      RemoveTree(dir);
      if (mkdir(dir.c_str(), 0700) != 0) return false;
      ToolRun run = RunTool({"unar", "-D", "-f", "-o", one, "-i", rel, one}, checkDir);
      if (!run.crashed && !run.Finished()) return false;
      std::vector<std::string> single = {name};
      same = SameMembers(dir, filesDir, single);
      if (!run.crashed && !same) return false;
    }
    if (!same) return false;
    RemoveTree(dir);
  }
  return true;
}

// Reads the archive back with a reader other than its writer, trying the
// next reader when one cannot.
bool ReadBack(Packer packer, const std::string& work, const std::string& archive,
              const std::string& filesDir, const std::vector<std::string>& names) {
  const std::string rel = "../" + BaseName(archive);
  std::vector<std::vector<std::string>> readers;
  switch (packer) {
    case Packer::Arc:
      readers = {{"nomarch", "-U", rel}, {"unar", "-D", "-f", "-q", rel}};
      break;
    case Packer::Zip:
      readers = {{"unzip", "-o", "-q", rel}, {"7z", "x", "-y", "-bd", "-tzip", rel}};
      break;
    case Packer::Lha:
      readers = {{"lhasa", "xf", rel}};
      break;
    case Packer::Zoo:
      readers = {{}};  // no command line: unar's own sequence, below
      break;
  }
  for (const auto& reader : readers) {
    std::string checkDir = Join(work, "check");
    RemoveTree(checkDir);
    if (mkdir(checkDir.c_str(), 0700) != 0) return false;
    bool same = reader.empty()
                    ? ZooReadsBack(rel, checkDir, filesDir, names)
                    : RunReader(reader, checkDir) && SameMembers(checkDir, filesDir, names);
    RemoveTree(checkDir);
    if (same) return true;
  }
  return false;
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

// Why a read-back failed. When the work drive has less room left than the
// read-back needs, the sysop must hear that the disk is full, not that the
// archive is bad.
template <typename PathOf>
std::string ReadBackFailure(const std::string& work, size_t count, PathOf pathOf) {
  uint64_t need = 0;
  for (size_t i = 0; i < count; ++i) {
    struct stat st;
    if (stat(pathOf(i).c_str(), &st) == 0) need += static_cast<uint64_t>(st.st_size);
  }
  struct statvfs fs;
  if (statvfs(work.c_str(), &fs) == 0) {
    const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (free < need) {
      return "the work disk is full: the read-back needs " + std::to_string(need) + " bytes, " +
             std::to_string(free) + " free";
    }
  }
  return "the archive does not read back as packed";
}

}  // namespace

PackOutcome PackFiles(Packer packer, const std::string& sourceDir,
                      const std::vector<std::string>& patterns, const std::string& targetHost,
                      bool move) {
  PackOutcome outcome;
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

  struct Source {
    std::string dosName;  // the 8.3 path, '/' between directories
    std::string hostPath;
    bool readOnly;
  };
  std::vector<Source> sources;
  for (const host::DosViewEntry& e : view) {
    if (e.isDirectory) continue;
    std::string path = Join(sourceDir, e.hostName);
    if (!IsRegularNoLink(path)) continue;
    if (SameFile(path, targetHost)) continue;
    if (targetHere && targetDos == e.dosName) continue;
    if (matches(e.dosName)) sources.push_back({e.dosName, path, e.readOnly});
  }
  // Then the directories below, as PKZIP -rp takes them: the pattern
  // applies to the files of each. Links are never followed.
  std::vector<std::string> subdirs;  // host paths, parents first
  std::function<void(const std::string&, const std::string&)> walk =
      [&](const std::string& hostDir, const std::string& dosDir) {
        for (const host::DosViewEntry& e : host::ListDosView(hostDir)) {
          const std::string path = Join(hostDir, e.hostName);
          const std::string dosPath = dosDir.empty() ? e.dosName : dosDir + "/" + e.dosName;
          if (e.isDirectory) {
            struct stat st;
            if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            subdirs.push_back(path);
            walk(path, dosPath);
          } else if (!dosDir.empty() && IsRegularNoLink(path) && matches(e.dosName) &&
                     !SameFile(path, targetHost)) {
            sources.push_back({dosPath, path, e.readOnly});
          }
        }
      };
  for (const host::DosViewEntry& e : view) {
    const std::string path = Join(sourceDir, e.hostName);
    struct stat st;
    if (!e.isDirectory || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    subdirs.push_back(path);
    walk(path, e.dosName);
  }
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
  // ARC holds no directories: its files from below go to the top under
  // names of their own.
  const bool flat = packer == Packer::Arc;
  size_t flattened = 0;
  bool ok = mkdir(filesDir.c_str(), 0700) == 0 || Fail(outcome, "cannot make a work directory");
  for (size_t i = 0; ok && i < sources.size(); ++i) {
    // arc strips the high bit of every name byte, and unar reads Zoo names
    // in a code page of its guessing: such a name is packed under an ASCII
    // one there, or the archive would never read back.
    const bool asciiOnly = packer == Packer::Arc || packer == Packer::Zoo;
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
  if (flattened > 0) {
    outcome.notes.push_back("ARC holds no directories: " + std::to_string(flattened) +
                            " file(s) flattened under unique names");
  }
  // The comments the extraction left beside the members.
  std::string comment;
  const bool commented = IsRegularNoLink(Join(sourceDir, kCommentFile)) &&
                         ReadWholeFile(Join(sourceDir, kCommentFile), comment);
  const bool memberComments = IsRegularNoLink(Join(sourceDir, kMemberCommentsFile));
  if (packer == Packer::Arc || packer == Packer::Lha) {
    if (commented || memberComments) {
      outcome.notes.push_back(std::string("comments dropped: ") +
                              (packer == Packer::Arc ? "ARC" : "LZH") + " holds none");
    }
  } else if (packer == Packer::Zoo && memberComments) {
    outcome.notes.push_back("member comments dropped: Zoo keeps the archive comment");
  }
  ok = ok && RunPacker(packer, filesDir, staged, archive, outcome, comment);
  ok = ok && (IsRegularNoLink(archive) || Fail(outcome, "the packer made no archive"));
  ok = ok && (ReadBack(packer, work, archive, filesDir, names) ||
              Fail(outcome, ReadBackFailure(work, sources.size(),
                                            [&](size_t i) { return sources[i].hostPath; })));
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
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) {
      if (emptied.count(*it) != 0) rmdir(it->c_str());
    }
  }
  return outcome;
}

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
  // DOS extractor in front of it reads.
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
  ok = ok && RunPacker(Packer::Lha, filesDir, staged, fresh, outcome);
  ok = ok && (MakeSelfExtractor(fresh, work, outName, error) || Fail(outcome, error));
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

}  // namespace kolbex::dosbin
