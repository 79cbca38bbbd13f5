// Rewriting the input directory's FILES.BBS with the new archive names.

#include "report/listing.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/helpers.h"
#include "core/trap.h"
#include "dosapi/dos_errors.h"
#include "dosapi/dos_rules.h"
#include "external/run_command.h"

namespace kolbex {

namespace {

constexpr char kEndOfFileMark = 26;
// Listings are read and written in pieces of this size.
constexpr size_t kPiece = 64 * 1024;

bool IsEsc(const std::string& key) { return key == "\x1b"; }

// Splits a listing into lines as its bytes arrive, in pieces of any size,
// holding only the line being read. A line ends at a carriage return (a line
// feed right after it belongs to that end) or at a lone line feed, which is
// common in listings edited on Linux; each(text, lfOnly) tells which, to
// write the line back so. Code 0 is dropped; code 26 ends the readable data.
class ListingLines {
 public:
  template <typename Each>
  void Feed(std::string_view piece, Each& each) {
    size_t at = 0;
    while (!ended_ && at < piece.size()) {
      if (skipLf_) {
        skipLf_ = false;
        if (piece[at] == '\n') {
          ++at;
          continue;
        }
      }
      const size_t stop = piece.find_first_of(kSpecial, at);
      const size_t take = (stop == std::string_view::npos ? piece.size() : stop) - at;
      line_.append(piece.substr(at, take));
      inLine_ = inLine_ || take > 0;
      at += take;
      if (at == piece.size()) break;
      const char c = piece[at++];
      if (c == kEndOfFileMark) {
        ended_ = true;
      } else if (c == '\0') {
        inLine_ = true;
      } else {
        skipLf_ = c == '\r';
        each(std::string_view(line_), c == '\n');
        line_.clear();
        inLine_ = false;
      }
    }
  }
  // The last line, when the data stops without its end.
  template <typename Each>
  void Finish(Each& each) {
    if (inLine_) each(std::string_view(line_), false);
    line_.clear();
    inLine_ = false;
  }

 private:
  static constexpr std::string_view kSpecial{"\r\n\0\x1a", 4};
  std::string line_;
  bool inLine_ = false;  // bytes of a line not yet ended have come (NULs count)
  bool skipLf_ = false;
  bool ended_ = false;
};

// Reads a file into `buffer` until it is full or the file ends; 0 or the
// read error.
int ReadFull(DosFile& file, std::string& buffer, size_t& have) {
  have = 0;
  while (have < buffer.size()) {
    size_t got = 0;
    const int error = file.Read(buffer.data() + have, buffer.size() - have, got);
    if (error != 0) return error;
    if (got == 0) break;
    have += got;
  }
  return 0;
}

// Calls each(text, lfOnly) for the lines of a listing file in order, read
// in pieces; false when it cannot be read.
template <typename Each>
bool ForEachListingLine(DosPlatform& dos, const std::string& name, Each each) {
  std::unique_ptr<DosFile> file;
  if (dos.Open(name, OpenMode::Input, file) != 0) return false;
  ListingLines lines;
  std::string piece(kPiece, '\0');
  for (;;) {
    size_t got = 0;
    if (ReadFull(*file, piece, got) != 0) {
      file->Close();
      return false;
    }
    if (got == 0) break;
    lines.Feed(std::string_view(piece.data(), got), each);
  }
  lines.Finish(each);
  file->Close();
  return true;
}

// The name a line begins with: everything up to the first blank or tab.
std::string_view LeadingName(std::string_view line) {
  return line.substr(0, line.find_first_of(" \t"));
}

// Why the listing was left as it was, as one line of its own.
std::string FailureLine(const std::string& listing, int error) {
  switch (error) {
    case dos_error::kDiskFull:
      return listing + " not updated: the disk is full.";
    case dos_error::kAccessDenied:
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
    // Unconverted in the report: its old size in every column and the totals.
    rec.NewName.clear();
    for (size_t t = 1; t <= kMaxTargets; ++t) {
      rec.PackedSize[t] = rec.OldSize;
      rec.Measured[t] = false;
    }
    s.TotalOldBytes -= rec.OldSize;
    s.TotalNewBytes -= rec.PlacedSize;
    rec.Outcome = FileOutcome::GivenUp;
    rec.Reason = "it changed while it was converted";
    SayLine(run, dir + rec.OldName + " changed while it was converted: it stays as it is now, " +
                     (removed ? "and " + placed + " made from it before is removed."
                              : "beside " + placed + "."));
  }
}

Flow UpdateFileListing(Run& run) {
  RunState& s = run.s;
  Console& con = run.io.console;
  DosPlatform& dos = run.platform();
  auto trapped = [&](int error) {
    const Flow flow = Raise(run, error, Step::Quiet);
    // An ignored error ends the update; the report follows.
    return flow == Flow::Returned ? Flow::Next : flow;
  };
  if (s.NoBbs > 0) return Flow::Next;
  con.PollKey();
  if (IsEsc(con.PollKey())) return Flow::Next;
  const std::string dir = s.InputDrive + ":" + s.InputDir;
  const std::string probed = dir + "Files.BBS";
  if (!FileExists(run, probed)) return Flow::Next;
  const std::string listingName = dir + "FILES.BBS";

  const int ran =
      RunCommandLine(run.io.env, run.io.runner, con, "Copy " + probed + " " + dir + "Files.bak");
  if (ran != 0) return trapped(ran);

  // One lookup per line: a name matches only as a whole word at the start
  // of the line, without regard to case, as DOS names have none. The first
  // record of a name is the one that counts.
  std::unordered_map<std::string, const FileRecord*> byName;
  byName.reserve(static_cast<size_t>(s.FileCount > 0 ? s.FileCount : 0));
  for (int i = 1; i <= s.FileCount; ++i) {
    const FileRecord& rec = s.FileTable[static_cast<size_t>(i)];
    if (!rec.OldName.empty()) byName.emplace(UpperAscii(rec.OldName), &rec);
  }
  // The listing is read once, in pieces, and each piece is held against the
  // backup: only a backup that holds the listing as it is now lets the new
  // listing replace it. The new one is written beside the old one as it is
  // made and renamed into place only when complete, so a full disk, a kill
  // or a stale backup never leaves it cut.
  std::unique_ptr<DosFile> listing, backup;
  bool same = dos.Open(listingName, OpenMode::Input, listing) == 0 &&
              dos.Open(dir + "FILES.bak", OpenMode::Input, backup) == 0;
  std::unique_ptr<DosReplacement> replacement;
  int error = same ? dos.Replace(listingName, replacement) : 0;
  std::string out;
  out.reserve(kPiece + 1024);
  auto flush = [&] {
    if (error == 0 && !out.empty()) error = replacement->Write(out.data(), out.size());
    out.clear();
  };
  auto each = [&](std::string_view text, bool lfOnly) {
    if (error != 0) return;  // the listing is still held against its backup
    const std::string_view name = LeadingName(text);
    auto it = name.empty() ? byName.end() : byName.find(UpperAscii(name));
    if (it != byName.end() && !it->second->NewName.empty()) {
      out += it->second->NewName;
      out += text.substr(name.size());
    } else {
      out += text;
    }
    out += lfOnly ? "\n" : "\r\n";
    if (out.size() >= kPiece) flush();
  };
  ListingLines lines;
  std::string piece(kPiece, '\0'), held(kPiece, '\0');
  while (same) {
    size_t got = 0, heldGot = 0;
    same = ReadFull(*listing, piece, got) == 0 && ReadFull(*backup, held, heldGot) == 0 &&
           got == heldGot && piece.compare(0, got, held, 0, got) == 0;
    if (!same || got == 0) break;
    lines.Feed(std::string_view(piece.data(), got), each);
  }
  if (listing) listing->Close();
  if (backup) backup->Close();
  if (!same) {
    replacement.reset();
    SayLine(run, listingName + " not updated: its backup " + dir + "FILES.BAK could not be made.");
    return Flow::Next;
  }
  lines.Finish(each);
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
  std::unordered_set<std::string> pendingNames, listed;
  for (int32_t i = 1; i <= s.FileCount; ++i) {
    const FileRecord& rec = s.FileTable[static_cast<size_t>(i)];
    if (rec.OldPending) pendingNames.insert(UpperAscii(rec.OldName));
  }
  bool unreadable = false;
  std::vector<DirEntry> found;
  if (!(s.NoBbs > 0) && dos.Find(listingName, found) == 0) {
    unreadable = !ForEachListingLine(dos, listingName, [&](std::string_view text, bool) {
      const std::string_view name = LeadingName(text);
      if (name.empty()) return;
      std::string upper = UpperAscii(name);
      if (pendingNames.count(upper) > 0) listed.insert(std::move(upper));
    });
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
    } else if ((error = dos.Delete(oldName)) == 0 || error == dos_error::kFileNotFound) {
      continue;
    } else if (error == dos_error::kAccessDenied) {
      rec.Reason = "it is read-only";
    } else {
      rec.Reason = "it could not be deleted (error " + std::to_string(error) + ")";
    }
    rec.Outcome = FileOutcome::Kept;
    SayLine(run, oldName + " kept beside " + rec.NewName + ": " + rec.Reason + ".");
  }
  return Flow::Next;
}

}  // namespace kolbex
