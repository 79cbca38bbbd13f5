#include "formats/sfx.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>

#include "dosapi/dos_rules.h"
#include "formats/bytes.h"
#include "host/staged_file_posix.h"

namespace kolbex {

// Generated at build time from stub/lzhsfx.asm.
extern const unsigned char kLzhSfxCom[];
extern const std::size_t kLzhSfxComSize;
extern const unsigned char kLzhSfxExe[];
extern const std::size_t kLzhSfxExeSize;

namespace {

// The largest image DOS runs as a .COM: one segment less the PSP and a
// little stack.
constexpr size_t kMaxComSize = 65280;

unsigned Byte(std::string_view s, size_t at) { return static_cast<unsigned char>(s[at]); }

// The extractor's own name rule: a plain 8.3 name in ASCII (lower case is
// upper-cased) whose base is no DOS device.
bool StubTakesName(std::string_view raw) {
  std::string name = UpperAscii(raw);
  if (name.empty() || name.size() > 12) return false;
  for (unsigned char c : name) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  size_t dot = name.find('.');
  if (dot != std::string::npos && (dot + 1 == name.size() || dot > 8)) return false;
  if (!IsValidDosName(name)) return false;
  std::string base = name.substr(0, dot);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CLOCK$"}) {
    if (base == device) return false;
  }
  return !(base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           base[3] >= '1' && base[3] <= '9');
}

// Its directory rule: plain 8.3 names each followed by 0xFF (the last one
// may lack it), none empty (no root, no "a\xFF\xFFb"), at most 64 bytes;
// with the file name the path stays within 64 characters.
bool StubTakesDirectory(std::string_view dir) {
  constexpr size_t kMaxDir = 64, kMaxPath = 64;
  if (dir.size() > kMaxDir) return false;
  size_t path = 0;
  for (size_t from = 0; from < dir.size();) {
    size_t cut = dir.find('\xFF', from);
    if (cut == std::string_view::npos) cut = dir.size();
    if (!StubTakesName(dir.substr(from, cut - from))) return false;
    path += cut - from + 1;
    if (path > kMaxPath - 12) return false;
    from = cut + 1;
  }
  return true;
}

}  // namespace

std::string DosStubCom() {
  return std::string(reinterpret_cast<const char*>(kLzhSfxCom), kLzhSfxComSize);
}

std::string DosStubExe() {
  return std::string(reinterpret_cast<const char*>(kLzhSfxExe), kLzhSfxExeSize);
}

namespace {

// Reads up to n bytes at an offset of the archive (fewer at its end).
using ReadAt = std::function<std::string(uint64_t offset, size_t n)>;

// Walks the headers only, so an archive of any size costs a few reads.
std::string WhyNotReadable(const ReadAt& read, uint64_t size) {
  uint64_t pos = 0;
  int member = 0;
  for (;;) {
    std::string first = read(pos, 1);
    if (first.empty() || first[0] == 0) break;
    ++member;
    const std::string which = "member " + std::to_string(member) + ": ";
    const size_t h = Byte(first, 0);
    const std::string hdr = read(pos, h + 2);
    if (h < 20 || hdr.size() < h + 2) return which + "header cut short";
    unsigned sum = 0;
    for (size_t i = 2; i < h + 2; ++i) sum += Byte(hdr, i);
    if ((sum & 0xFF) != Byte(hdr, 1)) return which + "header checksum wrong";
    const unsigned level = Byte(hdr, 20), n = Byte(hdr, 21);
    if (level > 1) return which + "header level " + std::to_string(level);
    if (22 + n + (level == 1 ? 3 : 0) > h) return which + "name does not fit its header";
    if (hdr.compare(2, 3, "-lh") != 0 || hdr[6] != '-' || (hdr[5] != '0' && hdr[5] != '5')) {
      return which + "method " + hdr.substr(2, 5);
    }
    std::string name = hdr.substr(22, n);
    std::string dir;  // the directory header's data
    bool haveDir = false;
    const uint64_t skip = Le32(hdr, 7);
    pos += h + 2;
    if (level == 1) {
      uint64_t ext = 0;
      for (unsigned next = Le16(hdr, h); next != 0;) {
        if (next < 3 || ext + next > skip || pos + ext + next > size) {
          return which + "extended headers do not fit";
        }
        const std::string e = read(pos + ext, next);
        if (e.size() < next) return which + "extended headers do not fit";
        if (Byte(e, 0) == 1) name = e.substr(1, next - 3);
        if (Byte(e, 0) == 2) {
          dir = e.substr(1, next - 3);
          haveDir = true;
        }
        ext += next;
        next = Le16(e, next - 2);
      }
    }
    if (!StubTakesName(name)) return which + "name is not a plain 8.3 name";
    if (haveDir && !StubTakesDirectory(dir)) return which + "directory is not plain 8.3 names";
    if (pos + skip > size) return which + "data cut short";
    pos += skip;
  }
  if (member == 0) return "no members";
  return "";
}

}  // namespace

std::string WhyStubCannotExtract(std::string_view lzh) {
  return WhyNotReadable(
      [lzh](uint64_t offset, size_t n) {
        return offset >= lzh.size() ? std::string() : std::string(lzh.substr(offset, n));
      },
      lzh.size());
}

bool MakeSelfExtractor(const std::string& lzhHostPath, const std::string& outDir,
                       std::string& outName, std::string& error) {
  std::ifstream in(lzhHostPath, std::ios::binary | std::ios::ate);
  if (!in) {
    error = "cannot open " + lzhHostPath;
    return false;
  }
  // Only the headers and the size are read here; the archive itself is
  // copied behind the stub in chunks.
  const std::streamoff size = in.tellg();
  if (in.bad() || size < 0) {
    error = "cannot read " + lzhHostPath;
    return false;
  }
  bool readError = false;
  auto readAt = [&](uint64_t offset, size_t n) {
    std::string bytes(n, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    if (in.bad()) readError = true;
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
  };
  // The extractor starts reading right behind itself; anything it could
  // not unpack would make a self-extractor that does not extract.
  std::string why = WhyNotReadable(readAt, static_cast<uint64_t>(size));
  if (readError) {
    error = "cannot read " + lzhHostPath;
    return false;
  }
  if (!why.empty()) {
    error = lzhHostPath + " is not an LZH archive the DOS extractor reads (" + why + ")";
    return false;
  }

  size_t slash = lzhHostPath.rfind('/');
  std::string file = slash == std::string::npos ? lzhHostPath : lzhHostPath.substr(slash + 1);
  size_t dot = file.rfind('.');
  std::string base = UpperAscii(dot == std::string::npos ? file : file.substr(0, dot));
  // The base becomes a DOS file name that Kolbex will look for and report.
  if (base.find('.') != std::string::npos || !IsValidDosName(base)) {
    error = "not a DOS base name: " + base;
    return false;
  }

  std::string stub = DosStubCom();
  std::string name = base + ".COM";
  if (stub.size() + static_cast<size_t>(size) > kMaxComSize) {
    stub = DosStubExe();
    name = base + ".EXE";
  }
  std::string dir = outDir.empty() ? "." : outDir;
  if (dir.back() != '/') dir += '/';
  if (!host::WriteFileAtomicallyWithTail(dir + name, stub, lzhHostPath, error)) return false;
  outName = name;
  return true;
}

}  // namespace kolbex
