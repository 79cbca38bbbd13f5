#pragma once
// Running DOS programs for real: DOSBox, headless (no window, no sound),
// with drive C: mounted on a host directory and a generated batch file that
// runs one command, captures its output and writes its ERRORLEVEL down.

#include <gtest/gtest.h>

#include <string>

namespace kolbex::dos {

struct DosResult {
  bool ran = false;     // dosbox started and the batch file finished
  int errorlevel = -1;  // 0..9, or 10 for "10 or more"
  std::string output;   // what the command wrote to standard output
  std::string log;      // dosbox's own output, for a failure message
  // With a stamp logger: "NAME TTTT DDDD" lines, the DOS time and date each
  // renamed file was given (DOSBox does not apply them to the host file).
  std::string stamps;
};

bool HaveDosbox();

// True in CI (KOLBEX_REQUIRE_DOSBOX=1), where a missing dosbox is a failure.
bool DosboxRequired();

// Runs `program` (e.g. "C:\\SFX\\GAME.COM") with C:\`cwd` (e.g. "OUT") as
// the current directory and drive C: = hostDir; under STAMPLOG.COM when
// stampLogger names it (`mishap` "BREAK": the program's first write to a
// file meets a Ctrl-C; "FULL": the disk is full), after the DOS command
// `before` when one is given.
DosResult RunDos(const std::string& hostDir, const std::string& cwd, const std::string& program,
                 const std::string& stampLogger = "", const std::string& before = "",
                 const std::string& mishap = "");

}  // namespace kolbex::dos

// At the top of every test that needs dosbox: skips it, saying so, where
// dosbox is not installed, and fails it where it must be.
#define KOLBEX_NEED_DOSBOX()                                                          \
  do {                                                                                \
    if (!::kolbex::dos::HaveDosbox()) {                                               \
      if (::kolbex::dos::DosboxRequired()) {                                          \
        FAIL() << "dosbox is not installed, and KOLBEX_REQUIRE_DOSBOX=1 requires it"; \
      }                                                                               \
      GTEST_SKIP() << "dosbox is not installed: the DOS-side test is skipped";        \
    }                                                                                 \
  } while (0)
