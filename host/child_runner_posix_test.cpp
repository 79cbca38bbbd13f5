// The child runner against real programs: how a child ends and is reported,
// why it did not start, what it is given and what it is not, and that
// nothing it starts outlives it or its parent.

#include "host/child_runner_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "host/signal_forward_posix.h"
#include "testing/processes_posix.h"
#include "testing/temp_dir_posix.h"

namespace kolbex::host {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using kolbex::testing::Alive;
using kolbex::testing::GoneWithin;

// Waits for a program to write a pid into path.
pid_t PidFrom(const fs::path& path) {
  // Callers must rule out the 0 before they signal the pid, because kill(0, ...) would hit the
  // test's own process group.
  const std::vector<pid_t> pids = kolbex::testing::PidsFrom(path, 1);
  return pids.empty() ? 0 : pids[0];
}

// When the child did not start, end keeps its defaults (exited false, code -1, signal 0), which
// the failure rows of the table below expect.
struct Outcome {
  int startError = 0;
  ChildEnd end;
  std::string output;  // stdout and stderr
};

// Runs spec to its end with both streams in one pipe.
Outcome RunToEnd(ChildSpec spec) {
  Outcome outcome;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return outcome;
  // Only a stream left at -1 goes to the pipe, so a test can bring a descriptor of its own, as the
  // file size test does.
  if (spec.out == -1) spec.out = fds[1];
  if (spec.err == -1) spec.err = fds[1];
  Child child;
  outcome.startError = Child::Start(spec, child);
  // The parent's copy of the write end must go before the reading starts, or the pipe would keep a
  // writer and read would never report the end.
  close(fds[1]);
  char buffer[4096];
  // Reading comes before waiting: a child with more output than the pipe holds would block in
  // write while the parent waited for its end. The loop ends once the last holder of the write end
  // is gone, background processes of the child included.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) outcome.output.append(buffer, n);
  close(fds[0]);
  if (outcome.startError == 0) {
    EXPECT_TRUE(child.Wait(-1));
    outcome.end = child.Reap();
  }
  return outcome;
}

class ChildRunnerTest : public ::testing::Test {
 protected:
  ChildRunnerTest() : temp_("child-runner"), dir_(temp_.path()) {}
  ChildSpec Sh(const std::string& script) {
    ChildSpec spec;
    spec.argv = {"/bin/sh", "-c", script};
    return spec;
  }
  // Declared before dir_, which is initialised from its path.
  kolbex::testing::ScopedTempDir temp_;
  fs::path dir_;
};

TEST_F(ChildRunnerTest, EndsAndFailuresToStartAreReportedAsTheyHappened) {
  const std::string dir = dir_.string();
  // Executable, but with neither a binary header nor a "#!" line, so exec itself refuses it with
  // ENOEXEC. No shell may step in to run it as a script.
  std::ofstream(dir_ / "data.txt") << "not a program\n";
  chmod((dir_ / "data.txt").c_str(), 0755);
  // The reverse of data.txt: a proper script whose mode is left without execute bits, so that
  // permission is the one reason for it to fail.
  std::ofstream(dir_ / "plain") << "#!/bin/sh\n";
  struct Case {
    const char* what;
    std::function<void(ChildSpec&)> adjust;
    int startError;
    bool exited;
    int code;
    int signal;
    std::string output;
  };
  const Case cases[] = {
      {"its own exit status",
       [](ChildSpec& s) {
         s.argv = {"/bin/sh", "-c", "exit 3"};
       },
       0, true, 3, 0, ""},
      {"a signal it got",
       [](ChildSpec& s) {
         s.argv = {"/bin/sh", "-c", "kill -TERM $$"};
       },
       0, false, -1, SIGTERM, ""},
      {"a name found on PATH, its argv[0] kept",
       [](ChildSpec& s) {
         // With no further arguments after the script, $0 is the shell's argv[0]: "sh" shows that
         // the path found for it did not take its place.
         s.argv = {"sh", "-c", "echo \"$0\""};
         s.searchPath = true;
       },
       0, true, 0, 0, "sh\n"},
      {"a name on no PATH entry",
       [](ChildSpec& s) {
         s.argv = {"kolbex-no-such-program"};
         s.searchPath = true;
       },
       ENOENT, false, -1, 0, ""},
      {"a name taken as a path without the search",
       [](ChildSpec& s) {
         s.argv = {"sh", "-c", "exit 0"};
       },
       ENOENT, false, -1, 0, ""},
      {"a file without execute permission", [&](ChildSpec& s) { s.argv = {dir + "/plain"}; },
       EACCES, false, -1, 0, ""},
      {"a file that is no program", [&](ChildSpec& s) { s.argv = {dir + "/data.txt"}; }, ENOEXEC,
       false, -1, 0, ""},
      {"a directory that is not there",
       [&](ChildSpec& s) {
         s.argv = {"/bin/sh", "-c", "pwd"};
         // /bin/sh exists, so ENOENT here can only tell of the directory.
         s.cwd = dir + "/missing";
       },
       ENOENT, false, -1, 0, ""},
      {"its own directory",
       [&](ChildSpec& s) {
         s.argv = {"/bin/sh", "-c", "pwd"};
         s.cwd = dir;
       },
       0, true, 0, 0, dir + "\n"},
      {"standard input that ends at once",
       [](ChildSpec& s) {
         // cat returns at once because in stays -1 and so is /dev/null; on an inherited terminal
         // it would wait for input.
         s.argv = {"/bin/sh", "-c", "cat; echo end"};
       },
       0, true, 0, 0, "end\n"},
      {"the environment given, whole",
       [](ChildSpec& s) {
         // Static because the spec holds just a pointer, which is used after this lambda has
         // returned.
         static const std::vector<std::string> env = {"ONLY=this"};
         s.environment = &env;
         s.argv = {"/usr/bin/env"};
       },
       0, true, 0, 0, "ONLY=this\n"},
      {"the parent named to a bundled program, none else",
       [](ChildSpec& s) {
         // The stale parent 1 must be replaced, not joined by a second entry: the expected output
         // has the variable once, after A=b, with the test's pid.
         static const std::vector<std::string> env = {"KOLBEX_PARENT=1", "A=b"};
         s.environment = &env;
         s.parentDeath = ParentDeath::Armed;
         s.argv = {"/usr/bin/env"};
       },
       0, true, 0, 0, "A=b\nKOLBEX_PARENT=" + std::to_string(getpid()) + "\n"},
  };
  for (const Case& c : cases) {
    ChildSpec spec;
    c.adjust(spec);
    const Outcome got = RunToEnd(spec);
    EXPECT_EQ(got.startError, c.startError) << c.what;
    EXPECT_EQ(got.end.exited, c.exited) << c.what;
    EXPECT_EQ(got.end.code, c.code) << c.what;
    EXPECT_EQ(got.end.signal, c.signal) << c.what;
    EXPECT_EQ(got.output, c.output) << c.what;
  }
}

TEST_F(ChildRunnerTest, NoDescriptorOfTheParentReachesTheChild) {
  // One left open across exec by mistake, far above the three given.
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  // F_DUPFD takes the lowest free number from 40 up and leaves close-on-exec off in the copy,
  // although null has it. With the flag set, exec would close the descriptor by itself and the
  // test would prove nothing.
  const int leaky = fcntl(null, F_DUPFD, 40);
  close(null);
  ASSERT_GE(leaky, 40);
  // 3 may be the directory the shell's glob reads.
  const Outcome got = RunToEnd(
      Sh("for f in /proc/$$/fd/*; do n=${f##*/}; [ \"$n\" -gt 3 ] && echo \"$n\"; done; echo end"));
  close(leaky);
  // A descriptor that got through would print its number first, such as "40"; the "end" shows that
  // the script ran at all.
  EXPECT_EQ(got.output, "end\n");
}

TEST_F(ChildRunnerTest, AChildPastItsTimeIsWaitedForNoLongerAndKilled) {
  Child child;
  ASSERT_EQ(Child::Start(Sh("sleep 30"), child), 0);
  const auto start = Clock::now();
  EXPECT_FALSE(child.Wait(200));
  // Below the 200 asked for, to leave slack for rounding between the two clocks.
  EXPECT_GE(Clock::now() - start, milliseconds(150));
  child.Signal(SIGKILL);
  // A wait that ran out leaves the child as it was, so it can be waited for again.
  EXPECT_TRUE(child.Wait(5000));
  EXPECT_EQ(child.Reap().signal, SIGKILL);
  // Far less than the 30 seconds of the sleep, so it was the signal that ended it.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ChildRunnerTest, WhatItLeftInItsGroupOrSessionEndsWhenItIsReaped) {
  for (bool session : {false, true}) {
    const fs::path pidFile = dir_ / ("left-" + std::to_string(session));
    // The sleep gives up both streams, or it would hold the pipe open and RunToEnd would read for
    // 60 seconds. A shell without job control leaves it in its own group, where the reaping of the
    // shell has to find it.
    ChildSpec spec = Sh("sleep 60 >/dev/null 2>&1 & echo $! > " + pidFile.string());
    spec.newSession = session;
    const Outcome got = RunToEnd(spec);
    EXPECT_TRUE(got.end.exited && got.end.code == 0) << session;
    const pid_t left = PidFrom(pidFile);
    ASSERT_GT(left, 0) << session;
    EXPECT_TRUE(GoneWithin(left, milliseconds(2000))) << session;
  }
}

TEST_F(ChildRunnerTest, AFileSizeLimitHoldsForTheChildOnly) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const fs::path file = dir_ / "out";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // With exec, head is the child itself, so its signal is reported as such; a shell in between
  // could turn it into an exit code.
  ChildSpec spec = Sh("exec head -c 100000 /dev/zero");
  spec.out = fd;
  spec.fileSizeLimit = 4096;
  const Outcome got = RunToEnd(spec);
  close(fd);
  EXPECT_EQ(got.end.signal, SIGXFSZ);
  // The write that crosses the limit is cut short at 4096 bytes, and the next one, which could add
  // nothing, brings SIGXFSZ.
  EXPECT_EQ(fs::file_size(file), 4096u);
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &after), 0);
  // The limit must not have been set on this process on the way to the child.
  EXPECT_EQ(after.rlim_cur, before.rlim_cur);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
}

// A watcher process starts a child that ignores the interrupts and reports
// its pid; returns the watcher.
pid_t StartWatcher(const fs::path& pidFile, const std::string& wrapper) {
  const pid_t watcher = fork();
  if (watcher == 0) {
    ChildSpec spec;
    // Ignored signals stay ignored across exec, so the sleep shrugs them off too and only SIGKILL
    // can end it. exec also keeps the pid, so the one written is the sleep's.
    spec.argv = {"sh", "-c",
                 "trap '' INT TERM HUP; echo \"$$ $0\" > " + pidFile.string() + "; exec sleep 60"};
    spec.searchPath = true;
    spec.parentDeath = ParentDeath::Wrapped;
    spec.wrapper = wrapper;
    Child child;
    // _exit and no return: the forked copy must not go on into the test's own checks and cleanup.
    if (Child::Start(spec, child) != 0) _exit(1);
    child.Wait(-1);
    _exit(0);
  }
  return watcher;
}

TEST_F(ChildRunnerTest, AWrappedChildDiesWithItsKilledParent) {
  // Our exec step, and setpriv where it is missing.
  for (const std::string& wrapper : {std::string(KOLBEX_EXEC_WRAPPER), std::string()}) {
    // The length keeps the rounds apart: the empty wrapper gives "wrapped0", so no round reads the
    // pid of another.
    const fs::path pidFile = dir_ / ("wrapped" + std::to_string(wrapper.size()));
    const pid_t watcher = StartWatcher(pidFile, wrapper);
    const pid_t child = PidFrom(pidFile);
    ASSERT_GT(child, 0) << wrapper;
    std::string pid, argv0;
    std::ifstream(pidFile) >> pid >> argv0;
    // Our step keeps the program's own argv[0].
    if (!wrapper.empty()) {
      EXPECT_EQ(argv0, "sh");
    }
    // SIGKILL leaves the watcher no chance to run ~Child, so nothing but the parent death signal
    // can end the child.
    kill(watcher, SIGKILL);
    waitpid(watcher, nullptr, 0);
    EXPECT_TRUE(GoneWithin(child, milliseconds(2000))) << wrapper;
    if (Alive(child)) kill(child, SIGKILL);
  }
  // A parent that has gone before the step armed the signal: the program
  // never starts.
  const Outcome orphan = RunToEnd([] {
    ChildSpec spec;
    // The step's arguments are the parent's pid, the program's path and then its argv. Process 1
    // is named while this test is the real parent, so the step takes its parent for gone.
    spec.argv = {KOLBEX_EXEC_WRAPPER, "1", "/bin/echo", "echo", "started"};
    return spec;
  }());
  EXPECT_TRUE(orphan.end.exited && orphan.end.code == 127);
  EXPECT_EQ(orphan.output, "");
}

TEST_F(ChildRunnerTest, AnArmedProgramDiesWithItsParentOrEndsWhenItIsGone) {
  // The program's side, in a process of its own: armed against the parent
  // named, which the kill of that parent then ends.
  const fs::path pidFile = dir_ / "armed";
  const pid_t parent = fork();
  if (parent == 0) {
    // Two forks, so that the parent to be killed is a process between the test and the armed one.
    const pid_t armed = fork();
    if (armed == 0) {
      setenv(kParentVariable, std::to_string(getppid()).c_str(), 1);
      ArmParentDeath();
      // Written after the arming, so that whoever reads the pid knows the signal is set; a kill
      // before that would be a race.
      std::ofstream(pidFile) << getpid() << "\n";
      pause();
      _exit(0);
    }
    pause();
    _exit(0);
  }
  const pid_t armed = PidFrom(pidFile);
  ASSERT_GT(armed, 0);
  kill(parent, SIGKILL);
  waitpid(parent, nullptr, 0);
  EXPECT_TRUE(GoneWithin(armed, milliseconds(2000)));
  if (Alive(armed)) kill(armed, SIGKILL);

  // A parent named that is not this process's any more: it has gone.
  const pid_t orphan = fork();
  if (orphan == 0) {
    setenv(kParentVariable, "1", 1);
    ArmParentDeath();
    _exit(0);
  }
  int status = 0;
  waitpid(orphan, &status, 0);
  // 127 comes from ArmParentDeath; had it returned, the status would be the 0 of the _exit after
  // it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127);
  // None named: nothing is armed and the variable stays unset.
  unsetenv(kParentVariable);
  ArmParentDeath();
  EXPECT_EQ(getenv(kParentVariable), nullptr);
}

TEST_F(ChildRunnerTest, InterruptsReachTheRunningChildsGroup) {
  // In processes of their own: the handlers stay for the process's life.
  for (AfterInterrupt after : {AfterInterrupt::Continue, AfterInterrupt::End}) {
    const fs::path pidFile = dir_ / (after == AfterInterrupt::End ? "end" : "continue");
    const pid_t watcher = fork();
    if (watcher == 0) {
      ForwardInterrupts(after);
      ChildSpec spec;
      // The pid is written once the trap is set, so the signal cannot come too early. A shell runs
      // a trap only after its foreground command ends, hence the short sleeps.
      spec.argv = {
          "/bin/sh", "-c",
          "trap 'exit 7' TERM; echo $$ > " + pidFile.string() + "; while :; do sleep 0.05; done"};
      Child child;
      if (Child::Start(spec, child) != 0) _exit(1);
      // Reap kills the group, so it must not come before the child has ended with its own exit 7.
      while (!child.Wait(-1)) {
      }
      const ChildEnd end = child.Reap();
      // Continued: the child answered the signal itself.
      _exit(end.exited && end.code == 7 && InterruptCount() == 1 ? 0 : 2);
    }
    const pid_t child = PidFrom(pidFile);
    ASSERT_GT(child, 0);
    // Only the watcher gets the signal; the child can learn of it through the forwarding alone.
    kill(watcher, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(watcher, &status, 0), watcher);
    if (after == AfterInterrupt::Continue) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      // With End the watcher must die of the signal itself, so that its parent sees SIGTERM and
      // not an exit code.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
    EXPECT_TRUE(GoneWithin(child, milliseconds(2000)));
  }
}

}  // namespace
}  // namespace kolbex::host
