// Start-up, the usage screen, and the command line with its targets.

#include <string>

#include "dosapi/dos_rules.h"
#include "driver/program.h"
#include "engine/engine.h"

namespace kolbex {

namespace {

// Turns the command tail into the run's settings: keyword flags, the split PATH, the target
// formats, the input filespec and the output path. StartUp must run before SetUp, because SetUp
// works on the upper-cased CommandLine and on the True and False values that StartUp leaves in
// RunState. Slash switches are blanked out of CommandCopy as they are found, and what remains is
// split at its first blank. When either step returns Stop, RunProgram ends the run at once,
// without a report.
void ShowUsage(Run& run) {
  Console& con = run.io.console;
  con.ClearScreen();
  con.MoveCursor(3, 1);
  SayLine(run, "Kolbex V X.121 Useage:");
  con.MoveCursor(5, 5);
  SayLine(run, "Kolbex d:[\\path\\]filespec [/A] [/P] [/C] [/L] [/R] [/H] [/Z] SWITCHES");
  con.MoveCursor(7, 5);
  SayLine(run, "To Specify which Archiver to use to convert to:");
  static const char* const kLines[] = {
      "       /A specifies ARCA",
      "       /P specifies PKARC ",
      "       /C specifies ARC",
      "       /K specifies PAK",
      "       /Z specifies ZIP",
      "       /O specifies ZOO",
      "       /H specifies LHARC",
      "       /X specifies LHARC self extracting Archives",
      "       /L specifies LUE",
      "       /R specifies that a summary report is produced in the file QARN.RPT.",
      "",
      "SWITCHES can Be NOKILL, NOBBS, USEPAK, USARC, USEZIP, USELHA, SAMEXT, BAKBBS",
      "",
      "       The Command line -MUST- be in the above order. The Drive, Filspec and /? ",
      "       are required. SWITCHES are not required.",
      "",
      "       Please Consult Kolbex docs if you need further help.",
  };
  for (const char* line : kLines) SayLine(run, line);
}

// SetUp walks these rows in table order, not command-line order, and the last selected row
// supplies NewExt and ArchiverName: /Z /P still gives .ZIP and PKZIP.
struct TargetRow {
  int16_t RunState::*flag;
  const char* letter;
  const char* newExt;
  // An empty name makes SetUp skip FindArchiver, as happens when X is the last selected row.
  const char* archiver;
};

// The target list's order puts X before H.
const TargetRow kTargetRows[] = {
    {&RunState::SwitchP, "P", ".ARC", "PKARC"}, {&RunState::SwitchA, "A", ".ARC", "ARCA"},
    {&RunState::SwitchC, "C", ".ARC", "ARC"},   {&RunState::SwitchK, "K", ".PAK", "PAK"},
    {&RunState::SwitchZ, "Z", ".ZIP", "PKZIP"}, {&RunState::SwitchO, "O", ".ZOO", "ZOO"},
    {&RunState::SwitchX, "X", "    ", ""},      {&RunState::SwitchH, "H", ".LZH", "LHARC"},
};

}  // namespace

// Leading blanks go, trailing ones stay, and a tail of blanks alone gives an empty string.
std::string ReadCommandLine(const std::string& tail) {
  size_t start = tail.find_first_not_of(' ');
  std::string text = start == std::string::npos ? std::string() : tail.substr(start);
  // The length 2 is needed: without it the set would end at its NUL, and only the carriage return
  // would cut the text.
  size_t end = text.find_first_of(std::string("\r\0", 2));
  if (end != std::string::npos) text.resize(end);
  return UpperAscii(text);
}

std::string TrimBoth(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Overwrites the first occurrence with as many blanks as it has characters, so the text keeps its
// length and the words around it stay apart. A repeated switch is blanked once: the second /Z of
// "/Z /Z" remains in the text.
bool SwitchPresent(std::string& commandCopy, const std::string& sw) {
  size_t at = commandCopy.find(sw);
  if (at == std::string::npos) return false;
  commandCopy.replace(at, sw.size(), sw.size(), ' ');
  return true;
}

Flow StartUp(Run& run) {
  RunState& s = run.s;
  run.io.console.ClearScreen();
  run.io.console.SetColours(2, 0);
  s.MaxFiles = 512;
  s.CommandLine = ReadCommandLine(run.io.commandTail);
  // A substring test made before SetUp checks the DOS version, so HELP inside a path, or on an old
  // DOS, also leads to the usage screen.
  if (s.CommandLine.find("HELP") != std::string::npos) {
    ShowUsage(run);
    return Flow::Stop;
  }
  struct Keyword {
    const char* word;
    int16_t RunState::*flag;
  };
  static const Keyword kKeywords[] = {
      {"BATCH", &RunState::Batch},   {"NOKILL", &RunState::NoKill},   {"NOBBS", &RunState::NoBbs},
      {"BAKBBS", &RunState::BakBbs}, {"USEPAK", &RunState::UsePak},   {"USEARC", &RunState::UseArc},
      {"USEPKA", &RunState::UsePka}, {"USEZIP", &RunState::UseZip},   {"USELHA", &RunState::UseLha},
      {"SAMEXT", &RunState::SamExt}, {"NOOTHER", &RunState::NoOther},
  };
  // Keywords match anywhere in the tail, so USEARCHIVE sets UseArc. A hit stores 1, not the -1
  // that the slash switches get, so test these flags for nonzero rather than against True.
  for (const Keyword& k : kKeywords) {
    const std::string line = ReadCommandLine(run.io.commandTail);
    s.*k.flag = line.find(k.word) != std::string::npos ? 1 : 0;
  }
  s.PathText = run.io.env.Has("PATH") ? run.io.env.Get("PATH") : std::string();
  s.PathList.assign(1, std::string());  // entry 0 unused; entries 1..PathCount
  size_t from = 0;
  for (;;) {
    size_t semi = s.PathText.find(';', from);
    // A length of npos takes the rest of the text, so the last entry needs no semicolon. Empty
    // entries are kept: "C:\DOS;" gives two, and an unset PATH gives one.
    s.PathList.push_back(s.PathText.substr(from, semi == std::string::npos ? semi : semi - from));
    if (semi == std::string::npos) break;
    from = semi + 1;
  }
  s.PathCount = static_cast<int16_t>(s.PathList.size() - 1);
  // Records are numbered from 1, so 512 files need 513 slots.
  s.FileTable.assign(static_cast<size_t>(s.MaxFiles) + 1, FileRecord{});
  s.Banner = "Dunmarrow's Kolbex Version X.121";
  s.False = 0;
  s.True = static_cast<int16_t>(~s.False);
  s.ClusterSize = 512;
  return Flow::Next;
}

Flow SetUp(Run& run) {
  RunState& s = run.s;
  s.StepCode = 0;
  int16_t major = 0, minor = 0;
  run.io.dos.DOSVER(major, minor);
  if (major < 3) {
    SayLine(run, "Incorrect DOS version.");
    return Flow::Stop;
  }
  s.CommandCopy = s.CommandLine;
  struct Slash {
    const char* text;
    int16_t RunState::*flag;
  };
  static const Slash kSlashes[] = {
      {"/A", &RunState::SwitchA}, {"/P", &RunState::SwitchP}, {"/C", &RunState::SwitchC},
      {"/K", &RunState::SwitchK}, {"/Z", &RunState::SwitchZ}, {"/O", &RunState::SwitchO},
      {"/R", &RunState::SwitchR}, {"/L", &RunState::SwitchL}, {"/H", &RunState::SwitchH},
      {"/X", &RunState::SwitchX},
  };
  for (const Slash& sw : kSlashes) {
    s.*sw.flag = SwitchPresent(s.CommandCopy, sw.text) ? s.True : s.False;
  }
  // /R and /L choose no format and are not tested here: a line with only /R still converts to PAK.
  if (!s.SwitchA && !s.SwitchP && !s.SwitchC && !s.SwitchZ && !s.SwitchO && !s.SwitchX &&
      !s.SwitchH) {
    s.SwitchK = s.True;
  }
  // The lists have room for three targets; more are refused before any
  // work, so that no entry lands outside them.
  int selected = 0;
  for (const TargetRow& row : kTargetRows) selected += s.*row.flag ? 1 : 0;
  if (selected > kMaxTargets) {
    SayLine(run, "Kolbex converts to at most three archive formats in one run!");
    return Flow::Stop;
  }
  s.TargetCount = 0;
  for (const TargetRow& row : kTargetRows) {
    if (!(s.*row.flag)) continue;
    ++s.TargetCount;
    s.TargetList[s.TargetCount] = row.letter;
    s.NewExt = row.newExt;
    s.ArchiverName = row.archiver;
  }
  // This comes before the filespec check, so an empty command line on a machine without PAK
  // reports the archiver, not the filespec.
  if (!s.ArchiverName.empty()) {
    s.SearchForExtraction = 0;
    if (FindArchiver(run) != Flow::Next) return Flow::Stop;
  }
  // Keywords were never blanked, so a trailing NOKILL ends up in OutputPath. A line that starts
  // with a switch has its first blank at position 0, which leaves the filespec empty and stops the
  // run below.
  size_t blank = s.CommandCopy.find(' ');
  if (blank != std::string::npos) {
    s.FileSpecArg = TrimBoth(s.CommandCopy.substr(0, blank));
    s.OutputPath = TrimBoth(s.CommandCopy.substr(blank + 1));
  } else {
    s.FileSpecArg = TrimBoth(s.CommandCopy);
    s.OutputPath.clear();
  }
  if (s.FileSpecArg.empty()) {
    SayLine(run, "Input filespec missing!");
    return Flow::Stop;
  }
  return Flow::Next;
}

}  // namespace kolbex
