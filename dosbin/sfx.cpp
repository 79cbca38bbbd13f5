#include "dosbin/sfx.h"

#include <fstream>

#include "dosapi/dos_rules.h"
#include "dosbin/zoo_writer_posix.h"

namespace kolbex {

namespace {

// No '$' (it ends the DOS string) and no "-lh?-"/"-lz?-"/"-pm?-" pattern.
constexpr char kMessage[] = "This is a self-extracting LZH archive; extract it with LHA or LHARC.";

// The largest image DOS runs as a .COM: one segment less the PSP and a
// little stack.
constexpr size_t kMaxComSize = 65280;

std::string MessageBytes() { return std::string(kMessage) + "\r\n$"; }

void Put16(std::string& out, size_t at, unsigned v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// An LZH archive starts with a header whose method id ("-lh5-") sits at
// bytes 2-6; that is what the readers scan for behind the stub.
bool LooksLikeLzh(const std::string& data) {
  if (data.size() < 7 || data[2] != '-' || data[6] != '-') return false;
  return (data[3] == 'l' && (data[4] == 'h' || data[4] == 'z')) ||
         (data[3] == 'p' && data[4] == 'm');
}

}  // namespace

std::string DosStubCom() {
  // Loaded at offset 0100h of its segment: the message at file offset 0Ch
  // is at address 010Ch.
  const unsigned char code[] = {0xBA, 0x0C, 0x01,  // MOV DX,010Ch
                                0xB4, 0x09,        // MOV AH,09h
                                0xCD, 0x21,        // INT 21h
                                0xB8, 0x00, 0x4C,  // MOV AX,4C00h
                                0xCD, 0x21};       // INT 21h
  return std::string(reinterpret_cast<const char*>(code), sizeof code) + MessageBytes();
}

std::string DosStubExe() {
  // The image is addressed from its own start: DS = CS, message at 000Eh.
  const unsigned char code[] = {0x0E,              // PUSH CS
                                0x1F,              // POP DS
                                0xBA, 0x0E, 0x00,  // MOV DX,000Eh
                                0xB4, 0x09,        // MOV AH,09h
                                0xCD, 0x21,        // INT 21h
                                0xB8, 0x00, 0x4C,  // MOV AX,4C00h
                                0xCD, 0x21};       // INT 21h
  std::string image =
      std::string(reinterpret_cast<const char*>(code), sizeof code) + MessageBytes();
  image.resize((image.size() + 15) / 16 * 16, '\0');
  const size_t headerSize = 32;
  const size_t stubSize = headerSize + image.size();
  const unsigned stackParas = 0x10;  // 256 bytes of stack above the image

  std::string h(headerSize, '\0');
  h[0] = 'M';
  h[1] = 'Z';
  // Only the stub is the load image; the archive after it is never loaded.
  Put16(h, 2, stubSize % 512);          // bytes in the last page
  Put16(h, 4, (stubSize + 511) / 512);  // pages
  Put16(h, 6, 0);                       // relocations
  Put16(h, 8, headerSize / 16);         // header paragraphs
  Put16(h, 10, stackParas);             // minimum extra paragraphs
  Put16(h, 12, stackParas);             // maximum extra paragraphs
  Put16(h, 14, image.size() / 16);      // SS: just above the image
  Put16(h, 16, stackParas * 16);        // SP
  Put16(h, 20, 0);                      // IP
  Put16(h, 22, 0);                      // CS
  Put16(h, 24, 0x1C);                   // relocation table offset
  return h + image;
}

bool MakeSelfExtractor(const std::string& lzhHostPath, const std::string& outDir,
                       std::string& outName, std::string& error) {
  std::ifstream in(lzhHostPath, std::ios::binary | std::ios::ate);
  if (!in) {
    error = "cannot open " + lzhHostPath;
    return false;
  }
  // Only the first header and the size are read here; the archive itself
  // is copied behind the stub in chunks.
  const std::streamoff size = in.tellg();
  std::string lzh(7, '\0');
  in.seekg(0);
  in.read(lzh.data(), static_cast<std::streamsize>(lzh.size()));
  lzh.resize(static_cast<size_t>(in.gcount()));
  if (in.bad() || size < 0) {
    error = "cannot read " + lzhHostPath;
    return false;
  }
  if (!LooksLikeLzh(lzh)) {
    error = lzhHostPath + " is not an LZH archive";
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
  if (!WriteFileAtomicallyWithTail(dir + name, stub, lzhHostPath, error)) return false;
  outName = name;
  return true;
}

}  // namespace kolbex
