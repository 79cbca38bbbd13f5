#pragma once
// The DOS PATH: the one view of the host PATH that kolbex shows and searches
// for its archivers and that the bundled interpreter searches for a
// command, so that both name and find the same programs.

#include <string>
#include <string_view>
#include <vector>

#include "dosapi/drive_map_posix.h"

namespace kolbex::host {

struct DosPathEntry {
  std::string hostDir;  // as the host PATH names it
  std::string realDir;  // links resolved; "" when it does not exist
  std::string dosForm;  // on the mapped drives, "C:\USR\BIN"
};

// Each entry of hostPath (split at ':') in order, then bundledDir. Left out:
// an entry on no mapped drive, and one that names the working directory
// however it is written (empty, relative, absolute or through a link): that
// is the work directory full of unpacked uploads, where a member named
// PKZIP.EXE must never stand in for the archiver. Relative entries go too,
// as they are read against it. An entry that does not exist stays, as DOS
// keeps it.
std::vector<DosPathEntry> DosPathEntries(const DriveMap& drives, std::string_view hostPath,
                                         const std::string& bundledDir);

}  // namespace kolbex::host
