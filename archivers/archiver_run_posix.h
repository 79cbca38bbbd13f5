#ifndef KOLBEX_ARCHIVERS_ARCHIVER_RUN_POSIX_H_
#define KOLBEX_ARCHIVERS_ARCHIVER_RUN_POSIX_H_

// One archiver's run (PKZIP.EXE, LHARC.EXE, ...): its DOS command line
// parsed, its DOS path arguments resolved, the work done in the current
// directory with the packaged Linux tools. Returns the exit status.

#include <string>
#include <vector>

namespace kolbex::bundle {

int RunArchiver(const std::string& program, const std::vector<std::string>& args);

}  // namespace kolbex::bundle

#endif  // KOLBEX_ARCHIVERS_ARCHIVER_RUN_POSIX_H_
