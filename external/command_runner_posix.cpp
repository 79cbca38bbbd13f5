#include "external/command_runner_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "dosapi/dos_errors.h"
#include "external/interrupt_posix.h"
#include "host/child_runner_posix.h"
#include "host/child_wait_posix.h"
#include "host/deadline_posix.h"

extern char** environ;

namespace kolbex::host {
namespace {

constexpr int kCannotStart = dos_error::kIllegalFunctionCall;
constexpr int kNoMemory = dos_error::kOutOfMemory;
// How long the interpreter has to end after an interrupt was forwarded.
constexpr int64_t kInterruptGraceMs = 1000;
// How often the output is taken while the interpreter runs.
constexpr int64_t kOutputMs = 50;
// How much output is taken before the limits are looked at again.
constexpr size_t kOutputPerTick = 64 * 1024;

int StartError(int err) { return err == ENOMEM || err == EAGAIN ? kNoMemory : kCannotStart; }

// The environment of the programs: the host's, with this archive's deadline
// and the file a COPY may replace, when there is one.
std::vector<std::string> ChildEnvironment(int64_t deadlineMs,
                                          const std::optional<FileIdentity>& copyOver) {
  std::vector<std::string> env;
  const std::string deadline = std::string(kDeadlineVariable) + "=";
  const std::string over = std::string(kCopyOverVariable) + "=";
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, deadline.c_str(), deadline.size()) != 0 &&
        std::strncmp(*e, over.c_str(), over.size()) != 0) {
      env.emplace_back(*e);
    }
  }
  if (deadlineMs > 0) env.push_back(deadline + std::to_string(deadlineMs));
  if (copyOver) env.push_back(over + IdentityText(*copyOver));
  return env;
}

}  // namespace

void HostCommandRunner::BeginArchive() { deadlineMs_ = MonotonicMs() + archiveLimit_.count(); }

void HostCommandRunner::EndArchive() { deadlineMs_ = 0; }

void HostCommandRunner::GuardReplacement(const FileIdentity* expected) {
  copyOver_ = expected ? std::optional<FileIdentity>(*expected) : std::nullopt;
}

HostCommandRunner::~HostCommandRunner() {
  EndDescendants();
  for (int fd : {devNull_, outRead_, outWrite_}) {
    if (fd >= 0) close(fd);
  }
}

std::optional<std::string> HostCommandRunner::InterpreterPath(const std::string& interpreter) {
  // A host path ("/usr/libexec/kolbex/COMMAND.COM") names a file on C:, the
  // host root, whatever the current drive is. When it names a file exactly
  // as written, every part of it exists as given, which is what the drive
  // map's matching would take first: no part needs looking at.
  if (interpreter.starts_with('/')) {
    if (interpreter.find("/.") == std::string::npos &&
        interpreter.find("//") == std::string::npos && drives_.Root('C') == "/") {
      struct stat st;
      if (stat(interpreter.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return interpreter;
    }
    SearchListings listings;
    return drives_.Resolve("C:" + interpreter, &listings);
  }
  SearchListings listings;
  return drives_.Resolve(interpreter, &listings);
}

int HostCommandRunner::Run(const std::string& interpreter, const std::string& line,
                           Console& console) {
  // Found once per run; looked for again only when the file has gone.
  struct stat found;
  std::optional<std::string> path;
  if (interpreter == lastInterpreter_ && stat(lastInterpreterPath_.c_str(), &found) == 0 &&
      S_ISREG(found.st_mode)) {
    path = lastInterpreterPath_;
  } else {
    path = InterpreterPath(interpreter);
    if (!path) return kCannotStart;
    lastInterpreter_ = interpreter;
    lastInterpreterPath_ = *path;
  }

  if (devNull_ < 0) devNull_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull_ < 0) return kCannotStart;
  // One pipe for every run. Kolbex keeps its end for writing open, so the
  // output never ends by itself: a run is over when the interpreter has
  // ended, whatever it left behind, and the output is taken whenever it is
  // looked at.
  if (outRead_ < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return StartError(errno);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);  // the programs' end stays blocking
    outRead_ = fds[0];
    outWrite_ = fds[1];
    const int size = fcntl(fds[0], F_GETPIPE_SZ);
    pipeBytes_ = size > 0 ? static_cast<size_t>(size) : kOutputPerTick;
  }

  // An interrupt the program logic has not yet seen: nothing more starts.
  if (InterruptPending()) return 0;
  // What a program starts in a session of its own comes back here when its
  // parent dies, and ends with the command.
  if (!subreaper_) BecomeSubreaper();
  subreaper_ = true;

  host::ChildSpec spec;
  spec.argv = {*path, "/C", line};
  const std::vector<std::string> environment = ChildEnvironment(deadlineMs_, copyOver_);
  spec.environment = &environment;
  spec.in = devNull_;
  spec.out = spec.err = outWrite_;
  // The interpreter dies with Kolbex, however Kolbex ends; the programs it
  // runs do the same with it.
  spec.parentDeath = host::ParentDeath::Armed;
  // Read before the start: an interrupt from here on is one the
  // interpreter must answer.
  const int interruptsBefore = InterruptCount();
  host::Child child;
  if (int err = host::Child::Start(spec, child); err != 0) return StartError(err);

  // Waking only for the exit, or every kOutputMs while the program runs,
  // spares a wake-up per piece of output.
  // At most `limit` bytes at a time: output without end, faster than the
  // screen takes it, must not keep the limits from being looked at, nor
  // the run from ending. True when more may be waiting.
  char buffer[4096];
  auto takeOutput = [&](size_t limit) {
    for (size_t taken = 0; taken < limit;) {
      ssize_t n = read(outRead_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      taken += static_cast<size_t>(n);
      console.Teletype(std::string_view(buffer, static_cast<size_t>(n)));
    }
    return true;
  };
  int waitMs = static_cast<int>(kOutputMs);
  int64_t interruptedAt = 0;
  bool killed = false;
  auto killGroup = [&] {
    if (!killed) child.Signal(SIGKILL);
    killed = true;
  };
  for (;;) {
    const int64_t now = MonotonicMs();
    if (interruptedAt == 0 && InterruptCount() != interruptsBefore) interruptedAt = now;
    if (interruptedAt != 0 && now - interruptedAt >= kInterruptGraceMs) killGroup();
    if (deadlineMs_ > 0 && now >= deadlineMs_ + deadlineGrace_.count()) killGroup();
    const bool ended = child.Wait(waitMs);
    if (ended) break;
    waitMs = takeOutput(kOutputPerTick) ? 0 : static_cast<int>(kOutputMs);
    console.Idle();
  }
  // What the interpreter left running in its group ends with it; what it
  // wrote before it died is shown: no more than the pipe holds, as a
  // program outside the group may still be writing.
  child.Reap();
  takeOutput(pipeBytes_);
  EndDescendants();
  return 0;
}

}  // namespace kolbex::host
