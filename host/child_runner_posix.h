#pragma once
// The one way Kolbex and its bundled programs start a program: posix_spawn,
// no shell, only the three standard descriptors handed down, in a process
// group or session of its own, with a pidfd to wait on against a deadline.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kolbex::host {

// How a child is made to die with the process that started it
// (PR_SET_PDEATHSIG), which posix_spawn cannot set.
enum class ParentDeath {
  None,
  // One of the bundled programs: it arms the signal itself at its start
  // (ArmParentDeath), told its parent through the environment. Costs nothing.
  Armed,
  // Any program: started through an exec step that arms it (ChildSpec::
  // wrapper, our kolbex-exec), else through util-linux's setpriv
  // --pdeathsig KILL, which is slower to start and cannot tell whether the
  // parent died before. Without either the child starts unarmed.
  Wrapped,
};

struct ChildSpec {
  // argv[0] is a path, or with searchPath a name looked up on this
  // process's PATH as execvp would.
  std::vector<std::string> argv;
  bool searchPath = false;
  // The child's whole environment; nullptr: this process's.
  const std::vector<std::string>* environment = nullptr;
  std::string cwd;                  // empty: this process's
  int in = -1, out = -1, err = -1;  // -1: /dev/null
  // A session of its own (no controlling terminal) instead of only a group.
  bool newSession = false;
  // RLIMIT_FSIZE for the child: past it a write gets SIGXFSZ.
  std::optional<unsigned long long> fileSizeLimit;
  ParentDeath parentDeath = ParentDeath::None;
  // The exec step for ParentDeath::Wrapped (ExecWrapperBeside()).
  std::string wrapper;
  // While it runs, its group gets the interrupts (signal_forward_posix.h).
  bool forwardInterrupts = true;
};

// How a reaped child ended.
struct ChildEnd {
  bool exited = false;
  int code = -1;   // when exited
  int signal = 0;  // when ended by a signal
};

class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child never waited for is killed with its group and reaped.
  ~Child();

  // 0 and a running child, or the errno of why it did not start: fork,
  // chdir and exec failures alike, so no child is left to wait for.
  static int Start(const ChildSpec& spec, Child& child);

  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Waits until the child ends or timeoutMs pass (-1: no limit); true once
  // it has ended. It stays unreaped, so its pid and group cannot be reused.
  bool Wait(int timeoutMs);
  // Its group and the child itself get the signal.
  void Signal(int sig);
  // Kills what is left in its group, then reaps the child.
  ChildEnd Reap();

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool forwarded_ = false;
};

// The exec step, installed beside the bundled programs.
inline constexpr const char* kExecWrapperName = "kolbex-exec";
// Its path when it lies beside this process's own program, else empty.
std::string ExecWrapperBeside();

// The environment variable that names the parent a child is to die with.
inline constexpr const char* kParentVariable = "KOLBEX_PARENT";

// For a bundled program at its start: when the environment names its
// parent (ParentDeath::Armed), it dies with that parent, and ends at once
// when that parent has already gone. The variable is removed, so that what
// it starts is not told a parent that is not its own.
void ArmParentDeath();

}  // namespace kolbex::host
