// The bundled programs, one host program under many names: it acts as the
// one it is called as. COMMAND.COM is the interpreter; the archivers
// (PKZIP.EXE, LHARC.EXE, ...) work on DOS path arguments, in the current
// directory, with the packaged Linux tools.

#include <cstdio>
#include <string>
#include <vector>

#include "archivers/archiver_cli.h"
#include "archivers/archiver_run_posix.h"
#include "host/child_runner_posix.h"
#include "interpreter/command_com_posix.h"

int main(int argc, char** argv) {
  // Started by Kolbex: it dies with Kolbex, whatever ends Kolbex.
  kolbex::host::ArmParentDeath();
  const std::string program = kolbex::bundle::ProgramName(argc > 0 ? argv[0] : "");
  if (program == "COMMAND") return kolbex::bundle::CommandComMain(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = kolbex::bundle::RunArchiver(program, args);
  std::fflush(stdout);
  return status;
}
