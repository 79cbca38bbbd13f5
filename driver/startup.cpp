// Start-up, the usage screen, and the command line with its targets.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/outcome.h"
#include "core/targets.h"
#include "dosapi/dos_rules.h"
#include "driver/program.h"
#include "engine/engine.h"

namespace kolbex {

namespace {

void ShowUsage(Run& run) {
  Console& con = run.io.console;
  con.ClearScreen();
  con.MoveCursor(3, 1);
  SayLine(run, "Kolbex V X.121 Useage:");
  con.MoveCursor(5, 5);
  SayLine(run, "Kolbex d:[\\path\\]filespec [/A] [/P] [/C] [/L] [/R] [/H] [/Z] SWITCHES");
  con.MoveCursor(7, 5);
  SayLine(run, "To Specify which Archiver to use to convert to:");
  // The rows come from the table SetUp reads its target switches from, so a format added there
  // shows up here by itself; the lines below are fixed text.
  for (const TargetFormat& t : kTargetFormats) {
    SayLine(run, std::string("       /") + t.letter + " specifies " + t.shown);
  }
  static const char* const kLines[] = {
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

}  // namespace

// Cuts the tail at the first carriage return or NUL and puts it in upper case: "  c:\in\*.arc /z"
// becomes "C:\IN\*.ARC /Z". The word, keyword and switch tests further on compare with capitals
// only, so they rely on this.
std::string ReadCommandLine(const std::string& tail) {
  size_t start = tail.find_first_not_of(' ');
  std::string text = start == std::string::npos ? std::string() : tail.substr(start);
  // The length 2 is needed: built from the bare literal, the string would end at the NUL and only
  // the carriage return would be searched for.
  size_t end = text.find_first_of(std::string("\r\0", 2));
  if (end != std::string::npos) text.resize(end);
  return UpperAscii(text);
}

// Trims blanks only, so tabs stay. A text of nothing but blanks gives an empty string.
std::string TrimBoth(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

namespace {

// Besides the targets' switches: /R, the report file, and /L, which is taken
// and means nothing.
bool IsSwitchLetter(char letter) {
  return letter == 'R' || letter == 'L' || FindTarget(letter) != nullptr;
}

// Keep in step with kKeywords in StartUp. A word listed only here is accepted but sets no flag;
// one listed only there ends up in the output path.
const char* const kKeywordWords[] = {"BATCH",  "NOKILL", "NOBBS",  "BAKBBS", "USEPAK", "USEARC",
                                     "USEPKA", "USEZIP", "USELHA", "SAMEXT", "NOOTHER"};

// One or more slash switches written together ("/Z", "/Z/H"), nothing else.
bool IsSwitchRun(std::string_view word) {
  // Each switch takes two characters, so "/ZH" fails by its odd length and "/ZHP" at the H, where
  // a slash is due.
  if (word.empty() || word.size() % 2 != 0) return false;
  for (size_t i = 0; i < word.size(); i += 2) {
    if (word[i] != '/' || !IsSwitchLetter(word[i + 1])) return false;
  }
  return true;
}

bool IsKeyword(std::string_view word) {
  for (const char* k : kKeywordWords) {
    if (word == k) return true;
  }
  return false;
}

}  // namespace

// The order of the tests decides what a word is. HELP counts in any position, and a first word
// made of switches alone is no filespec, so "/Z" by itself leaves fileSpec empty for SetUp to
// refuse. Any other first word is the filespec, even one spelled like a keyword.
CommandWords SplitCommandLine(const std::string& line) {
  CommandWords out;
  std::vector<std::string> words;
  for (size_t at = 0; at < line.size();) {
    const size_t start = line.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    // For the last word find gives npos, the largest size_t, and min turns that into the end of
    // the line.
    const size_t end = std::min(line.find(' ', start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "HELP") {
      out.help = true;
    } else if (IsSwitchRun(w)) {
      for (size_t k = 1; k < w.size(); k += 2) out.switches += w[k];
    } else if (i == 0) {
      // Switches written onto the filespec, as DOS users do: *.ARC/Z.
      size_t cut = w.size();
      while (cut >= 3 && IsSwitchRun(std::string_view(w).substr(cut - 2))) cut -= 2;
      // For "*.ARC/Z/H" cut has gone from 9 to 7 to 5, so this takes the letters at 6 and 8 and
      // the filespec is "*.ARC". The limit of 3 above leaves at least one character of filespec.
      for (size_t k = cut + 1; k < w.size(); k += 2) out.switches += w[k];
      out.fileSpec = w.substr(0, cut);
      // *.ARC/Q: a switch meant, but none of ours.
      if (cut >= 3 && out.fileSpec[cut - 2] == '/' && out.fileSpec[cut - 1] >= 'A' &&
          out.fileSpec[cut - 1] <= 'Z' && out.unknown.empty()) {
        out.unknown = out.fileSpec.substr(cut - 2);
      }
    } else if (IsKeyword(w)) {
      out.keywords.push_back(w);
    } else if (w[0] == '/' || w[0] == '-') {
      if (out.unknown.empty()) out.unknown = w;
    } else {
      // Words that fit nowhere else are joined by one blank, so an output path may contain blanks,
      // though a run of several shrinks to one.
      out.outputPath += (out.outputPath.empty() ? "" : " ") + w;
    }
  }
  return out;
}

Flow StartUp(Run& run) {
  RunState& s = run.s;
  run.io.console.ClearScreen();
  run.io.console.SetColours(2, 0);
  s.CommandLine = ReadCommandLine(run.io.commandTail);
  // Whole words only: a path such as D:\HELPDESK or D:\NOBBS means no
  // keyword, and an unknown switch is refused before anything is touched.
  s.Words = SplitCommandLine(s.CommandLine);
  // Tested before the unknown switches, so "HELP /Q" still counts as a request for help.
  if (s.Words.help) {
    ShowUsage(run);
    // RunProgram has set Refused beforehand; without this line, asking for help would end with the
    // status of a refusal.
    s.End = RunEnd::Usage;
    return Flow::Stop;
  }
  if (!s.Words.unknown.empty()) {
    ShowUsage(run);
    SayProblem(run, s.Words.unknown + " is no switch of Kolbex.");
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
  for (const Keyword& k : kKeywords) {
    // Keyword flags are 0 or 1, while the target switches hold s.True, which is -1. Test either
    // kind for nonzero rather than comparing it with s.True.
    s.*k.flag = 0;
    for (const std::string& w : s.Words.keywords) {
      if (w == k.word) s.*k.flag = 1;
    }
  }
  s.PathText = run.io.env.Has("PATH") ? run.io.env.Get("PATH") : std::string();
  s.PathList.assign(1, std::string());  // entry 0 unused; entries 1..PathCount
  size_t from = 0;
  for (;;) {
    size_t semi = s.PathText.find(';', from);
    // With no semicolon left, npos as the length takes the rest. "C:\BIN;C:\DOS" fills entries 1
    // and 2; an empty PATH still gives one empty entry.
    s.PathList.push_back(s.PathText.substr(from, semi == std::string::npos ? semi : semi - from));
    if (semi == std::string::npos) break;
    from = semi + 1;
  }
  s.PathCount = static_cast<int16_t>(s.PathList.size() - 1);
  // Entry 0 is a placeholder, so that file numbers run from 1 to FileCount.
  s.FileTable.assign(1, FileRecord{});  // the scan adds a record per file
  s.Banner = "Dunmarrow's Kolbex Version X.121";
  s.False = 0;
  // All bits set, -1, so bitwise operators on these flags also work as logical ones. SetUp stores
  // this value, so StartUp has to come first.
  s.True = static_cast<int16_t>(~s.False);
  s.ClusterSize = 512;
  return Flow::Next;
}

Flow SetUp(Run& run) {
  RunState& s = run.s;
  int16_t major = 0, minor = 0;
  run.io.dos.DOSVER(major, minor);
  if (major < 3) {
    SayProblem(run, "Incorrect DOS version.");
    return Flow::Stop;
  }
  auto present = [&s](char letter) {
    return s.Words.switches.find(letter) != std::string::npos ? s.True : s.False;
  };
  int selected = 0;
  for (const TargetFormat& t : kTargetFormats) {
    // Written for each format, selected or not, so no switch keeps an earlier value.
    s.TargetSwitch[TargetIndex(t)] = present(t.letter);
    selected += s.Selected(t) ? 1 : 0;
  }
  s.SwitchR = present('R');
  if (selected == 0) {
    s.TargetSwitch[TargetIndex(*FindTarget(kDefaultTarget))] = s.True;
    selected = 1;
  }
  // The lists have room for three targets; more are refused before any
  // work, so that no entry lands outside them.
  if (selected > kMaxTargets) {
    SayProblem(run, "Kolbex converts to at most three archive formats in one run!");
    return Flow::Stop;
  }
  s.TargetCount = 0;
  // TargetList is filled from entry 1. NewExt and ArchiverName are overwritten on each pass, so
  // the last selected target in list order decides them.
  for (const TargetFormat* t : TargetsInListOrder()) {
    if (!s.Selected(*t)) continue;
    ++s.TargetCount;
    s.TargetList[static_cast<size_t>(s.TargetCount)] = std::string(1, t->letter);
    s.NewExt = t->ext;
    s.ArchiverName = IsSelfExtractor(*t) ? "" : t->archiver;
  }
  // The name is empty when that last target is a self-extractor, and then no archiver is looked
  // for here.
  if (!s.ArchiverName.empty()) {
    s.SearchForExtraction = 0;
    if (FindArchiver(run) != Flow::Next) return Flow::Stop;
  }
  s.FileSpecArg = s.Words.fileSpec;
  s.OutputPath = s.Words.outputPath;
  if (s.FileSpecArg.empty()) {
    SayProblem(run, "Input filespec missing!");
    return Flow::Stop;
  }
  return Flow::Next;
}

}  // namespace kolbex
