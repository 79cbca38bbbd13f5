#pragma once
// The rest of the simulated machine: keyboard, screen capture, environment,
// a command interpreter with scripted archivers, and a harness that wires
// a whole run together for behaviour tests.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/run.h"
#include "external/command_runner.h"
#include "output/channels.h"
#include "output/console.h"
#include "testing/sim_dos.h"
#include "testing/sim_work_area.h"

namespace kolbex::testing {

// Keys typed ahead; ReadLine takes queued lines.
class SimKeyboard : public Keyboard {
 public:
  std::deque<std::string> keys;
  std::deque<std::string> lines;
  int polls = 0;
  int prompts = 0;
  std::string Poll() override;
  std::string ReadLine(const std::function<void(char)>& echo) override;
};

// Keeps the transcript a pipe would get: every row once finished with.
class TranscriptCapture : public ScreenSink {
 public:
  std::vector<std::string> rows;
  int bells = 0;
  void ScrollUp(const ScreenRow& lost, uint8_t fg, uint8_t bg) override;
  void Clear(const ScreenCells& before, uint8_t fg, uint8_t bg) override;
  void Bell() override { ++bells; }
  void Finish(const ScreenCells& screen, int row, int col) override;
  void AddRows(const ScreenCells& screen);
  std::string Text() const;  // rows joined with '\n', each ending in '\n'
};

class SimEnvironment : public DosEnvironment {
 public:
  std::map<std::string, std::string> vars;
  bool Has(const std::string& name) override { return vars.count(name) > 0; }
  std::string Get(const std::string& name) override;
};

// Simulated archives hold "SIM:" then name=content pairs joined by '|'.
std::string SimArchive(const std::vector<std::pair<std::string, std::string>>& members);

// A command interpreter over the simulated machine. Extractors unpack
// simulated archives into the current directory, packers pack every file
// there into a simulated archive (removing them for the move forms), COPY
// copies. Tests script failures per program and effects per line.
class SimRunner : public CommandRunner {
 public:
  explicit SimRunner(SimDos& dos) : dos_(dos) {}
  int Run(const std::string& interpreter, const std::string& line, Console& console) override;
  void BeginArchive() override { archiveStarts.push_back(lines.size()); }
  void EndArchive() override { archiveEnds.push_back(lines.size()); }
  void GuardReplacement(const FileIdentity* expected) override {
    copyOver = expected ? std::optional<FileIdentity>(*expected) : std::nullopt;
  }
  // A COPY replaces its destination only while it is still this file.
  std::optional<FileIdentity> copyOver;
  // For each archive, how many lines had been run when it began and ended.
  std::vector<size_t> archiveStarts, archiveEnds;

  std::vector<std::string> lines;          // every command line, in order
  std::set<std::string> failing;           // programs (upper case) that do nothing
  std::map<std::string, int> startErrors;  // line -> 5 or 7
  std::map<std::string, std::function<void(SimDos&, Console&)>> effects;  // line -> effect
  // line -> what happens on the machine just before the line runs as usual
  std::map<std::string, std::function<void(SimDos&)>> before;
  bool copyFails = false;  // COPY prints an error and copies nothing
  // Each packing command with the names it found to pack, in order.
  std::vector<std::pair<std::string, std::vector<std::string>>> packed;

 private:
  void Unpack(const std::string& archive, Console& console);
  void Pack(const std::string& line, const std::string& program, const std::string& name, bool move,
            Console& console);
  SimDos& dos_;
};

// The problem lines and records of a run, in order.
class SimRunLog : public RunLog {
 public:
  std::vector<std::string> problems;
  std::vector<std::string> records;
  void Problem(const std::string& line) override { problems.push_back(line); }
  void Record(const std::string& json) override { records.push_back(json); }
};

// One whole run on the simulated machine.
struct Harness {
  Harness();
  SimDos dos;
  DosServices services{dos};
  SimWorkArea area{dos};
  TranscriptCapture screen;
  SimKeyboard keys;
  Console console{screen, keys};
  Channels channels{console, dos};
  SimRunner runner{dos};
  SimEnvironment env;
  SimRunLog log;
  Services io{services, area, console, channels, runner, env, log, ""};
  Run run{RunState{}, io};

  // Puts PKXARC, PKUNZIP, PAK, ZOO, LHARC, LUE, ARC, PKARC, ARCA, PKZIP,
  // UNARJ, UNRAR in C:\BIN as .EXE files and sets PATH to C:\BIN.
  void InstallArchivers();
  // Runs the program with this command tail; returns the transcript.
  std::string Start(const std::string& tail);
  int exitStatus = -1;  // of the last Start
};

}  // namespace kolbex::testing
