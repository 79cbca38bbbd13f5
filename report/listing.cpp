// Rewriting the input directory's FILES.BBS with the new archive names.

#include "report/listing.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/helpers.h"
#include "core/outcome.h"
#include "core/trap.h"
#include "dosapi/dos_rules.h"
#include "engine/engine.h"
#include "external/run_command.h"

namespace kolbex {

namespace {

constexpr int kDiskFull = 61;
constexpr int kAccessDenied = 75;
constexpr char kEndOfFileMark = 26;
constexpr size_t kWriteChunk = 64 * 1024;

// The whole content of a file; false when it cannot be read.
bool ReadWhole(DosPlatform& dos, const std::string& name, std::string& content) {
  std::unique_ptr<DosFile> file;
  if (dos.Open(name, OpenMode::Input, file) != 0) return false;
  content.clear();
  // Read straight into the string, sized to the file (it may still grow).
  const int64_t length = file->Length();
  size_t have = 0;
  content.resize(length > 0 ? static_cast<size_t>(length) + 1 : 65536);
  for (;;) {
    if (have == content.size()) content.resize(content.size() * 2);
    size_t got = 0;
    if (file->Read(content.data() + have, content.size() - have, got) != 0) {
      file->Close();
      return false;
    }
    if (got == 0) break;
    have += got;
  }
  content.resize(have);
  file->Close();
  return true;
}

bool IsEsc(const std::string& key) { return key == "\x1b"; }

// Whether a file holds exactly `content`; read in pieces, as it may be large.
bool HoldsExactly(DosPlatform& dos, const std::string& name, std::string_view content) {
  std::unique_ptr<DosFile> file;
  if (dos.Open(name, OpenMode::Input, file) != 0) return false;
  std::string buffer(kWriteChunk, '\0');
  size_t at = 0;
  bool same = true;
  for (;;) {
    size_t got = 0;
    if (file->Read(buffer.data(), buffer.size(), got) != 0) {
      same = false;
      break;
    }
    if (got == 0) break;
    if (got > content.size() - at || content.compare(at, got, buffer.data(), got) != 0) {
      same = false;
      break;
    }
    at += got;
  }
  file->Close();
  return same && at == content.size();
}

// Calls each(text, lfOnly) for the lines of a listing in order. A line ends
// at a carriage return (a line feed right after it belongs to that end) or
// at a lone line feed, which is common in listings edited on Linux; lfOnly
// tells which, to write the line back so. Code 0 is dropped; code 26 ends
// the readable data.
template <typename Each>
void ForEachLine(std::string_view data, Each each) {
  const size_t end = std::min(data.size(), data.find(kEndOfFileMark));
  std::string cleaned;
  size_t start = 0;
  while (start < end) {
    size_t stop = start;
    bool nul = false;
    while (stop < end && data[stop] != '\r' && data[stop] != '\n') nul |= data[stop++] == '\0';
    std::string_view text = data.substr(start, stop - start);
    if (nul) {
      cleaned.clear();
      for (char c : text) {
        if (c != '\0') cleaned += c;
      }
      text = cleaned;
    }
    if (stop == end) {  // the last line, without an end
      each(text, false);
      break;
    }
    const bool lf = data[stop] == '\n';
    start = stop + 1;
    if (!lf && start < end && data[start] == '\n') ++start;
    each(text, lf);
  }
}

// The name a line begins with: everything up to the first blank or tab.
std::string_view LeadingName(std::string_view line) {
  return line.substr(0, line.find_first_of(" \t"));
}

// Why the listing was left as it was, as one line of its own.
std::string FailureLine(const std::string& listing, int error) {
  switch (error) {
    case kDiskFull:
      return listing + " not updated: the disk is full.";
    case kAccessDenied:
      return listing + " not updated: it is read-only or may not be replaced.";
    default:
      return listing + " not updated: error " + std::to_string(error) + " while writing it.";
  }
}

}  // namespace

void WithdrawChangedUploads(Run& run) {
  RunState& s = run.s;
  DosPlatform& dos = run.platform();
  const std::string dir = s.InputDrive + ":" + s.InputDir;
  for (int32_t i = 1; i <= s.FileCount; ++i) {
    FileRecord& rec = s.FileTable[static_cast<size_t>(i)];
    if (!rec.OldPending) continue;
    const OldArchive old = CheckOldArchive(run, rec);
    if (old == OldArchive::Same) continue;
    rec.OldPending = false;  // changed: it stays; gone: nothing to delete
    if (old == OldArchive::Gone) continue;
    const std::string placed = dir + rec.NewName;
    FileIdentity now;
    const bool ours = rec.NewKnown && dos.Identify(placed, now) == 0 && now == rec.NewIdentity;
    const bool removed = ours && dos.Delete(placed) == 0;
    rec.NewName.clear();
    rec.Outcome = FileOutcome::GivenUp;
    rec.Reason = "it changed while it was converted";
    SayProblem(run, dir + rec.OldName + " changed while it was converted: it stays as it is now, " +
                        (removed ? "and " + placed + " made from it before is removed."
                                 : "beside " + placed + "."));
  }
}

Flow UpdateFileListing(Run& run) {
  RunState& s = run.s;
  Console& con = run.io.console;
  DosPlatform& dos = run.platform();
  auto trapped = [&](int error) {
    const Flow flow = Raise(run, error, 410);
    // An ignored error ends the update; the report follows.
    return flow == Flow::Returned ? Flow::Next : flow;
  };
  s.StepCode = 410;
  if (s.NoBbs > 0) return Flow::Next;
  con.PollKey();
  if (IsEsc(con.PollKey())) return Flow::Next;
  const std::string dir = s.InputDrive + ":" + s.InputDir;
  s.ProbeName = dir + "Files.BBS";
  FileExists(run);
  if (s.ArchiverFound != s.True) return Flow::Next;
  const std::string listingName = dir + "FILES.BBS";

  const int ran = RunCommandLine(run.io.env, run.io.runner, con,
                                 "Copy " + s.ProbeName + " " + dir + "Files.bak");
  if (ran != 0) return trapped(ran);
  // The backup must hold the listing as it is now before anything of the
  // listing is replaced; a stale or missing backup leaves the listing alone.
  std::string listing;
  if (!ReadWhole(dos, listingName, listing) || !HoldsExactly(dos, dir + "FILES.bak", listing)) {
    SayLine(run, listingName + " not updated: its backup " + dir + "FILES.BAK could not be made.");
    return Flow::Next;
  }

  // One lookup per line: a name matches only as a whole word at the start
  // of the line, without regard to case, as DOS names have none. The first
  // record of a name is the one that counts.
  std::unordered_map<std::string, const FileRecord*> byName;
  byName.reserve(static_cast<size_t>(s.FileCount > 0 ? s.FileCount : 0));
  for (int i = 1; i <= s.FileCount; ++i) {
    const FileRecord& rec = s.FileTable[static_cast<size_t>(i)];
    if (!rec.OldName.empty()) byName.emplace(UpperAscii(rec.OldName), &rec);
  }
  // Written beside the old listing and renamed into place only when
  // complete, so a full disk or a kill never leaves it cut; written as it
  // is made, in pieces.
  std::unique_ptr<DosReplacement> replacement;
  int error = dos.Replace(listingName, replacement);
  std::string out;
  out.reserve(kWriteChunk + 1024);
  auto flush = [&] {
    if (error == 0 && !out.empty()) error = replacement->Write(out.data(), out.size());
    out.clear();
  };
  ForEachLine(listing, [&](std::string_view text, bool lfOnly) {
    if (error != 0) return;
    const std::string_view name = LeadingName(text);
    const size_t from = out.size();
    auto it = name.empty() ? byName.end() : byName.find(UpperAscii(name));
    if (it != byName.end() && !it->second->NewName.empty()) {
      out += it->second->NewName;
      out += text.substr(name.size());
    } else {
      out += text;
    }
    s.ListingLine.assign(out, from);
    out += lfOnly ? "\n" : "\r\n";
    if (out.size() >= kWriteChunk) flush();
  });
  flush();
  if (error == 0) error = replacement->Commit();
  replacement.reset();
  if (error != 0) {
    SayLine(run, FailureLine(listingName, error));
    return trapped(error);
  }
  if (s.BakBbs < 1) {
    error = dos.Delete(dir + "FILES.bak");
    if (error != 0) return trapped(error);
  }
  con.PollKey();
  return Flow::Next;
}

Flow DeleteReplacedArchives(Run& run) {
  RunState& s = run.s;
  DosPlatform& dos = run.platform();
  const std::string dir = s.InputDrive + ":" + s.InputDir;
  bool pending = false;
  for (int32_t i = 1; i <= s.FileCount; ++i) {
    pending = pending || s.FileTable[static_cast<size_t>(i)].OldPending;
  }
  if (!pending) return Flow::Next;

  // The listing as it stands now: after a committed update it names none of
  // the old archives; after a failed or skipped one it may name any of them,
  // and those must stay. NOBBS leaves the listing to the sysop.
  const std::string listingName = dir + "FILES.BBS";
  std::unordered_set<std::string> listed;
  bool unreadable = false;
  std::vector<DirEntry> found;
  if (!(s.NoBbs > 0) && dos.Find(listingName, found) == 0) {
    std::string content;
    if (ReadWhole(dos, listingName, content)) {
      ForEachLine(content, [&listed](std::string_view text, bool) {
        const std::string_view name = LeadingName(text);
        if (!name.empty()) listed.insert(UpperAscii(name));
      });
    } else {
      unreadable = true;
    }
  }

  // Each old archive is decided once, also when an abort runs the end of
  // the run again: the kept ones first, with their line.
  int kept = 0;
  for (int32_t i = 1; i <= s.FileCount; ++i) {
    FileRecord& rec = s.FileTable[static_cast<size_t>(i)];
    if (rec.OldPending && (unreadable || listed.count(UpperAscii(rec.OldName)) > 0)) {
      rec.OldPending = false;
      rec.Outcome = FileOutcome::Kept;
      rec.Reason = "the listing still names the old archive";
      ++kept;
    }
  }
  if (kept > 0) {
    SayLine(run, std::to_string(kept) + " old archive(s) kept: " + listingName +
                     (unreadable ? " could not be read." : " still names them."));
  }
  // An old archive that may not go stays beside its new one with a line,
  // and every other still goes: one refusal must not keep them all.
  for (int32_t i = 1; i <= s.FileCount; ++i) {
    FileRecord& rec = s.FileTable[static_cast<size_t>(i)];
    if (!rec.OldPending) continue;
    rec.OldPending = false;
    const std::string oldName = dir + rec.OldName;
    const OldArchive old = CheckOldArchive(run, rec);
    if (old == OldArchive::Gone) continue;
    int error = 0;
    if (old == OldArchive::Changed) {
      rec.Reason = "it changed after it was converted";
    } else if ((error = dos.Delete(oldName)) == 0 || error == 53) {
      continue;
    } else if (error == kAccessDenied) {
      rec.Reason = "it is read-only";
    } else {
      rec.Reason = "it could not be deleted (error " + std::to_string(error) + ")";
    }
    rec.Outcome = FileOutcome::Kept;
    SayProblem(run, oldName + " kept beside " + rec.NewName + ": " + rec.Reason + ".");
  }
  return Flow::Next;
}

}  // namespace kolbex
