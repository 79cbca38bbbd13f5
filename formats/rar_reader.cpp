// The RAR 1.5 to 4.x block chain (beyond the DOS design).
#include <algorithm>
#include <string>

#include "formats/bytes.h"
#include "formats/readers.h"

namespace kolbex::bundle::readers {

namespace {

// A block's CRC is the low half of the CRC-32 of its header after the CRC.
bool RarBlockCrcHolds(const std::string& h) {
  const uint32_t crc = Crc32(std::string_view(h).substr(2));
  return (crc & 0xFFFF) == Le16(h, 0);
}

}  // namespace

bool ReadRar(const ByteSource& src, uint64_t start, ArchiveIndex& index, std::string& why) {
  constexpr int kMain = 0x73, kFile = 0x74, kEnd = 0x7B;
  const uint64_t size = src.Size();
  std::string marker;
  index.start = start;
  if (!src.ReadAt(start, 7, marker) || marker.compare(0, 7, "Rar!\x1A\x07\x00", 7) != 0)
    return Fail(why, "RAR 5 archives are not read");
  uint64_t pos = start + 7;
  bool sawMain = false;
  for (;;) {
    std::string h;
    // RAR 2.x writes no end block: the last member ends the file, or what
    // follows is no block and is looked at as a tail.
    if (pos == size || !src.ReadAt(pos, 7, h)) {
      if (!sawMain) return Fail(why, "RAR main header missing");
      // Fewer bytes than a block header: padding, or a header cut short.
      std::string rest;
      if (src.ReadAt(pos, static_cast<size_t>(size - pos), rest) &&
          rest.find_first_not_of(std::string("\0\x1A", 2)) != std::string::npos)
        return Fail(why, "RAR block cut short");
      index.end = pos;
      return true;
    }
    // Another archive's marker where RAR 2's next block would stand.
    if (h.compare(0, 6, "Rar!\x1A\x07", 6) == 0)
      return Fail(why, "a member's header after the end of the RAR archive (damaged)");
    const int type = static_cast<unsigned char>(h[2]);
    const uint32_t flags = Le16(h, 3);
    const size_t headerSize = Le16(h, 5);
    const bool blockType = type >= 0x72 && type <= kEnd;
    if (headerSize < 7 || !src.ReadAt(pos, headerSize, h) || !RarBlockCrcHolds(h)) {
      // A damaged block is damage; bytes that are no block end the archive.
      if (blockType || !sawMain) return Fail(why, "RAR block damaged");
      index.end = pos;
      return true;
    }
    uint64_t data = (flags & 0x8000) && headerSize >= 11 ? Le32(h, 7) : 0;
    if (type == kMain) {
      if (sawMain) return Fail(why, "RAR main header twice (damaged)");
      if (flags & 0x0001) return Fail(why, "a multi-volume RAR archive");
      if (flags & 0x0080) return Fail(why, "a RAR archive with encrypted headers");
      sawMain = true;
    } else if (type == kEnd) {
      index.end = pos + headerSize;
      return sawMain || Fail(why, "RAR main header missing");
    } else if (type == kFile) {
      if (!sawMain) return Fail(why, "RAR main header missing");
      if (index.members.size() >= kMaxEntries) return Fail(why, "too many RAR members");
      if (headerSize < 32) return Fail(why, "RAR file header damaged");
      IndexedMember m;
      data = Le32(h, 7);
      m.size = Le32(h, 11);
      const int hostOs = static_cast<unsigned char>(h[15]);
      m.crcKind = CrcKind::Crc32;
      m.crc = Le32(h, 16);
      m.dosTime = static_cast<uint16_t>(Le16(h, 20));
      m.dosDate = static_cast<uint16_t>(Le16(h, 22));
      m.method = static_cast<unsigned char>(h[25]);
      const size_t nameSize = Le16(h, 26);
      const uint32_t attributes = Le32(h, 28);
      size_t at = 32;
      if (flags & 0x0100) {
        if (headerSize < 40) return Fail(why, "RAR file header damaged");
        if (Le32(h, 32) != 0 || Le32(h, 36) != 0)
          return Fail(why, "RAR members over 4 GB are not read");
        at = 40;
      }
      if (at + nameSize > headerSize) return Fail(why, "RAR file header damaged");
      m.name = h.substr(at, nameSize);
      // A Unicode name follows the plain one after a NUL.
      if (flags & 0x0200) m.name = CField(m.name, 0, m.name.size());
      std::replace(m.name.begin(), m.name.end(), '\\', '/');
      if (flags & 0x0004) return Fail(why, "an encrypted RAR member: " + m.name);
      if (flags & 0x0003) return Fail(why, "a multi-volume RAR archive");
      m.isDirectory = (flags & 0x00E0) == 0x00E0;
      if (hostOs == 3) {
        m.isSpecial = SpecialUnixMode(attributes);
        m.isDirectory = m.isDirectory || (attributes & 0170000) == 0040000;
      } else {
        m.isDirectory = m.isDirectory || (attributes & 0x10);
      }
      if (m.isDirectory) m.crcKind = CrcKind::None;
      index.members.push_back(std::move(m));
    }
    if (pos + headerSize + data > size) return Fail(why, "RAR member data cut short");
    pos += headerSize + data;
  }
}

bool RarHeaderAt(const std::string& b, size_t p, uint64_t) {
  auto sig = [&](const char* s, size_t n) { return b.compare(p, n, s, n) == 0; };
  if (sig("Rar!\x1A\x07", 6)) return true;
  if (p + 7 > b.size() || b[p + 2] != '\x74') return false;
  const size_t size = Le16(b, p + 5);
  return size >= 32 && p + size <= b.size() && RarBlockCrcHolds(b.substr(p, size));
}

bool RarMagic(const std::string& h) {
  return h.size() >= 7 && h.compare(0, 6, "Rar!\x1A\x07", 6) == 0;
}

}  // namespace kolbex::bundle::readers
