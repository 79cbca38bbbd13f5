/*
 * Unpacks an archive by trying a list of command-line tools in turn and keeping the first result
 * that matches the archive's own listing. SafeUnpack gives each try a fresh work directory, and
 * RunExtractor sends it to one tool's routine, which fills a Listing and unpacks into job.outDir.
 * WalkTree then reports what is on disk, JudgeFiles compares that with the Listing, and Place
 * gives the files 8.3 names and renames them into the target. This order matters, since the
 * target's files are touched only in Place, after the tool and the judging have both succeeded.
 * Failures travel back as false plus a reason in why, and the reason from the last try is the one
 * reported.
 */
#include "dosbin/safe_unpack_posix.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "dosapi/dos_rules.h"
#include "dosapi/drive_map_posix.h"
#include "dosbin/fs_util_posix.h"
#include "dosbin/lsar_listing.h"
#include "dosbin/member_names.h"
#include "dosbin/tool_runner_posix.h"

namespace kolbex::dosbin {

namespace {

// unar and lsar of this build crash at random; a crash is retried, a
// refusal is not.
constexpr int kCrashRetries = 3;

// What the archive holds by its lister's word, directories left out.
struct Listing {
  // Links count here too, because JudgeFiles compares this with every entry the walk finds,
  // refused ones included.
  int files = 0;
  // While false, JudgeFiles compares only the number of members and ignores total.
  bool totalKnown = false;
  uint64_t total = 0;
};

// One extractor's try: the tool runs in work/x on the archive linked in as
// work/SRC.EXT, so no tool ever sees the host path (which may hold wildcard
// characters that unzip would expand).
struct Job {
  std::string archiveArg;  // "../SRC.ZIP", relative to outDir
  std::string outDir;      // work/x
};

// CR and LF each end a line, so "a\r\nb" gives "a", "" and "b". Callers must therefore tolerate
// empty lines. A last line without a terminator is kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A blank string returns early, because substr would throw on a start position of npos.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

bool Contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

// The search resumes one character after each hit, so overlapping matches count as well.
size_t CountOf(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The unsigned integers of a line, in order.
std::vector<uint64_t> Numbers(const std::string& line) {
  // Each run of digits is one number and everything else separates: "3 files, 83888 bytes" gives 3
  // and 83888, while "45.3%" gives 45 and 3. Callers pick values by position, so they depend on
  // the tool's column order.
  std::vector<uint64_t> out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] >= '0' && line[i] <= '9') {
      uint64_t v = 0;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        v = v * 10 + static_cast<uint64_t>(line[i] - '0');
        ++i;
      }
      out.push_back(v);
    } else {
      ++i;
    }
  }
  return out;
}

// Only a crash leads to another run; every other result ends the loop at once. After the last
// crash the crashed run itself is returned, so callers still have to test Finished().
ToolRun RunRetrying(const std::vector<std::string>& argv, const std::string& cwd,
                    const ToolLimits& limits = ToolLimits()) {
  ToolRun run;
  for (int i = 0; i < kCrashRetries; ++i) {
    run = RunTool(argv, cwd, limits);
    if (!run.crashed) break;
  }
  return run;
}

// Always returns false, so a caller can record the reason and leave in a single return statement.
bool Fail(std::string& why, const std::string& text) {
  why = text;
  return false;
}

// --- nomarch ---------------------------------------------------------------

// A line of nomarch's output as a reason; its errors already begin with
// "nomarch: ", which is not said twice.
std::string NomarchSays(const std::string& line) {
  std::string text = Trim(line);
  if (text.starts_with("nomarch: ")) text.erase(0, 9);
  return "nomarch: " + text;
}

// A line counts as a member only if it has a tab with a number after it. Any other non-blank line
// is taken as an error message and becomes the reason, even when the tool ran to its end.
bool ListNomarch(const Job& job, Listing& listing, std::string& why) {
  ToolRun run = RunTool({"nomarch", "-l", "-U", job.archiveArg}, job.outDir);
  if (!run.started) return Fail(why, "nomarch is missing");
  if (!run.Finished()) return Fail(why, "nomarch did not finish listing");
  listing.totalKnown = true;
  for (const std::string& line : Lines(run.output)) {
    if (Trim(line).empty()) continue;
    size_t tab = line.rfind('\t');
    if (tab == std::string::npos) return Fail(why, NomarchSays(line));
    // Only the text from the last tab on is scanned, so digits in a member's name are not taken
    // for its size: "V2.DAT", a tab and "512" gives 512, not 2.
    std::vector<uint64_t> n = Numbers(line.substr(tab));
    if (n.empty()) return Fail(why, NomarchSays(line));
    ++listing.files;
    listing.total += n[0];
  }
  return true;
}

// The listing comes first because its member count is what the "ok" lines of the unpacking run are
// checked against.
bool ExtractNomarch(const Job& job, Listing& listing, std::string& why) {
  if (!ListNomarch(job, listing, why)) return false;
  ToolRun run = RunTool({"nomarch", "-U", job.archiveArg}, job.outDir);
  if (!run.Finished()) return Fail(why, "nomarch did not finish");
  // One "NAME<tab>ok" line a member; anything else is a bad CRC, an
  // unknown method or the end of a truncated archive.
  int good = 0;
  for (const std::string& line : Lines(run.output)) {
    std::string t = Trim(line);
    if (t.empty()) continue;
    size_t tab = line.rfind('\t');
    if (tab == std::string::npos || Trim(line.substr(tab)) != "ok")
      return Fail(why, NomarchSays(t));
    ++good;
  }
  // Catches a run that stops early without printing an error: three members listed but two "ok"
  // lines is a failure.
  if (good != listing.files) return Fail(why, "nomarch unpacked fewer members than listed");
  return true;
}

// --- unar ------------------------------------------------------------------

bool ListLsar(const Job& job, std::vector<ListedMember>& members, std::string& why) {
  ToolLimits limits;
  limits.keepStderr = false;  // its library's warnings would break the JSON
  ToolRun run = RunRetrying({"lsar", "-j", job.archiveArg}, job.outDir, limits);
  if (!run.started) return Fail(why, "lsar is missing");
  if (!run.Finished()) return Fail(why, "lsar did not finish listing");
  if (!ParseLsarListing(run.output, members)) return Fail(why, "lsar does not recognise it");
  return true;
}

// One member per call: whole-archive runs of this unar crash at random part
// way through, leaving empty files behind. Each member gets a directory of
// its own, named by index so that the walk keeps member order.
bool ExtractUnar(const Job& job, bool testCrcs, Listing& listing, std::string& why) {
  std::vector<ListedMember> members;
  if (!ListLsar(job, members, why)) return false;
  listing.totalKnown = true;
  for (const ListedMember& m : members) {
    if (m.isDirectory) continue;
    ++listing.files;
    // One member of unknown size makes the sum useless for the whole archive, so only the count is
    // checked from then on.
    if (!m.sizeKnown) listing.totalKnown = false;
    listing.total += m.size;
    char dirName[16];
    // Zero padding makes the order by name equal the order by number: 9 and 10 become "00000009"
    // and "00000010", where plain "10" would sort before "9".
    std::snprintf(dirName, sizeof dirName, "%08d", m.index);
    std::string dir = Join(job.outDir, dirName);
    if (m.isLink) {
      // Never made at all; it stands in the walk as the refused entry it is.
      if (symlink("refused", dir.c_str()) != 0) return Fail(why, "cannot mark a link");
      continue;
    }
    if (mkdir(dir.c_str(), 0700) != 0) return Fail(why, "cannot make a work directory");
    ToolRun run;
    // A crashed run may leave a partial file, so the member's directory is emptied and made anew
    // before the next try. Otherwise leftovers could be mistaken for the member.
    for (int i = 0; i < kCrashRetries; ++i) {
      run = RunTool(
          {"unar", "-D", "-f", "-o", dirName, "-i", job.archiveArg, std::to_string(m.index)},
          job.outDir);
      if (!run.crashed) break;
      RemoveTree(dir);
      if (mkdir(dir.c_str(), 0700) != 0) return Fail(why, "cannot make a work directory");
    }
    if (!run.Finished()) return Fail(why, "unar did not finish " + m.name);
    if (!Contains(run.output, "OK.") || Contains(run.output, "Failed") ||
        Contains(run.output, "failed")) {
      return Fail(why, "unar could not unpack " + m.name);
    }
    // Checked for each member, because in the overall count one member that left nothing and
    // another that left two files would cancel out.
    std::vector<FoundEntry> got = WalkTree(dir);
    if (got.size() != 1) return Fail(why, "unar left no single file for " + m.name);
  }
  if (testCrcs) {
    ToolRun run = RunRetrying({"lsar", "-t", job.archiveArg}, job.outDir);
    // The leading space matters: " 0 failed" does not match inside "10 failed".
    if (!run.Finished() || !Contains(run.output, " 0 failed")) {
      return Fail(why, "lsar finds damaged members");
    }
  }
  return true;
}

// --- unzip -----------------------------------------------------------------

bool ExtractUnzip(const Job& job, Listing& listing, std::string& why) {
  ToolRun names = RunTool({"unzip", "-Z1", job.archiveArg}, job.outDir);
  if (!names.started) return Fail(why, "unzip is missing");
  if (!names.Finished()) return Fail(why, "unzip did not finish listing");
  // With -Z1 unzip prints one name a line, and a trailing slash marks a directory, which is not
  // counted.
  for (const std::string& line : Lines(names.output)) {
    if (!line.empty() && line.back() != '/') ++listing.files;
  }
  ToolRun totals = RunTool({"unzip", "-Zt", job.archiveArg}, job.outDir);
  // The second number is the byte total. If the summary does not have the expected form,
  // totalKnown stays false and the count alone decides.
  std::vector<uint64_t> n = Numbers(totals.output);
  // "3 files, 83888 bytes uncompressed, ..."; directories add 0 bytes.
  if (totals.Finished() && n.size() >= 2 && Contains(totals.output, "bytes uncompressed")) {
    listing.totalKnown = true;
    listing.total = n[1];
  }
  ToolRun test = RunTool({"unzip", "-tq", job.archiveArg}, job.outDir);
  if (!test.Finished() || !Contains(test.output, "No errors detected")) {
    return Fail(why, "unzip finds damaged or unknown members");
  }
  // With -o a repeated name overwrites the earlier file instead of prompting. Two members of one
  // name then leave one file, and JudgeFiles rejects the result for its count.
  ToolRun run = RunTool({"unzip", "-o", "-q", job.archiveArg}, job.outDir);
  if (!run.Finished()) return Fail(why, "unzip did not finish");
  return true;
}

// --- 7z --------------------------------------------------------------------

bool ExtractSevenZip(const Job& job, const std::string& type, Listing& listing, std::string& why) {
  // Naming the type keeps 7z from choosing a format by itself; list, test and extract all get the
  // same one.
  std::string typeArg = "-t" + type;
  ToolRun list = RunTool({"7z", "l", "-slt", typeArg, job.archiveArg}, job.outDir);
  if (!list.started) return Fail(why, "7z is missing");
  if (!list.Finished()) return Fail(why, "7z did not finish listing");
  bool inEntries = false;
  bool isFolder = false;
  bool haveEntry = false;
  uint64_t size = 0;
  // Assumed true until an entry shows a Size line without a number.
  listing.totalKnown = true;
  // The listing has no end mark for an entry, so each "Path = " line closes the one before it, and
  // a last call after the loop closes the final one. On the first call haveEntry is false and
  // nothing is counted.
  auto endEntry = [&] {
    if (haveEntry && !isFolder) {
      ++listing.files;
      listing.total += size;
    }
    haveEntry = isFolder = false;
    size = 0;
  };
  for (const std::string& line : Lines(list.output)) {
    // The lines above this rule describe the archive itself, including a "Path = " of its own that
    // would otherwise count as a member.
    if (line.rfind("----------", 0) == 0) {
      inEntries = true;
      continue;
    }
    if (!inEntries) continue;
    if (line.rfind("Path = ", 0) == 0) {
      endEntry();
      haveEntry = true;
    } else if (line == "Folder = +") {
      isFolder = true;
    } else if (line.rfind("Size = ", 0) == 0) {
      std::vector<uint64_t> n = Numbers(line);
      if (n.empty()) listing.totalKnown = false;
      size = n.empty() ? 0 : n[0];
    }
  }
  endEntry();
  ToolRun test = RunTool({"7z", "t", typeArg, job.archiveArg}, job.outDir);
  if (!test.Finished() || !Contains(test.output, "Everything is Ok")) {
    return Fail(why, "7z finds damaged or unknown members");
  }
  ToolRun run = RunTool({"7z", "x", "-y", "-bd", typeArg, job.archiveArg}, job.outDir);
  if (!run.Finished() || !Contains(run.output, "Everything is Ok")) {
    return Fail(why, "7z could not unpack it");
  }
  return true;
}

// --- lhasa -----------------------------------------------------------------

bool ExtractLhasa(const Job& job, Listing& listing, std::string& why) {
  ToolRun list = RunTool({"lhasa", "l", job.archiveArg}, job.outDir);
  if (!list.started) return Fail(why, "lhasa is missing");
  if (!list.Finished()) return Fail(why, "lhasa did not finish listing");
  // The members stand between two rules of dashes, then "Total N files".
  int rules = 0;
  for (const std::string& line : Lines(list.output)) {
    if (line.rfind("----------", 0) == 0) {
      ++rules;
    } else if (rules == 1 && !line.empty()) {
      if (line.back() != '/') ++listing.files;
    } else if (rules == 2 && Trim(line).rfind("Total", 0) == 0) {
      std::vector<uint64_t> n = Numbers(line);
      // The first number on the summary line is the file count and the second the byte total, so
      // both must be present.
      if (n.size() >= 2) {
        listing.totalKnown = true;
        listing.total = n[1];
      }
    }
  }
  // Searching for "rror" matches "Error" and "error" alike. The count of "- Tested" lines must
  // also reach the number of listed files, so a member passed over in silence fails the test.
  ToolRun test = RunTool({"lhasa", "t", job.archiveArg}, job.outDir);
  if (!test.Finished() || Contains(test.output, "rror") || Contains(test.output, "Fail") ||
      CountOf(test.output, "- Tested") < static_cast<size_t>(listing.files)) {
    return Fail(why, "lhasa finds damaged or unknown members");
  }
  ToolRun run = RunTool({"lhasa", "xf", job.archiveArg}, job.outDir);
  if (!run.Finished() || Contains(run.output, "rror") || Contains(run.output, "Fail")) {
    return Fail(why, "lhasa could not unpack it");
  }
  return true;
}

// --- judging and placing ---------------------------------------------------

bool RunExtractor(Extractor tool, const Job& job, Listing& listing, std::string& why) {
  switch (tool) {
    case Extractor::Nomarch:
      return ExtractNomarch(job, listing, why);
    case Extractor::Unar:
      return ExtractUnar(job, false, listing, why);
    case Extractor::UnarZoo:
      return ExtractUnar(job, true, listing, why);
    case Extractor::Unzip:
      return ExtractUnzip(job, listing, why);
    case Extractor::SevenZip:
      return ExtractSevenZip(job, "zip", listing, why);
    case Extractor::Lhasa:
      return ExtractLhasa(job, listing, why);
  }
  return false;
}

// Judged by what lies in the work directory, never by the tool's word.
bool JudgeFiles(const std::vector<FoundEntry>& found, const Listing& listing, std::string& why) {
  if (listing.files == 0) return Fail(why, "no members");
  uint64_t total = 0;
  bool anyRefused = false;
  for (const FoundEntry& f : found) {
    if (f.regular) {
      total += f.size;
    } else {
      anyRefused = true;
    }
  }
  if (found.size() != static_cast<size_t>(listing.files)) {
    return Fail(why, std::to_string(found.size()) + " of " + std::to_string(listing.files) +
                         " members unpacked");
  }
  if (listing.totalKnown && !anyRefused && total != listing.total) {
    return Fail(why, "members of the wrong size");
  }
  return true;
}

// Returns the raw host names, in their own case and with "." and "..". A directory that cannot be
// opened gives an empty list.
std::vector<std::string> HostNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Works in two passes: every name is chosen and every mode set before the first rename, so a
// failure in the first pass leaves the target untouched. Names are allotted in walk order, which
// decides who gets the plain name when two members shorten to the same one.
bool Place(const std::vector<FoundEntry>& found, const std::string& targetDir,
           std::vector<std::string>& placed, std::string& why) {
  DosNameAllocator names;
  // A directory cannot be replaced by a member; its name is taken.
  for (const host::DosViewEntry& e : host::ListDosView(targetDir)) {
    if (e.isDirectory) names.Reserve(e.dosName);
  }
  std::vector<std::pair<std::string, std::string>> moves;  // work path, 8.3 name
  for (const FoundEntry& f : found) {
    if (!f.regular) continue;  // links, devices, fifos: refused
    std::string name = names.Allocate(f.relPath);
    // Whatever mode the archive gave: no execute bits, owner-writable.
    if (chmod(f.hostPath.c_str(), 0644) != 0) return Fail(why, "cannot set permissions");
    moves.emplace_back(f.hostPath, name);
  }
  // Read before the first move, so the files placed below are not in the list.
  std::vector<std::string> existing = HostNames(targetDir);
  for (const auto& [from, name] : moves) {
    // An old file of the same name in another case is replaced too, as on DOS.
    for (const std::string& old : existing) {
      // With "readme.txt" on disk and README.TXT arriving, the old file is unlinked, or both would
      // remain on a case-sensitive file system. A file already named README.TXT is left for rename
      // to replace. Directories and links are not unlinked.
      if (old != name && UpperAscii(old) == name && IsRegularNoLink(Join(targetDir, old))) {
        unlink(Join(targetDir, old).c_str());
      }
    }
    std::string to = Join(targetDir, name);
    if (rename(from.c_str(), to.c_str()) != 0) {
      why = std::string("cannot place ") + name + ": " + std::strerror(errno);
      for (const std::string& done : placed) unlink(Join(targetDir, done).c_str());
      // SafeUnpack hands the same list to the next extractor's try, so it has to be empty again.
      placed.clear();
      return false;
    }
    placed.push_back(name);
  }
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

}  // namespace

// An unreadable file counts as having no end record. As the search runs at the end of the file, a
// DOS stub in front of the archive does not matter.
bool ZipEndPresent(const std::string& hostPath) {
  std::string data;
  if (!ReadWholeFile(hostPath, data)) return false;
  // The end record is 22 bytes plus a comment of at most 65,535.
  size_t from = data.size() > 65557 ? data.size() - 65557 : 0;
  return data.find(std::string("PK\x05\x06", 4), from) != std::string::npos;
}

UnpackOutcome SafeUnpack(const std::string& archiveHost, const std::string& targetDir,
                         const std::vector<Extractor>& order) {
  UnpackOutcome outcome;
  if (!IsRegularFile(archiveHost)) {
    outcome.why = "not found";
    return outcome;
  }
  std::string absolute = archiveHost;
  // A relative link target is resolved from the directory holding the link, here the work
  // directory, so the path must be made absolute first.
  if (absolute.empty() || absolute[0] != '/') absolute = Join(CurrentDirectory(), absolute);
  for (Extractor tool : order) {
    // A new directory for each try keeps one tool's leftovers from being judged as the next tool's
    // output.
    std::string work = MakeWorkDir(targetDir);
    if (work.empty()) {
      outcome.why = "cannot make a work directory";
      return outcome;
    }
    Job job;
    job.outDir = Join(work, "x");
    std::string link = SourceLinkName(absolute);
    // The tools run inside x, one level below the link.
    job.archiveArg = "../" + link;
    Listing listing;
    std::string why;
    if (mkdir(job.outDir.c_str(), 0700) != 0 ||
        symlink(absolute.c_str(), Join(work, link).c_str()) != 0) {
      why = "cannot make a work directory";
    } else if ((tool == Extractor::Unzip || tool == Extractor::SevenZip) &&
               !ZipEndPresent(absolute)) {
      // Tested before the tool starts, so a ZIP cut short is refused even where the tool would
      // unpack what is left of it.
      why = "truncated: no central directory";
    } else if (RunExtractor(tool, job, listing, why)) {
      std::vector<FoundEntry> found = WalkTree(job.outDir);
      // The order of the two calls is essential: Place moves files for good, so it runs only once
      // JudgeFiles has agreed.
      if (JudgeFiles(found, listing, why) && Place(found, targetDir, outcome.placed, why)) {
        outcome.ok = true;
      }
    }
    // Reached after success and failure alike. Placed files have already been renamed out of the
    // tree, so this deletes only what was refused or left over.
    RemoveTree(work);
    if (outcome.ok) return outcome;
    outcome.why = why;
  }
  // Reached when every extractor has failed, or with an empty why when order holds none.
  return outcome;
}

// The reason for a failure is dropped and nothing is printed, so the caller learns only that the
// file was not unpacked. The printed count covers placed files, not refused links.
bool UnpackSelfExtractor(const std::string& hostPath) {
  UnpackOutcome outcome = SafeUnpack(hostPath, CurrentDirectory(),
                                     {Extractor::Lhasa, Extractor::Unzip, Extractor::SevenZip});
  if (!outcome.ok) return false;
  std::printf("Extracting %s: %zu file(s)\n", UpperAscii(BaseName(hostPath)).c_str(),
              outcome.placed.size());
  std::fflush(stdout);
  return true;
}

}  // namespace kolbex::dosbin
