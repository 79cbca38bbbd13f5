// The LZH header chain, levels 0 to 3 (PMarc's methods too).
#include <algorithm>
#include <string>

#include "formats/bytes.h"
#include "formats/readers.h"

namespace kolbex::bundle::readers {

namespace {

// A level-3 LZH header's size has 32 bits; no real one comes near this.
constexpr size_t kMaxLevel3Header = 1u << 20;

bool LzhMethod(const std::string& m) {
  if (m.size() != 5 || m[0] != '-' || m[4] != '-') return false;
  if (m[1] == 'l' && (m[2] == 'h' || m[2] == 'z')) return true;
  // PMarc writes its -pm0- to -pm2- members under LZH headers.
  return m[1] == 'p' && m[2] == 'm' && m[3] >= '0' && m[3] <= '2';
}

void LzhExtension(const std::string& ext, IndexedMember& m, std::string& dir) {
  if (ext.empty()) return;
  unsigned char type = static_cast<unsigned char>(ext[0]);
  std::string data = ext.substr(1);
  if (type == 0x01) {
    m.name = data;
  } else if (type == 0x02) {
    dir = data;
    for (char& c : dir) {
      if (static_cast<unsigned char>(c) == 0xFF) c = '/';
    }
  } else if (type == 0x54 && data.size() >= 4) {
    m.haveUnixTime = true;
    m.unixTime = static_cast<int64_t>(Le32(data, 0));
  } else if (type == 0x50 && data.size() >= 2) {
    if (SpecialUnixMode(Le16(data, 0))) m.isSpecial = true;
  }
}

// The extended headers inside a level-2 or level-3 header, whose size
// fields are width bytes wide, from the first size field at `at`.
bool LzhInnerExtensions(const std::string& h, size_t at, size_t width, IndexedMember& m,
                        std::string& dir, std::string& why) {
  auto sizeAt = [&](size_t p) { return width == 2 ? Le16(h, p) : Le32(h, p); };
  uint64_t next = sizeAt(at);
  at += width;
  while (next != 0) {
    if (next < width + 1 || next > h.size() - at) return Fail(why, "LZH extended header damaged");
    if (h[at] == '\0' && next >= width + 3) {
      // The common header holds a CRC of the whole header, itself as 0:
      // the one guard these levels have over the names and sizes.
      std::string zeroed = h;
      zeroed[at + 1] = zeroed[at + 2] = '\0';
      if (Crc16Arc(zeroed) != Le16(h, at + 1)) return Fail(why, "LZH header CRC wrong");
    }
    LzhExtension(h.substr(at, static_cast<size_t>(next) - width), m, dir);
    const uint64_t following = sizeAt(at + static_cast<size_t>(next) - width);
    at += static_cast<size_t>(next);
    next = following;
  }
  return true;
}

// Level 0 and 1 headers carry a byte sum, levels 2 and 3 their size.
bool LzhHeaderAt(const std::string& b, size_t p);

}  // namespace

bool ReadLzh(const ByteSource& src, uint64_t start, ArchiveIndex& index, std::string& why) {
  const uint64_t size = src.Size();
  uint64_t pos = start;
  index.start = start;
  for (;;) {
    std::string first;
    if (!src.ReadAt(pos, 1, first)) return Fail(why, "LZH end marker missing (truncated)");
    std::string probe;
    // A level-2 header 256 (or 512, ...) bytes long also starts with 0.
    const bool level2AtZero = first[0] == '\0' && src.ReadAt(pos, 22, probe) && probe[20] == 2 &&
                              LzhMethod(probe.substr(2, 5));
    if (first[0] == '\0' && !level2AtZero) {
      index.end = pos + 1;  // the end marker
      return true;
    }
    if (index.members.size() >= kMaxEntries) return Fail(why, "too many LZH members");
    std::string h;
    if (!src.ReadAt(pos, 22, h)) return Fail(why, "LZH header cut short");
    int level = static_cast<unsigned char>(h[20]);
    IndexedMember m;
    std::string method = h.substr(2, 5);
    if (!LzhMethod(method)) return Fail(why, "LZH header damaged");
    m.method = method[3];
    m.isDirectory = method == "-lhd-";
    uint64_t packed = Le32(h, 7);
    m.size = Le32(h, 11);
    m.crcKind = CrcKind::Arc16;
    std::string dir;
    uint64_t dataAt = 0;
    if (level == 0 || level == 1) {
      size_t hdrLen = static_cast<unsigned char>(h[0]) + 2u;
      size_t nameLen = static_cast<unsigned char>(h[21]);
      if (hdrLen < 24 + nameLen + (level == 1 ? 3u : 0u) || !src.ReadAt(pos, hdrLen, h))
        return Fail(why, "LZH header cut short");
      unsigned sum = 0;
      for (size_t i = 2; i < hdrLen; ++i) sum += static_cast<unsigned char>(h[i]);
      if ((sum & 0xFF) != static_cast<unsigned char>(h[1]))
        return Fail(why, "LZH header checksum wrong");
      m.dosTime = static_cast<uint16_t>(Le16(h, 15));
      m.dosDate = static_cast<uint16_t>(Le16(h, 17));
      m.name = h.substr(22, nameLen);
      m.crc = Le16(h, 22 + nameLen);
      uint64_t extTotal = 0;
      if (level == 1) {
        uint32_t next = Le16(h, hdrLen - 2);
        while (next != 0) {
          if (next < 3 || extTotal + next > packed) return Fail(why, "LZH extended header damaged");
          std::string ext;
          if (!src.ReadAt(pos + hdrLen + extTotal, next, ext))
            return Fail(why, "LZH extended header cut short");
          LzhExtension(ext.substr(0, next - 2), m, dir);
          extTotal += next;
          next = Le16(ext, next - 2);
        }
      }
      dataAt = pos + hdrLen + extTotal;
      packed -= extTotal;
    } else if (level == 2 || level == 3) {
      // Level 3 (LHa for UNIX, OS/2) is level 2 with 4-byte size fields:
      // its first word is that width, the header's size follows the OS id.
      const size_t width = level == 2 ? 2 : 4;
      size_t hdrLen = Le16(h, 0);
      if (level == 3) {
        if (hdrLen != 4 || !src.ReadAt(pos, 28, h)) return Fail(why, "LZH header cut short");
        hdrLen = Le32(h, 24);
        if (hdrLen > kMaxLevel3Header) return Fail(why, "LZH header too large");
      }
      const size_t fixed = level == 2 ? 26 : 32;
      if (hdrLen < fixed || !src.ReadAt(pos, hdrLen, h)) return Fail(why, "LZH header cut short");
      m.haveUnixTime = true;
      m.unixTime = static_cast<int64_t>(Le32(h, 15));
      m.crc = Le16(h, 21);
      if (!LzhInnerExtensions(h, fixed - width, width, m, dir, why)) return false;
      dataAt = pos + hdrLen;
    } else {
      return Fail(why, "LZH header level " + std::to_string(level) + " not read");
    }
    if (!dir.empty()) {
      if (dir.back() != '/') dir += '/';
      m.name = dir + m.name;
    }
    // LHarc on DOS stored paths in the name with backslashes, LHA with 0xFF.
    for (char& c : m.name) {
      if (c == '\\' || static_cast<unsigned char>(c) == 0xFF) c = '/';
    }
    if (m.isDirectory) m.crcKind = CrcKind::None;
    if (dataAt + packed > size) return Fail(why, "LZH member data cut short");
    index.members.push_back(std::move(m));
    pos = dataAt + packed;
  }
}

namespace {

bool LzhHeaderAt(const std::string& b, size_t p) {
  if (p + 22 > b.size() || !LzhMethod(b.substr(p + 2, 5))) return false;
  int level = static_cast<unsigned char>(b[p + 20]);
  if (level == 2) return true;
  if (level == 3) return Le16(b, p) == 4;
  if (level > 1) return false;
  size_t hdrLen = static_cast<unsigned char>(b[p]) + 2u;
  if (p + hdrLen > b.size() || hdrLen < 24) return false;
  unsigned sum = 0;
  for (size_t i = p + 2; i < p + hdrLen; ++i) sum += static_cast<unsigned char>(b[i]);
  return (sum & 0xFF) == static_cast<unsigned char>(b[p + 1]);
}

}  // namespace

bool LzhMemberHeaderAt(const std::string& b, size_t p, uint64_t) {
  return p + 2 < b.size() && b[p + 2] == '-' && LzhHeaderAt(b, p);
}

bool LzhMagic(const std::string& h) { return h.size() >= 22 && LzhMethod(h.substr(2, 5)); }

}  // namespace kolbex::bundle::readers
