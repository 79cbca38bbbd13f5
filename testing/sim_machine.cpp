/*
 * Plays the machine around a test run in memory: queued keys and lines answer the console,
 * finished screen rows become a transcript, and command lines change the SimDos file system
 * instead of starting processes. Harness::Start passes a command tail to RunProgram and returns
 * the transcript, while SimRunner::Run interprets the lines handed to it. Archives are plain text
 * that SimArchive writes and Unpack reads back, so what one command packs a later one can extract.
 */
#include "testing/sim_machine.h"

#include <sstream>

#include "dosapi/dos_rules.h"
#include "driver/program.h"

namespace kolbex::testing {

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// Trailing spaces go, so a blank row becomes an empty string; AddRows relies on that to find the
// last row in use.
std::string RowString(const ScreenRow& row) {
  std::string text;
  for (const Cell& c : row) text += c.ch;
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of("\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string SimKeyboard::Poll() {
  ++polls;
  if (keys.empty()) return std::string();
  std::string key = keys.front();
  keys.pop_front();
  return key;
}

// With nothing queued the answer is an empty line at once rather than a wait, and nothing is
// echoed.
std::string SimKeyboard::ReadLine(const std::function<void(char)>& echo) {
  ++prompts;
  if (lines.empty()) return std::string();
  std::string line = lines.front();
  lines.pop_front();
  for (char c : line) echo(c);
  return line;
}

void TranscriptCapture::ScrollUp(const ScreenRow& lost, uint8_t, uint8_t) {
  rows.push_back(RowString(lost));
}

// Blank rows above the last filled one are kept and those after it dropped: with text in rows 1
// and 3 only, three rows are added. A blank screen adds none.
void TranscriptCapture::AddRows(const ScreenCells& screen) {
  int last = 0;
  for (int r = 1; r <= kScrollRows; ++r) {
    if (!RowString(screen[r - 1]).empty()) last = r;
  }
  for (int r = 1; r <= last; ++r) rows.push_back(RowString(screen[r - 1]));
}

void TranscriptCapture::Clear(const ScreenCells& before, uint8_t, uint8_t) { AddRows(before); }

void TranscriptCapture::Finish(const ScreenCells& screen, int, int) { AddRows(screen); }

std::string TranscriptCapture::Text() const {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

std::string SimEnvironment::Get(const std::string& name) {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

// A.DOC holding x and B.DOC holding y give "SIM:A.DOC=x|B.DOC=y". Nothing is escaped, so a content
// must not contain '|', and a name neither '|' nor '='.
std::string SimArchive(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string text = "SIM:";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) text += "|";
    text += members[i].first + "=" + members[i].second;
  }
  return text;
}

void SimRunner::Unpack(const std::string& archive, Console& console) {
  const SimFile* file = dos_.File(archive);
  if (!file || file->content.rfind("SIM:", 0) != 0) {
    console.Teletype("Not an archive\r\n");
    return;
  }
  // body is a copy, so the loop stays valid even if a member replaces the archive's own entry.
  // Members are split at their first '=', which lets a content hold further ones.
  std::string body = file->content.substr(4);
  size_t from = 0;
  while (from <= body.size() && !body.empty()) {
    size_t bar = body.find('|', from);
    std::string member = body.substr(from, bar == std::string::npos ? bar : bar - from);
    size_t eq = member.find('=');
    dos_.AddFile(member.substr(0, eq), eq == std::string::npos ? "" : member.substr(eq + 1));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  console.Teletype("Unpacked " + BaseName(archive) + "\r\n");
}

void SimRunner::Pack(const std::string& line, const std::string& program, const std::string& name,
                     bool move, Console& console) {
  std::string target = name;
  if (target.find('.') == std::string::npos) {
    static const std::map<std::string, std::string> kDefaults = {
        {"PKARC", ".ARC"}, {"ARCA", ".ARC"}, {"ARC", ".ARC"},   {"PAK", ".PAK"},
        {"PKZIP", ".ZIP"}, {"ZOO", ".ZOO"},  {"LHARC", ".LZH"},
    };
    target += kDefaults.at(program);
  }
  target = UpperAscii(target);
  std::vector<std::pair<std::string, std::string>> members;
  const std::string cwd = std::string(1, dos_.CurrentDrive()) + ":\\" + dos_.CurrentDir();
  for (const std::string& f : dos_.FilesIn(cwd)) {
    if (f == target) continue;
    members.emplace_back(f, dos_.Content(f));
  }
  std::vector<std::string> names;
  for (const auto& m : members) names.push_back(m.first);
  // Recorded before the empty check, so a test also sees a packing command that found no files.
  packed.emplace_back(line, names);
  if (members.empty()) {
    console.Teletype("No files to pack\r\n");
    return;
  }
  dos_.AddFile(target, SimArchive(members));
  if (move) {
    for (const auto& m : members) dos_.RemoveFile(m.first);
  }
  console.Teletype("Packed " + target + "\r\n");
}

int SimRunner::Run(const std::string&, const std::string& line, Console& console) {
  lines.push_back(line);
  // A scripted start error is the only source of a result other than 0; a command that fails once
  // running shows it in its text or in the files it does not make.
  if (auto it = startErrors.find(line); it != startErrors.end()) return it->second;
  if (auto it = effects.find(line); it != effects.end()) {
    it->second(dos_, console);
    return 0;
  }
  if (auto it = before.find(line); it != before.end()) it->second(dos_);
  std::vector<std::string> w = Words(line);
  if (w.empty()) return 0;
  const std::string program = UpperAscii(w[0]);
  auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
  if (program == "COPY") {
    const SimFile* src = dos_.File(arg(1));
    if (copyFails || !src) {
      console.Teletype("        0 file(s) copied\r\n");
      return 0;
    }
    FileIdentity now;
    // With copyOver set, a destination that can be identified must still match it. When Identify
    // fails there is nothing to compare, and the copy goes ahead.
    if (copyOver && dos_.Identify(arg(2), now) == 0 && !(now == *copyOver)) {
      console.Teletype("The destination changed meanwhile\r\n        0 file(s) copied\r\n");
      return 0;
    }
    SimFile copy = *src;
    dos_.AddFile(arg(2), copy.content, copy.date, copy.time);
    console.Teletype("        1 file(s) copied\r\n");
    return 0;
  }
  // Comes after COPY, so listing COPY in failing has no effect; copyFails is the switch for that.
  if (failing.count(program)) return 0;
  const std::string a1 = UpperAscii(arg(1));
  // Extraction forms.
  if (program == "PKXARC" || program == "PKUNZIP" || program == "LUE") {
    Unpack(arg(1), console);
    return 0;
  }
  if ((program == "PAK" || program == "ARC" || program == "LHARC") && a1 == "E") {
    Unpack(arg(2), console);
    return 0;
  }
  if (program == "ZOO" && a1 == "-E") {
    Unpack(arg(2), console);
    return 0;
  }
  // Packing forms.
  if ((program == "PKARC" || program == "PAK" || program == "ZOO") && a1 == "M") {
    Pack(line, program, arg(2), true, console);
    return 0;
  }
  struct PackForm {
    const char* program;
    const char* letter;
    size_t nameWord;
    bool move;
  };
  // Word 0 is the program, so nameWord 3 takes OUT from "LHARC M X OUT". A null letter accepts
  // whatever follows, as for ARCA, whose word 1 is already the archive name.
  static const PackForm kPackForms[] = {
      {"ARC", "-M", 2, true},
      {"ARCA", nullptr, 1, false},
      {"PKZIP", "-M", 3, true},
      {"LHARC", "M", 3, true},
  };
  for (const PackForm& f : kPackForms) {
    if (program == f.program && (!f.letter || a1 == f.letter)) {
      Pack(line, program, arg(f.nameWord), f.move, console);
      return 0;
    }
  }
  if (program == "LHARC" && a1 == "S") {
    std::string lzh = arg(3);
    if (lzh.find('.') == std::string::npos) lzh += ".LZH";
    const SimFile* src = dos_.File(lzh);
    if (!src) return 0;
    // The directory is cut off, so C:\IN\X.LZH yields X.COM in the current directory.
    std::string base = BaseName(lzh);
    base = base.substr(0, base.find('.'));
    dos_.AddFile(base + ".COM", "MZSTUB" + src->content);
    return 0;
  }
  // A program named by path: a self-extracting archive unpacks itself.
  if (program.find('\\') != std::string::npos || program.find(':') != std::string::npos) {
    // The tests above compare bare names, so an archiver called by its path also ends up here and
    // is itself read as an archive.
    Unpack(w[0], console);
    return 0;
  }
  console.Teletype("Bad command or file name\r\n");
  return 0;
}

Harness::Harness() {
  dos.MakeDir("C:\\IN");
  dos.MakeDir("C:\\BIN");
}

void Harness::InstallArchivers() {
  for (const char* name :
       {"PKXARC", "PKUNZIP", "PAK", "ZOO", "LHARC", "LUE", "ARC", "PKARC", "ARCA", "PKZIP"}) {
    dos.AddFile(std::string("C:\\BIN\\") + name + ".EXE", "MZ");
  }
  env.vars["PATH"] = "C:\\BIN";
}

std::string Harness::Start(const std::string& tail) {
  io.commandTail = tail;
  exitStatus = RunProgram(run);
  channels.CloseAll();
  // Rows still on the screen reach the transcript only through Finish, so Text must come after it.
  // rows is not emptied between runs, so a second Start also returns the earlier rows.
  console.Finish();
  return screen.Text();
}

}  // namespace kolbex::testing
