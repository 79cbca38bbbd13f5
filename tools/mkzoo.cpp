// mkzoo OUT.ZOO FILE...: a Zoo archive of the files with their dates, under
// their DOS 8.3 names.

#include <cstdio>

#include "formats/zoo_writer_posix.h"
#include "tools/tool_files.h"

// Checks and loads the inputs one by one into memory, then hands the full list to WriteZooArchive,
// so a bad argument ends the run before any archive is begun.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: mkzoo OUT.ZOO FILE...\n");
    return 2;
  }
  std::vector<kolbex::ZooMember> members;
  for (int i = 2; i < argc; ++i) {
    kolbex::ZooMember m;
    // Directories are dropped and letters upper-cased: docs/readme.txt becomes README.TXT.
    m.name = kolbex::tools::DosNameOf(argv[i]);
    if (m.name.empty()) {
      std::fprintf(stderr, "mkzoo: %s: not a DOS 8.3 name\n", argv[i]);
      return 1;
    }
    if (!kolbex::tools::ReadWholeFile(argv[i], m.data) ||
        !kolbex::tools::DosStampOf(argv[i], m.dosDate, m.dosTime)) {
      std::fprintf(stderr, "mkzoo: cannot read %s\n", argv[i]);
      return 1;
    }
    members.push_back(std::move(m));
  }
  std::string error;
  // Failure here exits with 1, like a bad input; 2 is kept for wrong usage.
  if (!kolbex::WriteZooArchive(argv[1], members, error)) {
    std::fprintf(stderr, "mkzoo: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
