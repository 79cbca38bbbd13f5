#include "external/command_runner_posix.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "dosapi/dos_platform_posix.h"
#include "external/interrupt_posix.h"
#include "gtest/gtest.h"
#include "host/deadline_posix.h"
#include "testing/temp_dir_posix.h"

namespace kolbex::host {
namespace {

namespace fs = std::filesystem;

// Keeps every character the console draws, in order.
class RecordingSink : public ScreenSink {
 public:
  void Put(int /*row*/, int /*col*/, const Cell& cell) override { drawn += cell.ch; }
  std::string drawn;
};

class NoKeys : public Keyboard {
 public:
  std::string Poll() override { return ""; }
  std::string ReadLine(const std::function<void(char)>& /*echo*/) override { return ""; }
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

class CommandRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("command-runner");
    root_ = temp_->path();
  }
  void TearDown() override { temp_.reset(); }

  // An interpreter that records what it was given and answers on both
  // output streams.
  fs::path WriteInterpreter(const std::string& name, const std::string& extra = "",
                            fs::perms mode = fs::perms(0755)) {
    fs::path path = root_ / name;
    std::ofstream(path) << "#!/bin/sh\n"
                           "out=\"$(dirname \"$0\")\"\n"
                           "printf '%s\\n' \"$#\" \"$@\" > \"$out/args\"\n"
                           "readlink /proc/$$/fd/0 > \"$out/stdin\"\n"
                           "printf '%s' \"$KOLBEX_RUNNER_PROBE\" > \"$out/env\"\n"
                           "echo 'to stdout'\n"
                           "echo 'to stderr' >&2\n"
                           "echo 'stdout again'\n"
                        << extra;
    fs::permissions(path, mode);
    return path;
  }

  // The pid the interpreter wrote to "child".
  pid_t ChildRecorded() const { return static_cast<pid_t>(std::stol(ReadFile(root_ / "child"))); }

  // Gone, or a zombie waiting for init to reap it, within two seconds.
  static bool EndsSoon(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
      std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos || stat[close + 2] == 'Z') return true;
      usleep(20000);
    }
    return false;
  }

  HostCommandRunner Runner() const {
    return HostCommandRunner(DriveMap({{'C', "/"}, {'D', root_}}, root_));
  }

  std::optional<testing::ScopedTempDir> temp_;
  fs::path root_;
  RecordingSink sink_;
  NoKeys keys_;
  Console console_{sink_, keys_};
};

TEST_F(CommandRunnerTest, InterpreterGetsSlashCAndTheLineAsOneArgument) {
  WriteInterpreter("shell.com");
  setenv("KOLBEX_RUNNER_PROBE", "passed on", 1);
  const std::string line = "  pkzip -m -ex  NEW.ZIP *.*  ";
  EXPECT_EQ(Runner().Run("D:\\SHELL.COM", line, console_), 0);
  unsetenv("KOLBEX_RUNNER_PROBE");
  EXPECT_EQ(ReadFile(root_ / "args"), "2\n/C\n" + line + "\n");
  EXPECT_EQ(ReadFile(root_ / "stdin"), "/dev/null\n");
  EXPECT_EQ(ReadFile(root_ / "env"), "passed on");
}

TEST_F(CommandRunnerTest, OutputOfBothStreamsReachesTheConsoleInOrder) {
  WriteInterpreter("shell.com");
  EXPECT_EQ(Runner().Run((root_ / "shell.com").string(), "x", console_), 0);  // a host path
  EXPECT_EQ(Trimmed(console_.RowText(1)), "to stdout");
  EXPECT_EQ(Trimmed(console_.RowText(2)), "to stderr");
  EXPECT_EQ(Trimmed(console_.RowText(3)), "stdout again");
  EXPECT_EQ(console_.CursorRow(), 4);
  EXPECT_EQ(console_.CursorCol(), 1);
  EXPECT_NE(sink_.drawn.find("to stderr"), std::string::npos) << sink_.drawn;
}

TEST_F(CommandRunnerTest, LongOutputIsReadToTheEnd) {
  // Far more than a pipe holds: the runner must read while the program runs.
  WriteInterpreter("shell.com",
                   "i=0\nwhile [ $i -lt 20000 ]; do echo \"line $i\"; i=$((i+1)); done\n"
                   "echo END\n");
  EXPECT_EQ(Runner().Run("D:\\SHELL.COM", "x", console_), 0);
  int row = console_.CursorRow() - 1;
  EXPECT_EQ(Trimmed(console_.RowText(row)), "END");
  EXPECT_EQ(Trimmed(console_.RowText(row - 1)), "line 19999");
}

TEST_F(CommandRunnerTest, ExitStatusIsIgnored) {
  WriteInterpreter("shell.com", "exit 3\n");
  EXPECT_EQ(Runner().Run("D:\\SHELL.COM", "x", console_), 0);
}

TEST_F(CommandRunnerTest, FilesTheProgramHoldsOpenDoNotReachTheInterpreter) {
  // The report and the listing stay open across archiver runs; an archiver
  // holding them could write into them or keep a replaced listing alive.
  WriteInterpreter("shell.com",
                   "for f in /proc/$$/fd/*; do readlink \"$f\"; done > \"$out/fds\"\n");
  HostDosPlatform dos(DriveMap({{'C', "/"}, {'D', root_.string()}}, root_.string()));
  std::unique_ptr<DosFile> report, listing;
  std::ofstream(root_ / "FILES.BBS") << "X.ARC  a file\r\n";
  ASSERT_EQ(dos.Open("D:\\QARN.RPT", OpenMode::Output, report), 0);
  ASSERT_EQ(dos.Open("D:\\FILES.BBS", OpenMode::Input, listing), 0);
  EXPECT_EQ(Runner().Run("D:\\SHELL.COM", "x", console_), 0);
  const std::string fds = ReadFile(root_ / "fds");
  EXPECT_NE(fds.find("/dev/null"), std::string::npos) << fds;  // the probe itself ran
  EXPECT_EQ(fds.find("QARN.RPT"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("FILES.BBS"), std::string::npos) << fds;
}

TEST_F(CommandRunnerTest, InterpreterThatCannotStartGivesError5) {
  WriteInterpreter("plain.com", "", fs::perms(0644));
  std::ofstream(root_ / "badhash.com") << "#!/nonexistent/sh\n";
  fs::permissions(root_ / "badhash.com", fs::perms(0755));
  fs::create_directory(root_ / "DIR.COM");
  for (const char* name :
       {"D:\\MISSING.COM", "D:\\PLAIN.COM", "D:\\BADHASH.COM", "D:\\DIR.COM", "Q:\\COMMAND.COM"}) {
    EXPECT_EQ(Runner().Run(name, "x", console_), 5) << name;
  }
  EXPECT_EQ(Trimmed(console_.RowText(1)), "");
}

// Every command of one archive gets the same deadline; outside an archive
// none (a deadline inherited from elsewhere is not passed on).
TEST_F(CommandRunnerTest, ArchiveDeadlineIsHandedDownOnlyWithinAnArchive) {
  WriteInterpreter("shell.com",
                   "printf '%s' \"$KOLBEX_DEADLINE\" >> \"$(dirname \"$0\")/deadlines\"\n"
                   "echo >> \"$(dirname \"$0\")/deadlines\"\n");
  setenv("KOLBEX_DEADLINE", "12345", 1);
  HostCommandRunner runner(DriveMap({{'C', "/"}, {'D', root_}}, root_), std::chrono::seconds(60));
  const int64_t before = MonotonicMs();
  runner.Run("D:\\SHELL.COM", "x", console_);
  runner.BeginArchive();
  runner.Run("D:\\SHELL.COM", "x", console_);
  runner.Run("D:\\SHELL.COM", "x", console_);
  runner.EndArchive();
  runner.Run("D:\\SHELL.COM", "x", console_);
  unsetenv("KOLBEX_DEADLINE");
  std::istringstream lines(ReadFile(root_ / "deadlines"));
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "");
  EXPECT_EQ(got[3], "");
  EXPECT_EQ(got[1], got[2]) << "one deadline for the whole archive";
  const int64_t deadline = std::stoll(got[1]);
  EXPECT_GE(deadline, before + 60000);
  EXPECT_LE(deadline, MonotonicMs() + 60000);
}

TEST_F(CommandRunnerTest, InterpreterPastTheDeadlineIsKilledWithItsGroup) {
  WriteInterpreter("shell.com", "sleep 30 &\necho $! > \"$(dirname \"$0\")/child\"\nwait\n");
  HostCommandRunner runner(DriveMap({{'C', "/"}, {'D', root_}}, root_),
                           std::chrono::milliseconds(200), std::chrono::milliseconds(200));
  runner.BeginArchive();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runner.Run("D:\\SHELL.COM", "x", console_), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(EndsSoon(ChildRecorded())) << "the interpreter's own child was left running";
}

// A screen slower than the programs' output: the pipe is never found empty.
class SlowSink : public ScreenSink {
 public:
  void Put(int /*row*/, int /*col*/, const Cell& /*cell*/) override {
    if (++drawn_ % 256 == 0) usleep(1000);
  }

 private:
  size_t drawn_ = 0;
};

// Output without end, faster than the screen takes it, neither keeps the
// archive's time limit from ending the run nor keeps the run from ending
// once the interpreter has, also when it comes from a program outside the
// interpreter's group.
TEST_F(CommandRunnerTest, OutputWithoutEndKeepsNoRunGoing) {
  struct Case {
    const char* writer;
    const char* script;
  };
  const Case cases[] = {
      {"the interpreter, past the deadline", "yes | head -c 20000000\n"},
      {"a program in a session of its own", "setsid yes &\necho $! > \"$out/child\"\nsleep 0.3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    fs::remove(root_ / "child");
    WriteInterpreter("shell.com", c.script);
    SlowSink slow;
    Console console(slow, keys_);
    HostCommandRunner runner(DriveMap({{'C', "/"}, {'D', root_}}, root_),
                             std::chrono::milliseconds(200), std::chrono::milliseconds(200));
    runner.BeginArchive();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runner.Run("D:\\SHELL.COM", "x", console), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    if (fs::exists(root_ / "child")) kill(ChildRecorded(), SIGKILL);
  }
}

// A program the interpreter leaves running holds the output open; the run
// ends when the interpreter does, with the stray killed and its output so
// far shown.
TEST_F(CommandRunnerTest, ProgramLeftBehindEndsWithTheInterpreter) {
  WriteInterpreter("shell.com",
                   "(echo stray; sleep 30; echo late) &\necho $! > \"$out/child\"\n"
                   "sleep 0.2\necho done\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Runner().Run("D:\\SHELL.COM", "x", console_), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  std::string screen;
  for (int row = 1; row <= 8; ++row) screen += Trimmed(console_.RowText(row)) + "\n";
  EXPECT_NE(screen.find("stray\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("done\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("late"), std::string::npos) << screen;
  EXPECT_TRUE(EndsSoon(ChildRecorded())) << "the stray was left running";
}

// A program that leaves for a session of its own escapes the group's kill;
// it still ends with the command (Kolbex is its subreaper).
TEST_F(CommandRunnerTest, ProgramInANewSessionEndsWithTheInterpreter) {
  WriteInterpreter("shell.com",
                   "setsid sleep 30 </dev/null >/dev/null 2>&1 &\necho $! > \"$out/child\"\n");
  EXPECT_EQ(Runner().Run("D:\\SHELL.COM", "x", console_), 0);
  EXPECT_TRUE(EndsSoon(ChildRecorded())) << "the program in its own session was left running";
}

// The file a COPY may replace goes to the programs only while it is set; one
// inherited from elsewhere is not passed on.
TEST_F(CommandRunnerTest, TheFileACopyMayReplaceIsHandedDownOnlyWhileSet) {
  WriteInterpreter("shell.com", "echo \"[$KOLBEX_COPY_OVER]\" >> \"$(dirname \"$0\")/over\"\n");
  setenv("KOLBEX_COPY_OVER", "9:9:9:9", 1);
  HostCommandRunner runner(DriveMap({{'C', "/"}, {'D', root_}}, root_));
  runner.Run("D:\\SHELL.COM", "x", console_);
  const FileIdentity id{2049, 1234567, 4000, 946684798000000000};
  runner.GuardReplacement(&id);
  runner.Run("D:\\SHELL.COM", "x", console_);
  runner.GuardReplacement(nullptr);
  runner.Run("D:\\SHELL.COM", "x", console_);
  unsetenv("KOLBEX_COPY_OVER");
  EXPECT_EQ(ReadFile(root_ / "over"), "[]\n[2049:1234567:4000:946684798000000000]\n[]\n");
}

// An interrupt that the program logic has not yet seen starts nothing; once
// it has been read as ESC, commands run again (the listing update needs them).
TEST_F(CommandRunnerTest, PendingInterruptStartsNothing) {
  WriteInterpreter("shell.com", "echo ran >> \"$(dirname \"$0\")/ran\"\n");
  InstallInterruptHandlers();
  InterruptKeyboard keys(keys_);
  raise(SIGINT);
  EXPECT_TRUE(InterruptPending());
  EXPECT_EQ(Runner().Run("D:\\SHELL.COM", "x", console_), 0);
  EXPECT_FALSE(fs::exists(root_ / "ran"));
  EXPECT_EQ(keys.Poll(), "\x1b");
  EXPECT_EQ(keys.Poll(), "");  // one ESC per interrupt
  EXPECT_EQ(keys.ReadLine([](char) {}), "") << "no wait for a line once interrupted";
  EXPECT_EQ(Runner().Run("D:\\SHELL.COM", "x", console_), 0);
  EXPECT_EQ(ReadFile(root_ / "ran"), "ran\n");
}

}  // namespace
}  // namespace kolbex::host
