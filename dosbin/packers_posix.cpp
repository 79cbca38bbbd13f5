#include "dosbin/packers_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "dosapi/dos_rules.h"
#include "dosapi/drive_map_posix.h"
#include "dosbin/fs_util_posix.h"
#include "dosbin/lsar_listing.h"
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

bool RunPacker(Packer packer, const std::string& filesDir, const std::vector<std::string>& names,
               const std::string& archive, PackOutcome& outcome) {
  std::vector<std::string> argv;
  const std::string relArchive = "../" + BaseName(archive);
  switch (packer) {
    case Packer::Arc:
      // arc 5.21 prompts for names over 12 characters and loops without
      // input; only 8.3 names reach it.
      argv = {"arc", "a", relArchive};
      break;
    case Packer::Zip:
      argv = {"zip", "-9", "-X", "-j", "-q", "-D", relArchive, "--"};
      break;
    case Packer::Lha:
      argv = {"jlha", "a", relArchive};
      break;
    case Packer::Zoo: {
      std::vector<ZooMember> members;
      for (const std::string& name : names) {
        ZooMember m;
        m.name = name;
        std::string path = Join(filesDir, name);
        struct stat st;
        if (!ReadWholeFile(path, m.data) || stat(path.c_str(), &st) != 0) {
          return Fail(outcome, "cannot read " + name);
        }
        UnixToDosWords(st.st_mtime, m.dosDate, m.dosTime);
        members.push_back(std::move(m));
      }
      std::string error;
      if (!WriteZooArchive(archive, members, error)) return Fail(outcome, error);
      return true;
    }
  }
  argv.insert(argv.end(), names.begin(), names.end());
  ToolRun run = RunTool(argv, filesDir);
  if (!run.started) return Fail(outcome, argv[0] + " is missing");
  if (!run.Finished()) return Fail(outcome, argv[0] + " did not finish");
  // What the tools print for ENOSPC; the sysop must hear that the disk is
  // full, not only that no archive came out.
  if (run.output.find(std::strerror(ENOSPC)) != std::string::npos) {
    return Fail(outcome, "the work disk is full");
  }
  // The exit code is not believed either way (jlha says 0 for a missing
  // input); the read-back decides.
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

// unar one member per call, each into a directory of its own.
bool ReadWithUnar(const std::string& relArchive, const std::string& checkDir) {
  ToolLimits quiet;
  quiet.keepStderr = false;
  std::vector<ListedMember> members;
  ToolRun list;
  for (int i = 0; i < kCrashRetries; ++i) {
    list = RunTool({"lsar", "-j", relArchive}, checkDir, quiet);
    if (!list.crashed) break;
  }
  if (!list.Finished() || !ParseLsarListing(list.output, members)) return false;
  for (const ListedMember& m : members) {
    std::string dir = Join(checkDir, std::to_string(m.index));
    if (mkdir(dir.c_str(), 0700) != 0) return false;
    std::vector<std::string> argv = {"unar",
                                     "-D",
                                     "-f",
                                     "-o",
                                     std::to_string(m.index),
                                     "-i",
                                     relArchive,
                                     std::to_string(m.index)};
    bool done = false;
    for (int i = 0; i < kCrashRetries && !done; ++i) {
      ToolRun run = RunTool(argv, checkDir);
      if (run.crashed) {
        RemoveTree(dir);
        if (mkdir(dir.c_str(), 0700) != 0) return false;
        continue;
      }
      done = run.Finished();
      if (!done) return false;
    }
    if (!done) return false;
  }
  return true;
}

// Every member back, under its own name, byte for byte, and nothing else.
bool SameMembers(const std::string& checkDir, const std::string& filesDir,
                 const std::vector<std::string>& names) {
  std::vector<FoundEntry> found = WalkTree(checkDir);
  if (found.size() != names.size()) return false;
  std::map<std::string, const FoundEntry*> byName;
  for (const FoundEntry& f : found) {
    if (!f.regular) return false;
    // lhasa lower-cases level-0 names; the names are 8.3 and were unique
    // without regard to case.
    if (!byName.emplace(UpperAscii(BaseName(f.relPath)), &f).second) return false;
  }
  for (const std::string& name : names) {
    auto it = byName.find(UpperAscii(name));
    if (it == byName.end() || !SameContents(it->second->hostPath, Join(filesDir, name))) {
      return false;
    }
  }
  return true;
}

// Reads the archive back with a reader other than its writer, trying the
// next reader when one cannot.
bool ReadBack(Packer packer, const std::string& work, const std::string& archive,
              const std::string& filesDir, const std::vector<std::string>& names) {
  const std::string rel = "../" + BaseName(archive);
  std::vector<std::vector<std::string>> readers;
  bool unar = false;
  switch (packer) {
    case Packer::Arc:
      readers = {{"nomarch", "-U", rel}};
      unar = true;
      break;
    case Packer::Zip:
      readers = {{"unzip", "-o", "-q", rel}, {"7z", "x", "-y", "-bd", "-tzip", rel}};
      break;
    case Packer::Lha:
      readers = {{"lhasa", "xf", rel}};
      break;
    case Packer::Zoo:
      unar = true;
      break;
  }
  size_t tries = readers.size() + (unar ? 1 : 0);
  for (size_t i = 0; i < tries; ++i) {
    std::string checkDir = Join(work, "check");
    RemoveTree(checkDir);
    if (mkdir(checkDir.c_str(), 0700) != 0) return false;
    bool ran = i < readers.size() ? RunReader(readers[i], checkDir) : ReadWithUnar(rel, checkDir);
    bool same = ran && SameMembers(checkDir, filesDir, names);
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

}  // namespace

PackOutcome PackFiles(Packer packer, const std::string& sourceDir,
                      const std::vector<std::string>& patterns, const std::string& targetHost,
                      bool move) {
  PackOutcome outcome;
  struct Source {
    std::string dosName, hostPath;
    bool readOnly;
  };
  std::vector<Source> sources;
  const bool targetHere = DirName(targetHost) == sourceDir;
  for (const host::DosViewEntry& e : host::ListDosView(sourceDir)) {
    if (e.isDirectory) continue;
    std::string path = Join(sourceDir, e.hostName);
    if (!IsRegularNoLink(path)) continue;
    if (SameFile(path, targetHost)) continue;
    if (targetHere && UpperAscii(BaseName(targetHost)) == e.dosName) continue;
    bool matches = false;
    for (const std::string& p : patterns) matches = matches || FcbMatch(p, e.dosName);
    if (matches) sources.push_back({e.dosName, path, e.readOnly});
  }
  if (sources.empty()) {
    outcome.why = "no files to pack";
    return outcome;
  }

  std::string work = MakeWorkDir(sourceDir);
  if (work.empty()) {
    outcome.why = "cannot make a work directory";
    return outcome;
  }
  const std::string filesDir = Join(work, "f");
  const std::string archive = Join(work, TempArchiveName(packer));
  std::vector<std::string> names;
  bool ok = mkdir(filesDir.c_str(), 0700) == 0 || Fail(outcome, "cannot make a work directory");
  for (size_t i = 0; ok && i < sources.size(); ++i) {
    names.push_back(sources[i].dosName);
    ok = StageFile(sources[i].hostPath, Join(filesDir, sources[i].dosName)) ||
         Fail(outcome, "cannot read " + sources[i].dosName);
  }
  ok = ok && RunPacker(packer, filesDir, names, archive, outcome);
  ok = ok && (IsRegularNoLink(archive) || Fail(outcome, "the packer made no archive"));
  ok = ok && (ReadBack(packer, work, archive, filesDir, names) ||
              Fail(outcome, "the archive does not read back as packed"));
  ok = ok && (chmod(archive.c_str(), 0644) == 0 || Fail(outcome, "cannot set permissions"));
  std::string error;
  ok = ok && (MoveReplacing(archive, targetHost, error) || Fail(outcome, error));
  RemoveTree(work);
  if (!ok) return outcome;

  outcome.ok = true;
  outcome.members = sources.size();
  if (move) {
    for (const Source& s : sources) {
      // A read-only file stays, as it would on DOS.
      if (!s.readOnly) unlink(s.hostPath.c_str());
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
  std::string error;
  const std::string fromLzh = Join(work, "lzh");
  const std::string fromSfx = Join(work, "sfx");
  bool ok = MakeSelfExtractor(lzhHost, work, outName, error) || Fail(outcome, error);
  ok = ok && ((mkdir(fromLzh.c_str(), 0700) == 0 && mkdir(fromSfx.c_str(), 0700) == 0) ||
              Fail(outcome, "cannot make a work directory"));
  size_t members = 0;
  if (ok) {
    std::string absolute = lzhHost[0] == '/' ? lzhHost : Join(CurrentDirectory(), lzhHost);
    bool same = RunReader({"lhasa", "xf", absolute}, fromLzh) &&
                RunReader({"lhasa", "xf", "../" + outName}, fromSfx);
    std::vector<FoundEntry> a = WalkTree(fromLzh), b = WalkTree(fromSfx);
    same = same && !a.empty() && a.size() == b.size();
    for (size_t i = 0; same && i < a.size(); ++i) {
      same = a[i].regular && b[i].regular && a[i].relPath == b[i].relPath &&
             SameContents(a[i].hostPath, b[i].hostPath);
    }
    members = a.size();
    ok = same || Fail(outcome, "the self-extractor does not read back as its archive");
  }
  ok = ok &&
       (chmod(Join(work, outName).c_str(), 0644) == 0 || Fail(outcome, "cannot set permissions"));
  ok = ok &&
       (MoveReplacing(Join(work, outName), Join(outDir, outName), error) || Fail(outcome, error));
  RemoveTree(work);
  if (ok) {
    outcome.ok = true;
    outcome.members = members;
  }
  return outcome;
}

}  // namespace kolbex::dosbin
