// mksfx ARCHIVE.LZH [OUTDIR]: a DOS self-extractor BASE.COM (or
// BASE.EXE when too big for a .COM) in OUTDIR (default: the current
// directory); prints the name written.

#include <cstdio>

#include "formats/sfx.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: mksfx ARCHIVE.LZH [OUTDIR]\n");
    return 2;
  }
  std::string name, error;
  if (!kolbex::MakeSelfExtractor(argv[1], argc == 3 ? argv[2] : ".", name, error)) {
    std::fprintf(stderr, "mksfx: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", name.c_str());
  return 0;
}
