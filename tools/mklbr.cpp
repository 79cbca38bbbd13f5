// mklbr OUT.LBR FILE...: a store-only CP/M library of the files, under their
// names upper-cased (each must be a DOS 8.3 name).

#include <cstdio>
#include <set>
#include <stdexcept>

#include "formats/lbr_writer.h"
#include "host/staged_file_posix.h"
#include "tools/tool_files.h"

// Gathers and checks every input in memory first, then builds the library and writes it as the
// last step, so a bad name, a repeated one or an unreadable file ends the run before OUT.LBR is
// touched. Exit code 2 means too few arguments, 1 any other reported failure.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: mklbr OUT.LBR FILE...\n");
    return 2;
  }
  std::vector<kolbex::LbrMember> members;
  std::set<std::string> seen;
  for (int i = 2; i < argc; ++i) {
    kolbex::LbrMember m;
    m.name = kolbex::tools::DosNameOf(argv[i]);
    if (m.name.empty()) {
      std::fprintf(stderr, "mklbr: %s: not a DOS 8.3 name\n", argv[i]);
      return 1;
    }
    // Compared in the form the library stores, so a.txt and A.TXT, or one name from two
    // directories, count as the same.
    if (!seen.insert(m.name).second) {
      std::fprintf(stderr, "mklbr: %s: name given twice\n", m.name.c_str());
      return 1;
    }
    if (!kolbex::tools::ReadWholeFile(argv[i], m.data)) {
      std::fprintf(stderr, "mklbr: cannot read %s\n", argv[i]);
      return 1;
    }
    members.push_back(std::move(m));
  }
  std::string library;
  try {
    library = kolbex::BuildLbr(members);
  } catch (const std::length_error& e) {
    std::fprintf(stderr, "mklbr: %s\n", e.what());
    return 1;
  }
  std::string error;
  if (!kolbex::host::WriteFileAtomically(argv[1], library, error)) {
    std::fprintf(stderr, "mklbr: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
