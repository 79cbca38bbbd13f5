// mklzh OUT.LZH FILE...: an LZH archive (level-1 headers, -lh5-) of the
// files with their dates, under their DOS 8.3 names; the bundled LHARC.EXE
// packs with the same writer.

#include <cstdio>

#include "formats/lzh_writer.h"
#include "tools/tool_files.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: mklzh OUT.LZH FILE...\n");
    return 2;
  }
  std::vector<kolbex::LzhSource> members;
  for (int i = 2; i < argc; ++i) {
    kolbex::LzhSource m;
    m.name = kolbex::tools::DosNameOf(argv[i]);
    m.hostPath = argv[i];
    if (m.name.empty()) {
      std::fprintf(stderr, "mklzh: %s: not a DOS 8.3 name\n", argv[i]);
      return 1;
    }
    if (!kolbex::tools::DosStampOf(argv[i], m.dosDate, m.dosTime)) {
      std::fprintf(stderr, "mklzh: cannot read %s\n", argv[i]);
      return 1;
    }
    members.push_back(std::move(m));
  }
  std::string error;
  if (!kolbex::WriteLzhArchive(argv[1], members, error)) {
    std::fprintf(stderr, "mklzh: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
