// The kolbex binary: the program logic wired to the Linux host.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "core/outcome.h"
#include "dosapi/dos_platform_posix.h"
#include "dosapi/dos_services.h"
#include "dosapi/environment_posix.h"
#include "driver/program.h"
#include "external/command_runner_posix.h"
#include "external/interrupt_posix.h"
#include "host/dos_path_posix.h"
#include "host/drive_map_posix.h"
#include "output/channels.h"
#include "output/console.h"
#include "output/run_log_posix.h"
#include "output/terminal_posix.h"
#include "workarea/work_area_posix.h"

namespace {

// "kolbex X.121, bundled in DIR: COMMAND.COM PKXARC.EXE ..." with the
// programs a complete bundle holds that are there, and those missing.
std::string VersionLine() {
  const std::string dir = kolbex::host::BundledDir();
  std::string found, missing;
  std::istringstream names(KOLBEX_BUNDLED_PROGRAMS);
  for (std::string name; names >> name;) {
    const std::string path = dir + "/" + name;
    struct stat st;
    const bool there =
        stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
    (there ? found : missing) += " " + name;
  }
  std::string line = std::string("kolbex ") + KOLBEX_VERSION + ", bundled in " + dir + ":";
  line += found.empty() ? " none found" : found;
  if (!found.empty() && !missing.empty()) line += " (missing:" + missing + ")";
  return line;
}

// KOLBEX_ARCHIVE_TIME_LIMIT: seconds one archive may take, all its tools
// and retries together; the default otherwise.
std::chrono::milliseconds ArchiveTimeLimit() {
  const char* text = std::getenv("KOLBEX_ARCHIVE_TIME_LIMIT");
  if (text != nullptr) {
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && seconds > 0 && seconds <= 86400) {
      return std::chrono::seconds(seconds);
    }
  }
  return kolbex::host::kArchiveTimeLimit;
}

// What --help adds after the usage screen: the rules of this host.
const char* const kHostHelp =
    "On Linux:\n"
    "  Drives       C: is /. KOLBEX_DRIVE_<letter> maps a letter to a directory,\n"
    "               as in KOLBEX_DRIVE_D=/srv/bbs. Unmapped letters are no drives.\n"
    "  Work         The current directory is the work directory: empty, on a\n"
    "               mapped drive, not the input directory. One run at a time\n"
    "               may use a work or an input directory.\n"
    "  Exit status  0 every archive converted, 1 an upload given up or kept,\n"
    "               2 refused before anything was touched, 3 stopped early.\n"
    "  KOLBEX_LOG   a file to which the run appends one JSON record per file.\n"
    "  man kolbex   tells the rest.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace kolbex;
  // Host additions, each only as the whole command line: a DOS command line
  // that merely contains them keeps its meaning.
  const bool hostOption = argc == 2;
  if (hostOption && std::string(argv[1]) == "--version") {
    std::printf("%s\n", VersionLine().c_str());
    return 0;
  }
  // Started with a standard descriptor closed (from cron, say), the next
  // file opened would take its number: the interpreter's input or output
  // pipe would then be lost at exec, or the transcript written into a file.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) {
      return 1;
    }
  }
  // A transcript reader that goes away (kolbex ... | head) must not kill
  // a conversion half-way; the screen output is then simply dropped.
  signal(SIGPIPE, SIG_IGN);
  // DOS hands a program its command tail as one text; here it is the
  // arguments joined by single blanks.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  const bool hostHelp = hostOption && tail == "--help";
  if (hostHelp) tail = "HELP";
  if (host::MapBundledDrive(host::BundledDir()) == 0) {
    // Refused before the screen exists: the line goes out as the screen and
    // the stderr of any refusal would carry it.
    const std::string why = "The bundled directory " + host::BundledDir() +
                            " lies on no drive, and no letter of D: to Z: is free for it: map "
                            "one to it (KOLBEX_DRIVE_<letter>=" +
                            host::BundledDir() + ").";
    std::printf("%s\n", why.c_str());
    std::fflush(stdout);
    HostRunLog("").Problem(why);
    RunState refused;
    refused.End = RunEnd::Refused;
    return ExitStatus(refused);
  }
  const host::DriveMap drives = host::DriveMap::FromEnvironment();
  {
    // For every interpreter the run starts, which inherit it (a value from
    // the caller's environment is replaced).
    const char* path = getenv("PATH");
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string plain = host::SurveyPlainDirs(
        host::DosPathEntries(drives, path ? path : "", host::BundledDir()), now);
    setenv(host::kPlainDirsVariable, plain.c_str(), 1);
  }
  host::HostDosPlatform platform(drives);
  host::HostWorkArea area(drives);
  DosServices dos(platform);
  HostConsoleParts parts = MakeHostConsoleParts();
  // Ctrl-C, SIGTERM and SIGHUP end the run's programs and then the run, as
  // ESC does; the terminal guard puts the terminal back at the end.
  host::InstallInterruptHandlers();
  if (auto* keys = dynamic_cast<PosixKeyboard*>(parts.keyboard.get())) {
    keys->stopWaiting = [] { return host::InterruptCount() > 0; };
  }
  host::InterruptKeyboard keyboard(*parts.keyboard);
  Console console(*parts.sink, keyboard);
  Channels channels(console, platform);
  host::HostCommandRunner runner(drives, ArchiveTimeLimit());
  host::HostEnvironment env(drives);
  const char* logPath = std::getenv("KOLBEX_LOG");
  HostRunLog log(logPath != nullptr ? logPath : "");
  Services io{dos, area, console, channels, runner, env, log, tail};
  Run run{RunState{}, io};
  const int status = RunProgram(run);
  channels.CloseAll();
  console.Finish();
  if (hostHelp) {
    std::fputs(kHostHelp, stdout);
    std::fflush(stdout);
  }
  return status;
}
