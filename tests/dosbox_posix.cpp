/*
 * Runs one DOS program under DOSBox and brings back its output, ERRORLEVEL and stamp lines. A
 * private temporary directory serves both ways: the config, batch file and optional stamp logger
 * go in, and DOSBox mounts it as drive D:, where the batch file leaves its results. RunDos writes
 * the inputs before the fork, waits for the child, reads the results and only then removes the
 * directory.
 */
#include "tests/dosbox_posix.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/host_files.h"

namespace kolbex::dos {

namespace {

using kolbex::testing::ReadFile;
using kolbex::testing::WriteFile;

// Nothing of the user's or the machine's: sound, serial ports and joystick
// off, the fastest emulation, no mapper or config of the user's (HOME is
// the private directory).
std::string Config(const std::string& cDrive, const std::string& dDrive) {
  // CALL brings control back to the autoexec after RUN.BAT; without it the exit line would not be
  // reached.
  return "[sdl]\nfullscreen=false\noutput=surface\nusescancodes=false\n"
         "[dosbox]\nmachine=svga_s3\nmemsize=16\n"
         "[cpu]\ncore=auto\ncycles=max\n"
         "[mixer]\nnosound=true\n"
         "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
         "[sblaster]\nsbtype=none\n[gus]\ngus=false\n"
         "[midi]\nmpu401=none\nmididevice=none\n"
         "[joystick]\njoysticktype=none\n"
         "[serial]\nserial1=disabled\nserial2=disabled\nserial3=disabled\nserial4=disabled\n"
         "[dos]\nxms=true\nems=false\numb=true\n"
         "[ipx]\nipx=false\n"
         "[autoexec]\n"
         "mount c \"" +
         cDrive + "\"\nmount d \"" + dDrive + "\"\nCALL D:\\RUN.BAT\nexit\n";
}

// The ERRORLEVEL as a number: IF ERRORLEVEL n is true for n and above.
std::string Batch(const std::string& cwd, const std::string& before, const std::string& command) {
  std::string b = "@ECHO OFF\r\nC:\r\nCD \\" + cwd + "\r\n";
  if (!before.empty()) b += before + "\r\n";
  b += command + " > D:\\OUT.TXT\r\n";
  // Highest first, since the first true test wins: 3 fails the tests for 10 down to 4 and jumps to
  // R3, while 12 stops at R10. Counting up would send every code above 0 to R1.
  for (int n = 10; n >= 1; --n) {
    b += "IF ERRORLEVEL " + std::to_string(n) + " GOTO R" + std::to_string(n) + "\r\n";
  }
  // No test matched, so the code is 0. Each branch writes RC.TXT, which RunDos needs as proof that
  // the command returned.
  b += "ECHO 0 > D:\\RC.TXT\r\nGOTO END\r\n";
  for (int n = 1; n <= 10; ++n) {
    b += ":R" + std::to_string(n) + "\r\nECHO " + std::to_string(n) +
         " > D:\\RC.TXT\r\nGOTO END\r\n";
  }
  return b + ":END\r\n";
}

}  // namespace

bool HaveDosbox() { return std::system("command -v dosbox >/dev/null 2>&1") == 0; }

bool DosboxRequired() {
  const char* v = std::getenv("KOLBEX_REQUIRE_DOSBOX");
  return v != nullptr && std::string(v) == "1";
}

DosResult RunDos(const std::string& hostDir, const std::string& cwd, const std::string& program,
                 const std::string& stampLogger, const std::string& before,
                 const std::string& mishap) {
  DosResult r;
  char tmpl[] = "/tmp/kolbex-dosbox-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return r;
  const std::string priv = tmpl;
  WriteFile(priv + "/dosbox.conf", Config(hostDir, priv));
  std::string command = program;
  // The logger becomes the command, with the real program as its first argument; its stamps land
  // on D: for the read below.
  if (!stampLogger.empty()) {
    WriteFile(priv + "/STAMPLOG.COM", ReadFile(stampLogger));
    command = "D:\\STAMPLOG.COM " + program + " D:\\STAMPS.TXT " + mishap;
  }
  WriteFile(priv + "/RUN.BAT", Batch(cwd, before, command));

  const std::string logPath = priv + "/dosbox.log";
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("HOME", priv.c_str(), 1);
    if (chdir(priv.c_str()) != 0) _exit(126);
    const std::string conf = priv + "/dosbox.conf";
    // A hung emulator gets SIGTERM after 180 seconds and SIGKILL 5 seconds later; the nonzero
    // status of timeout then leaves ran false.
    execlp("timeout", "timeout", "-k", "5", "180", "dosbox", "-conf", conf.c_str(), "-exit",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  r.log = ReadFile(logPath);
  r.output = ReadFile(priv + "/OUT.TXT");
  r.stamps = ReadFile(priv + "/STAMPS.TXT");
  const std::string rc = ReadFile(priv + "/RC.TXT");
  // A zero exit is not enough: without a recorded code the batch file did not finish.
  r.ran = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !rc.empty();
  if (!rc.empty()) r.errorlevel = std::atoi(rc.c_str());
  std::filesystem::remove_all(priv);
  return r;
}

}  // namespace kolbex::dos
