// Whether a file carries the mark of an archive, read by Kolbex itself: the
// extractors' own words are never read.

#include <cstring>
#include <memory>
#include <string_view>

#include "engine/engine.h"

namespace kolbex {

namespace {

// Self-extractors carry their archive after a program; a look this far
// into the file finds the archive's first header.
constexpr size_t kLook = 64 * 1024;

bool AtStart(std::string_view head) {
  auto starts = [&head](std::string_view mark) { return head.substr(0, mark.size()) == mark; };
  if (starts("PK\x03\x04") || starts(std::string_view("PK\x05\x06", 4)) || starts("PK\x07\x08")) {
    return true;  // ZIP
  }
  if (head.size() >= 2 && head[0] == '\x1a' && static_cast<unsigned char>(head[1]) < 0x20) {
    return true;  // ARC and PAK: a header mark and a method
  }
  if (head.size() >= 7 && head[2] == '-' && head[6] == '-' &&
      (head.substr(3, 2) == "lh" || head.substr(3, 2) == "lz" || head.substr(3, 2) == "pm")) {
    return true;  // LZH
  }
  if (starts("ZOO ") || (head.size() >= 24 && head.substr(20, 4) == "\xdc\xa7\xc4\xfd")) {
    return true;  // Zoo
  }
  if (head.size() >= 12 && head[0] == '\0' && head.substr(1, 11) == "           ") {
    return true;  // LBR: its directory's own entry
  }
  if (starts("\x60\xea") || starts("Rar!\x1a\x07")) return true;  // ARJ, RAR
  return starts("MZ") || starts("ZM");  // a DOS program, maybe a self-extractor
}

bool Inside(std::string_view head) {
  for (size_t at = head.find("-l"); at != std::string_view::npos; at = head.find("-l", at + 1)) {
    if (at + 5 <= head.size() && (head[at + 2] == 'h' || head[at + 2] == 'z') &&
        head[at + 4] == '-') {
      return true;  // an LZH header behind a program
    }
  }
  return head.find("PK\x03\x04") != std::string_view::npos ||
         head.find("Rar!\x1a\x07") != std::string_view::npos;
}

}  // namespace

bool HasArchiveSignature(DosPlatform& dos, const std::string& name) {
  std::unique_ptr<DosFile> file;
  // A file that cannot be read is not known to be no archive.
  if (dos.Open(name, OpenMode::Input, file) != 0) return true;
  std::string head(kLook, '\0');
  size_t have = 0;
  while (have < head.size()) {
    size_t got = 0;
    if (file->Read(head.data() + have, head.size() - have, got) != 0 || got == 0) break;
    have += got;
  }
  file->Close();
  head.resize(have);
  return AtStart(head) || Inside(head);
}

}  // namespace kolbex
