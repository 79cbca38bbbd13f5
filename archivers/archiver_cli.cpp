#include "archivers/archiver_cli.h"

#include <map>

#include "archivers/member_names.h"
#include "dosapi/dos_rules.h"
#include "formats/format_table.h"

namespace kolbex::bundle {

namespace {

std::vector<std::string> Words(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (const std::string& arg : args) {
    std::string word;
    for (char c : arg) {
      if (c == ' ' || c == '\t') {
        if (!word.empty()) words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

// '/' also begins a DOS path ("/FILES/GAME.ARC" on the current drive), so
// only '-' marks an option where both may stand.
bool IsOption(const std::string& word) { return !word.empty() && word[0] == '-'; }

// LHarc's switches: "/m", "/x1"; a path has a second separator or a dot.
bool IsLharcSwitch(const std::string& word) {
  return word.size() >= 2 && word[0] == '/' && word.find_first_of("/\\.:", 1) == std::string::npos;
}

// The command letter of "E", "-m", "a": lower case, 0 when it is none.
char CommandLetter(const std::string& word) {
  std::string w = word;
  if (!w.empty() && w[0] == '-') w.erase(0, 1);
  if (w.size() != 1) return 0;
  char c = w[0];
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool Finish(ArchiverCommand& command, const std::vector<std::string>& rest, size_t at,
            std::string& error) {
  if (at >= rest.size()) {
    error = "No archive name given";
    return false;
  }
  command.given = rest[at];
  command.archive = WithDefaultExtension(rest[at], RowOf(command.format)->extension);
  command.patterns.assign(rest.begin() + static_cast<long>(at) + 1, rest.end());
  if (command.action == Action::Pack) {
    if (command.patterns.empty()) command.patterns.push_back("*.*");
  } else if (!command.patterns.empty()) {
    error = "Unexpected argument: " + command.patterns.front();
    return false;
  }
  return true;
}

}  // namespace

std::string ProgramName(const std::string& argv0) {
  size_t cut = argv0.find_last_of("/\\");
  std::string name = UpperAscii(cut == std::string::npos ? argv0 : argv0.substr(cut + 1));
  for (const char* ext : {".EXE", ".COM"}) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ext) == 0) {
      name.resize(name.size() - 4);
    }
  }
  return name;
}

bool ParseArchiverCommand(const std::string& program, const std::vector<std::string>& args,
                          ArchiverCommand& command, std::string& error) {
  command = ArchiverCommand();
  std::vector<std::string> w = Words(args);
  auto badCommand = [&](const std::string& word) {
    error = "Unknown command: " + word;
    return false;
  };

  // "PKXARC a", "PKUNZIP a", "LUE a": extraction only.
  static const std::map<std::string, ArchiveFormat> kExtractors = {
      {"PKXARC", ArchiveFormat::Arc}, {"PKUNZIP", ArchiveFormat::Zip}, {"LUE", ArchiveFormat::Lbr}};
  if (auto it = kExtractors.find(program); it != kExtractors.end()) {
    command.format = it->second;
    if (!w.empty() && IsOption(w[0])) return badCommand(w[0]);
    return Finish(command, w, 0, error);
  }
  if (program == "ARCA") {  // "ARCA n *.*": adds
    command.action = Action::Pack;
    return Finish(command, w, 0, error);
  }
  if (program == "PKZIP") {  // "PKZIP -m -ex n *.*"
    command.action = Action::Pack;
    command.format = ArchiveFormat::Zip;
    // Only PKZIP's own options count as options: "-Q.ZIP" or "-X" right
    // before the pattern is an upload's name, which may begin with '-' like
    // any DOS name. Another unknown option ("-d", delete) is refused.
    auto isPkzipOption = [](const std::string& word) {
      static const char* const kOptions[] = {"-M", "-A", "-E", "-EX", "-EN", "-ES", "-EF", "-E0"};
      for (const char* option : kOptions) {
        if (UpperAscii(word) == option) return true;
      }
      return false;
    };
    auto isPattern = [&](size_t i) {
      return i < w.size() && w[i].find_first_of("*?") != std::string::npos;
    };
    size_t at = 0;
    while (at < w.size() && isPkzipOption(w[at])) ++at;
    // An archive named like an option ("-M") stands before the pattern.
    while (at > 0 && isPattern(at)) --at;
    if (at < w.size() && IsOption(w[at]) && w[at].find('.') == std::string::npos &&
        at + 1 < w.size() && !isPattern(at + 1)) {
      return badCommand(w[at]);
    }
    for (size_t i = 0; i < at; ++i) command.move = command.move || UpperAscii(w[i]) == "-M";
    return Finish(command, w, at, error);
  }

  // The rest take a command letter first: "ARC E a", "PAK m n *.*",
  // "ZOO -E a", "LHARC m /m n *.*", "LHARC s /m a", "UNARJ e a", "UNRAR e a".
  static const std::map<std::string, ArchiveFormat> kLettered = {
      {"ARC", ArchiveFormat::Arc},  {"PKARC", ArchiveFormat::Arc}, {"PAK", ArchiveFormat::Pak},
      {"ZOO", ArchiveFormat::Zoo},  {"LHARC", ArchiveFormat::Lzh}, {"UNARJ", ArchiveFormat::Arj},
      {"UNRAR", ArchiveFormat::Rar}};
  auto it = kLettered.find(program);
  if (it == kLettered.end()) {
    error = "Unknown program: " + program;
    return false;
  }
  command.format = it->second;
  if (w.empty()) {
    error = "No command given";
    return false;
  }
  char letter = CommandLetter(w[0]);
  const bool extracts = program != "PKARC";
  const bool packs = program != "UNARJ" && program != "UNRAR";
  if ((letter == 'e' || letter == 'x') && extracts) {
    command.action = Action::Extract;
  } else if ((letter == 'a' || letter == 'm') && packs) {
    command.action = Action::Pack;
    command.move = letter == 'm';
  } else if (letter == 's' && program == "LHARC") {
    command.action = Action::SelfExtract;
  } else {
    return badCommand(w[0]);
  }
  size_t at = 1;
  // LHarc's switches ("/m": no questions) change nothing here: no tool asks.
  if (program == "LHARC") {
    while (at < w.size() && IsLharcSwitch(w[at])) ++at;
  }
  return Finish(command, w, at, error);
}

}  // namespace kolbex::bundle
