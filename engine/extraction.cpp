// Choosing and running the extraction command of one archive.

#include <string>

#include "core/helpers.h"
#include "core/outcome.h"
#include "core/trap.h"
#include "engine/engine.h"

namespace kolbex {

namespace {

struct TypeRow {
  const char* ext;
  const char* prefix;  // nullptr: the archive runs itself
  const char* archiver;
};

// Applied in this order; the last row whose extension occurs anywhere in
// FullName wins, so a directory named OLD.LZH decides the type too. ARJ and
// RAR, the formats boards took up after the DOS design, have rows of their
// own with the free extractors' names.
const TypeRow kTypeRows[] = {
    {".LBR", "lue ", "LUE"},         {".ARC", "PKXARC ", "PKXARC"}, {".PAK", "PAK E ", "PAK"},
    {".ZIP", "PKUNZIP ", "PKUNZIP"}, {".ZOO", "ZOO -E ", "ZOO"},    {".LZH", "LHARC E ", "LHARC"},
    {".ARJ", "UNARJ e ", "UNARJ"},   {".RAR", "UNRAR e ", "UNRAR"}, {".EXE", nullptr, ""},
    {".COM", nullptr, ""},
};

struct OverrideRow {
  int16_t RunState::*flag;
  const char* prefix;
  const char* archiver;
};

const OverrideRow kOverrideRows[] = {
    {&RunState::UsePak, "Pak E ", "PAK"},     {&RunState::UseArc, "Arc E ", "ARC"},
    {&RunState::UsePka, "Pkxarc ", "PKXARC"}, {&RunState::UseZip, "Pkunzip ", "PKUNZIP"},
    {&RunState::UseLha, "LHARC E ", "LHARC"},
};

}  // namespace

Flow ProcessFile(Run& run) {
  RunState& s = run.s;
  const FileRecord& rec = s.FileTable[static_cast<size_t>(s.FileIndex)];
  s.CurOldName = rec.OldName;
  s.CurOldSize = rec.OldSize;
  s.FullName = s.InputDrive + ":" + s.InputDir + s.CurOldName;
  // Every file starts afresh: its own type, its own bounded fallback, and
  // nothing placed yet.
  s.FallbackTry = 0;
  s.SourceType.clear();
  s.PlacedName.clear();
  s.TargetColumn = 0;
  if (s.SamExt > 0) {
    s.CurNewName = s.CurOldName;
  } else if (s.CurOldName.size() < 4) {
    // The new name is the old one less four characters: a shorter one has
    // none to lose. Only this file is given up, untouched; the run goes on.
    FileRecord& given = s.FileTable[static_cast<size_t>(s.FileIndex)];
    given.Outcome = FileOutcome::GivenUp;
    given.Reason = "its name is too short to take a new extension";
    SayProblem(run, s.FullName + " not converted: " + given.Reason + ".");
    return Flow::EndFile;
  } else {
    s.CurNewName = s.CurOldName.substr(0, s.CurOldName.size() - 4) + s.NewExt;
  }
  {
    FileRecord& upload = s.FileTable[static_cast<size_t>(s.FileIndex)];
    upload.OldKnown = run.platform().Identify(s.FullName, upload.OldIdentity) == 0;
  }
  s.ExtractCommand = "PAK E " + s.FullName;
  s.ArchiverName = "PAK";
  for (const TypeRow& row : kTypeRows) {
    if (s.FullName.find(row.ext) == std::string::npos) continue;
    s.ExtractCommand = row.prefix ? row.prefix + s.FullName : s.FullName;
    s.SourceType = row.ext;
    s.ArchiverName = row.archiver;
  }
  for (const OverrideRow& row : kOverrideRows) {
    if (!(s.*row.flag > 0)) continue;
    s.ExtractCommand = row.prefix + s.FullName;
    s.ArchiverName = row.archiver;
    s.SourceType.clear();
  }
  s.SearchForExtraction = 1;
  run.io.console.ClearScreen();
  if (!s.ArchiverName.empty()) {
    Flow found = FindArchiver(run);
    // The fallback took over in the search and unpacked the archive:
    // the repacking starts at once, and the flag stays set.
    if (found == Flow::Restart) return Repack(run);
    if (found != Flow::Next && found != Flow::Returned) return found;
  }
  // The self-extractor wraps an LZH archive itself; the other targets need
  // it unpacked.
  bool selfExtractor = false, otherTargets = false;
  for (const TargetFormat& t : kTargetFormats) {
    if (!s.Selected(t)) continue;
    (IsSelfExtractor(t) ? selfExtractor : otherTargets) = true;
  }
  const bool lzhForSelfExtractor = s.SourceType == ".LZH" && selfExtractor && !otherTargets;
  if (!s.ExtractCommand.empty() && !lzhForSelfExtractor) {
    Flow ran = RunCommandAt(run, s.ExtractCommand, Step::Convert);
    if (ran != Flow::Next) return ran;
  }
  s.SearchForExtraction = 0;
  return Repack(run);
}

}  // namespace kolbex
