#pragma once
// The command forms the bundled archivers accept, one program name each.
// Pure, so the forms are pinned by table tests.

#include <string>
#include <vector>

#include "formats/archive_index.h"

namespace kolbex::bundle {

enum class Action { Extract, Pack, SelfExtract };

struct ArchiverCommand {
  Action action = Action::Extract;
  ArchiveFormat format = ArchiveFormat::Arc;  // of the archive read or written
  std::string archive;                        // DOS path, default extension added
  std::string given;                          // the DOS path as it was typed
  std::vector<std::string> patterns;          // packing: "*.*" when none given
  bool move = false;                          // packing: remove the packed files
};

// program: the upper-cased base name without ".EXE" ("PKZIP"). args: the
// words after it; words holding blanks are split, as DOS would have seen
// them. Command letters and options in any case.
bool ParseArchiverCommand(const std::string& program, const std::vector<std::string>& args,
                          ArchiverCommand& command, std::string& error);

// "PKZIP" from "/x/dos/PKZIP.EXE" or "pkzip".
std::string ProgramName(const std::string& argv0);

}  // namespace kolbex::bundle
