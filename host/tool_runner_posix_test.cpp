// The tool runner's limits across processes: the archive's shared deadline,
// and tools that end with their watcher however it ends.

#include "host/tool_runner_posix.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "host/deadline_posix.h"
#include "testing/processes_posix.h"
#include "testing/temp_dir_posix.h"

namespace kolbex::host {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using kolbex::testing::GoneWithin;
using kolbex::testing::PidsFrom;

class ToolRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("tool-runner");
    dir_ = temp_->path();
  }
  void TearDown() override {
    unsetenv(kDeadlineVariable);
    temp_.reset();
  }
  // A watcher process running one hung tool that ignores the interrupts and
  // has a child of its own; returns the watcher, fills the tool's pids.
  pid_t StartWatcher(std::vector<pid_t>& toolPids) {
    const fs::path pids = dir_ / "pids";
    const std::string script = "trap '' INT TERM HUP; echo $$ > " + pids.string() +
                               ".tmp; sleep 60 & echo $! >> " + pids.string() + ".tmp; mv " +
                               pids.string() + ".tmp " + pids.string() + "; wait";
    pid_t watcher = fork();
    if (watcher == 0) {
      RunTool({"sh", "-c", script}, "/");
      _exit(0);
    }
    toolPids = PidsFrom(pids, 2);
    return watcher;
  }
  std::optional<kolbex::testing::ScopedTempDir> temp_;
  fs::path dir_;
};

TEST_F(ToolRunnerTest, TheArchiveDeadlineCutsEveryRetryShort) {
  setenv(kDeadlineVariable, std::to_string(MonotonicMs() + 1000).c_str(), 1);
  const auto start = Clock::now();
  ToolRun hung = RunTool({"sleep", "30"}, "/");  // its own limit is 120 s
  EXPECT_TRUE(hung.timedOut);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  // The time is used up: a retry for the same archive never starts.
  const auto retry = Clock::now();
  ToolRun again = RunTool({"true"}, "/");
  EXPECT_TRUE(again.timedOut);
  EXPECT_FALSE(again.started);
  EXPECT_LT(Clock::now() - retry, std::chrono::milliseconds(500));
  // A garbled deadline is no deadline.
  setenv(kDeadlineVariable, "soon", 1);
  EXPECT_TRUE(RunTool({"true"}, "/").Finished());
}

TEST_F(ToolRunnerTest, ToolDiesWithAKilledWatcher) {
  std::vector<pid_t> tool;
  const pid_t watcher = StartWatcher(tool);
  ASSERT_EQ(tool.size(), 2u);
  kill(watcher, SIGKILL);
  waitpid(watcher, nullptr, 0);
  EXPECT_TRUE(GoneWithin(tool[0], std::chrono::seconds(2)));
  kill(tool[1], SIGKILL);  // the tool's own child has no death signal of ours
}

TEST_F(ToolRunnerTest, InterruptEndsTheToolGroupThenTheWatcher) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    fs::remove(dir_ / "pids");
    std::vector<pid_t> tool;
    const pid_t watcher = StartWatcher(tool);
    ASSERT_EQ(tool.size(), 2u) << sig;
    kill(watcher, sig);
    int status = 0;
    ASSERT_EQ(waitpid(watcher, &status, 0), watcher);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
    for (pid_t pid : tool) EXPECT_TRUE(GoneWithin(pid, std::chrono::seconds(2))) << sig;
  }
}

}  // namespace
}  // namespace kolbex::host
