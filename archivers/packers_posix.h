#pragma once
// Packing with the packaged tools (and our own LZH, Zoo and self-extractor
// writers), checked before it counts: every archive is written in a scratch
// directory, read back by an independent reader and compared member by
// member with its files (chunk by chunk: memory stays flat), and only then
// renamed into place under its name.

#include <string>
#include <vector>

#include "formats/archive_index.h"

namespace kolbex::bundle {

struct PackOutcome {
  bool ok = false;
  size_t members = 0;
  std::string why;
  std::vector<std::string> notes;  // lines for the transcript: what the format could not keep
};

// Packs the regular files of sourceDir (its 8.3 view, never a link) that
// match any of the DOS patterns into targetHost, with those of the
// directories below it (paths kept; for ARC flattened under unique names). A file already named
// like targetHost is one of them: it is renamed to a free 8.3 name first (and back when nothing is
// packed). With move, the packed files are removed once the archive has passed.
PackOutcome PackFiles(ArchiveFormat format, const std::string& sourceDir,
                      const std::vector<std::string>& patterns, const std::string& targetHost,
                      bool move);

// The self-extractor of the LZH archive at lzhHost: unpacked whole with the
// safe, all-or-nothing extraction, written afresh by our LZH writer, put
// behind the DOS stub and written into outDir as BASE.COM or BASE.EXE
// (outName) once lhasa reads every member back from it. A damaged or
// unreadable archive makes nothing, and lzhHost is never touched.
PackOutcome MakeCheckedSelfExtractor(const std::string& lzhHost, const std::string& outDir,
                                     std::string& outName);

}  // namespace kolbex::bundle
