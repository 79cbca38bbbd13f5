#pragma once
// Packing with the packaged tools (and our own Zoo and self-extractor
// writers), checked before it counts: every archive is read back by an
// independent reader and compared member by member with its files, and
// only then renamed into place under its name.

#include <string>
#include <vector>

namespace kolbex::dosbin {

enum class Packer { Arc, Zip, Lha, Zoo };

struct PackOutcome {
  bool ok = false;
  size_t members = 0;
  std::string why;
};

// Packs the regular files of sourceDir (its 8.3 view, never a link, never
// the archive itself) that match any of the DOS patterns into targetHost.
// With move, the packed files are removed once the archive has passed.
PackOutcome PackFiles(Packer packer, const std::string& sourceDir,
                      const std::vector<std::string>& patterns, const std::string& targetHost,
                      bool move);

// Stub + the LZH archive at lzhHost, written into outDir as BASE.COM or
// BASE.EXE (outName) once lhasa reads from it what it reads from the LZH.
PackOutcome MakeCheckedSelfExtractor(const std::string& lzhHost, const std::string& outDir,
                                     std::string& outName);

}  // namespace kolbex::dosbin
