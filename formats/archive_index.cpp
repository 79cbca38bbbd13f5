#include "formats/archive_index.h"

#include <algorithm>
#include <array>

namespace kolbex::dosbin {

namespace {

// More entries than this is no archive a board holds; it also bounds the
// work a hostile directory can cause before the member bound is applied.
constexpr size_t kMaxEntries = 65536;
// A ZIP central directory larger than this is refused before it is read.
constexpr uint64_t kMaxCentralDirectory = 16u << 20;
// A level-3 LZH header's size has 32 bits; no real one comes near this.
constexpr size_t kMaxLevel3Header = 1u << 20;
// A tail is looked through in pieces of this size, each with the bytes a
// header needs beyond it.
constexpr size_t kTailChunk = 1u << 20;
constexpr size_t kHeaderReach = 64;

uint32_t U16(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

bool Fail(std::string& why, const std::string& text) {
  why = text;
  return false;
}

// The name up to its first NUL, of a fixed field.
std::string CField(const std::string& b, size_t at, size_t n) {
  std::string s = b.substr(at, n);
  size_t nul = s.find('\0');
  return nul == std::string::npos ? s : s.substr(0, nul);
}

bool SpecialUnixMode(uint32_t mode) {
  uint32_t type = mode & 0170000;
  return type != 0 && type != 0100000 && type != 0040000;
}

std::array<uint16_t, 256> MakeArcTable() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}

std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}

std::array<uint16_t, 256> MakeXmodemTable() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 8;
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}

// --- ZIP ---------------------------------------------------------------------

bool FindZipEnd(const ByteSource& src, uint64_t& at, std::string& record) {
  uint64_t size = src.Size();
  if (size < 22) return false;
  uint64_t from = size > 65557 ? size - 65557 : 0;
  std::string tail;
  if (!src.ReadAt(from, static_cast<size_t>(size - from), tail)) return false;
  for (size_t i = tail.size() - 22 + 1; i-- > 0;) {
    if (tail.compare(i, 4, "PK\x05\x06", 4) != 0) continue;
    // The comment must fit in what is left; the last such record counts.
    if (i + 22 + U16(tail, i + 20) > tail.size()) continue;
    at = from + i;
    record = tail.substr(i, 22);
    return true;
  }
  return false;
}

bool ReadZip(const ByteSource& src, ArchiveIndex& index, std::string& why) {
  uint64_t endAt = 0;
  std::string end;
  if (!FindZipEnd(src, endAt, end)) return Fail(why, "no ZIP central directory (truncated)");
  uint32_t disk = U16(end, 4), cdDisk = U16(end, 6);
  uint32_t here = U16(end, 8), total = U16(end, 10);
  uint64_t cdSize = U32(end, 12), cdOffset = U32(end, 16);
  if (total == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF)
    return Fail(why, "ZIP64 archives are not read");
  if (disk != 0 || cdDisk != 0 || here != total) return Fail(why, "a multi-disk ZIP archive");
  // A streamed zip puts a ZIP64 end record and its locator between the
  // directory and the end record, even for small archives.
  uint64_t cdEnd = endAt;
  std::string locator;
  if (endAt >= 20 && src.ReadAt(endAt - 20, 20, locator) &&
      locator.compare(0, 4, "PK\x06\x07", 4) == 0) {
    uint64_t z64 = U32(locator, 8) | static_cast<uint64_t>(U32(locator, 12)) << 32;
    std::string sig;
    if (z64 < endAt && src.ReadAt(z64, 4, sig) && sig == std::string("PK\x06\x06", 4)) {
      cdEnd = z64;
    } else if (endAt >= 76 && src.ReadAt(endAt - 76, 4, sig) &&
               sig == std::string("PK\x06\x06", 4)) {
      cdEnd = endAt - 76;  // offsets counted after a stub
    } else {
      return Fail(why, "ZIP64 end record damaged");
    }
  }
  if (cdSize > cdEnd) return Fail(why, "ZIP central directory out of bounds");
  uint64_t cdStart = cdEnd - cdSize;
  if (cdOffset > cdStart) return Fail(why, "ZIP central directory out of bounds");
  uint64_t prefix = cdStart - cdOffset;  // a DOS stub in front shifts every offset
  index.start = prefix;
  if (cdSize > kMaxCentralDirectory) return Fail(why, "ZIP central directory too large");
  std::string cd;
  if (!src.ReadAt(cdStart, static_cast<size_t>(cdSize), cd))
    return Fail(why, "ZIP central directory unreadable");
  size_t p = 0;
  for (uint32_t n = 0; n < total; ++n) {
    if (p + 46 > cd.size() || cd.compare(p, 4, "PK\x01\x02", 4) != 0)
      return Fail(why, "ZIP central directory damaged");
    uint32_t madeBy = U16(cd, p + 4) >> 8;
    uint32_t flags = U16(cd, p + 8);
    IndexedMember m;
    m.method = static_cast<int>(U16(cd, p + 10));
    m.dosTime = static_cast<uint16_t>(U16(cd, p + 12));
    m.dosDate = static_cast<uint16_t>(U16(cd, p + 14));
    m.crcKind = CrcKind::Crc32;
    m.crc = U32(cd, p + 16);
    uint64_t csize = U32(cd, p + 20);
    m.size = U32(cd, p + 24);
    size_t nameLen = U16(cd, p + 28), extraLen = U16(cd, p + 30), commentLen = U16(cd, p + 32);
    uint32_t external = U32(cd, p + 38);
    uint64_t local = U32(cd, p + 42);
    if (p + 46 + nameLen + extraLen + commentLen > cd.size())
      return Fail(why, "ZIP central directory damaged");
    m.name = cd.substr(p + 46, nameLen);
    std::string extra = cd.substr(p + 46 + nameLen, extraLen);
    m.comment = cd.substr(p + 46 + nameLen + extraLen, commentLen);
    p += 46 + nameLen + extraLen + commentLen;
    if (flags & 1) return Fail(why, "an encrypted ZIP member");
    if (csize == 0xFFFFFFFF || m.size == 0xFFFFFFFF || local == 0xFFFFFFFF)
      return Fail(why, "ZIP64 members are not read");
    for (size_t e = 0; e + 4 <= extra.size();) {
      uint32_t id = U16(extra, e), len = U16(extra, e + 2);
      if (e + 4 + len > extra.size()) break;
      if (id == 0x5455 && len >= 5 && (static_cast<unsigned char>(extra[e + 4]) & 1)) {
        m.haveUnixTime = true;
        m.unixTime = static_cast<int32_t>(U32(extra, e + 5));
      }
      e += 4 + len;
    }
    uint32_t unixMode = madeBy == 3 ? external >> 16 : 0;
    m.isSpecial = SpecialUnixMode(unixMode);
    // PKZIP and Windows tools of the time wrote paths with backslashes.
    const bool dosMade = madeBy == 0 || madeBy == 6 || madeBy == 11 || madeBy == 14;
    const std::string asStored = m.name;
    if (dosMade) std::replace(m.name.begin(), m.name.end(), '\\', '/');
    // A name ending in a separator is a directory, whoever made it: as a
    // file it would only be an empty one under a made-up name.
    const bool endsAsDirectory =
        !m.name.empty() && (m.name.back() == '/' || (m.name.back() == '\\' && m.size == 0));
    m.isDirectory = !m.isSpecial && (endsAsDirectory || (unixMode & 0170000) == 0040000 ||
                                     ((external & 0x10) && m.size == 0 && csize == 0));
    // The local header must stand where the directory says, with its data
    // ending before the directory: a ZIP cut short or patched is damaged.
    std::string lh;
    if (!src.ReadAt(prefix + local, 30 + nameLen, lh) || lh.compare(0, 4, "PK\x03\x04", 4) != 0)
      return Fail(why, "ZIP local header missing");
    // Both copies of the name must agree: a tool may take either.
    if (U16(lh, 26) != nameLen || lh.compare(30, nameLen, asStored) != 0)
      return Fail(why, "ZIP local header does not match the directory");
    uint64_t dataEnd = prefix + local + 30 + U16(lh, 26) + U16(lh, 28) + csize;
    if (dataEnd > cdStart) return Fail(why, "ZIP member data out of bounds");
    index.members.push_back(std::move(m));
  }
  if (p != cd.size()) return Fail(why, "ZIP central directory damaged");
  index.end = endAt + 22 + U16(end, 20);  // the end record and its comment
  index.comment = [&] {
    std::string comment;
    const size_t length = U16(end, 20);
    return length > 0 && src.ReadAt(endAt + 22, length, comment) ? comment : std::string();
  }();
  return true;
}

// --- LZH ---------------------------------------------------------------------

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
    m.unixTime = static_cast<int64_t>(U32(data, 0));
  } else if (type == 0x50 && data.size() >= 2) {
    if (SpecialUnixMode(U16(data, 0))) m.isSpecial = true;
  }
}

// The extended headers inside a level-2 or level-3 header, whose size
// fields are width bytes wide, from the first size field at `at`.
bool LzhInnerExtensions(const std::string& h, size_t at, size_t width, IndexedMember& m,
                        std::string& dir, std::string& why) {
  auto sizeAt = [&](size_t p) { return width == 2 ? U16(h, p) : U32(h, p); };
  uint64_t next = sizeAt(at);
  at += width;
  while (next != 0) {
    if (next < width + 1 || next > h.size() - at) return Fail(why, "LZH extended header damaged");
    if (h[at] == '\0' && next >= width + 3) {
      // The common header holds a CRC of the whole header, itself as 0:
      // the one guard these levels have over the names and sizes.
      std::string zeroed = h;
      zeroed[at + 1] = zeroed[at + 2] = '\0';
      uint32_t crc = UpdateCrc(CrcKind::Arc16, 0, zeroed.data(), zeroed.size());
      if (crc != U16(h, at + 1)) return Fail(why, "LZH header CRC wrong");
    }
    LzhExtension(h.substr(at, static_cast<size_t>(next) - width), m, dir);
    const uint64_t following = sizeAt(at + static_cast<size_t>(next) - width);
    at += static_cast<size_t>(next);
    next = following;
  }
  return true;
}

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
    uint64_t packed = U32(h, 7);
    m.size = U32(h, 11);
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
      m.dosTime = static_cast<uint16_t>(U16(h, 15));
      m.dosDate = static_cast<uint16_t>(U16(h, 17));
      m.name = h.substr(22, nameLen);
      m.crc = U16(h, 22 + nameLen);
      uint64_t extTotal = 0;
      if (level == 1) {
        uint32_t next = U16(h, hdrLen - 2);
        while (next != 0) {
          if (next < 3 || extTotal + next > packed) return Fail(why, "LZH extended header damaged");
          std::string ext;
          if (!src.ReadAt(pos + hdrLen + extTotal, next, ext))
            return Fail(why, "LZH extended header cut short");
          LzhExtension(ext.substr(0, next - 2), m, dir);
          extTotal += next;
          next = U16(ext, next - 2);
        }
      }
      dataAt = pos + hdrLen + extTotal;
      packed -= extTotal;
    } else if (level == 2 || level == 3) {
      // Level 3 (LHa for UNIX, OS/2) is level 2 with 4-byte size fields:
      // its first word is that width, the header's size follows the OS id.
      const size_t width = level == 2 ? 2 : 4;
      size_t hdrLen = U16(h, 0);
      if (level == 3) {
        if (hdrLen != 4 || !src.ReadAt(pos, 28, h)) return Fail(why, "LZH header cut short");
        hdrLen = U32(h, 24);
        if (hdrLen > kMaxLevel3Header) return Fail(why, "LZH header too large");
      }
      const size_t fixed = level == 2 ? 26 : 32;
      if (hdrLen < fixed || !src.ReadAt(pos, hdrLen, h)) return Fail(why, "LZH header cut short");
      m.haveUnixTime = true;
      m.unixTime = static_cast<int64_t>(U32(h, 15));
      m.crc = U16(h, 21);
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

// --- ARC and PAK -------------------------------------------------------------

bool ReadArcRange(const ByteSource& src, uint64_t pos, uint64_t end, const std::string& dir,
                  bool nested, ArchiveIndex& index, std::string& why, int depth) {
  for (;;) {
    std::string h;
    if (pos + 2 > end || !src.ReadAt(pos, 2, h))
      return Fail(why, "ARC end marker missing (truncated)");
    if (h[0] != '\x1A') return Fail(why, "ARC header damaged");
    int method = static_cast<unsigned char>(h[1]);
    if (method == 0) {
      if (nested) return Fail(why, "ARC directory not closed");
      index.end = pos + 2;
      return true;
    }
    if (method == 31) return nested || Fail(why, "ARC header damaged");
    if (index.members.size() >= kMaxEntries) return Fail(why, "too many ARC members");
    if (method > 11 && method != 30)
      return Fail(why, "ARC entry of unknown type " + std::to_string(method));
    size_t hdrLen = method == 1 ? 25 : 29;
    if (pos + hdrLen > end || !src.ReadAt(pos, hdrLen, h)) return Fail(why, "ARC header cut short");
    uint64_t packed = U32(h, 15);
    uint64_t dataAt = pos + hdrLen;
    if (dataAt + packed > end) return Fail(why, "ARC member data cut short");
    std::string name = CField(h, 2, 13);
    if (method == 30) {
      // An ARC 6 directory: a nested archive closed by entry type 31.
      if (depth > 16) return Fail(why, "ARC directories nested too deep");
      if (!ReadArcRange(src, dataAt, dataAt + packed, dir + name + "/", true, index, why,
                        depth + 1))
        return false;
    } else {
      IndexedMember m;
      m.name = dir + name;
      m.method = method;
      m.dosDate = static_cast<uint16_t>(U16(h, 19));
      m.dosTime = static_cast<uint16_t>(U16(h, 21));
      m.crcKind = CrcKind::Arc16;
      m.crc = U16(h, 23);
      m.size = method == 1 ? packed : U32(h, 25);
      index.members.push_back(std::move(m));
    }
    pos = dataAt + packed;
  }
}

// --- Zoo ---------------------------------------------------------------------

bool ReadZoo(const ByteSource& src, ArchiveIndex& index, std::string& why) {
  const uint64_t size = src.Size();
  std::string h;
  if (!src.ReadAt(0, 34, h)) return Fail(why, "Zoo header cut short");
  uint64_t pos = U32(h, 24);
  // A comment of its own reads as none when it lies outside the file.
  auto comment = [&src](uint64_t at, size_t length) {
    std::string text;
    return at != 0 && length != 0 && src.ReadAt(at, length, text) ? text : std::string();
  };
  // Data and comments may lie before or after their entries: the archive
  // ends where the last of them does.
  uint64_t end = 34;
  std::string h2;
  if (pos != 34 && src.ReadAt(0, 42, h2)) {
    index.comment = comment(U32(h2, 35), U16(h2, 39));
    if (!index.comment.empty()) end = std::max<uint64_t>(end, U32(h2, 35) + U16(h2, 39));
  }
  for (;;) {
    std::string e;
    if (!src.ReadAt(pos, 51, e) || e.compare(0, 4, "\xDC\xA7\xC4\xFD", 4) != 0)
      return Fail(why, "Zoo directory chain broken (truncated or damaged)");
    int type = static_cast<unsigned char>(e[4]);
    if (type != 1 && type != 2) return Fail(why, "Zoo entry of unknown type");
    uint64_t next = U32(e, 6);
    std::string tail;
    const uint64_t entryLen =
        type == 2 && src.ReadAt(pos, 56, tail) ? 56 + static_cast<uint64_t>(U16(tail, 51)) : 51;
    end = std::max(end, pos + entryLen);
    if (U16(e, 36) != 0) end = std::max<uint64_t>(end, U32(e, 32) + U16(e, 36));
    if (next == 0) {  // the null entry ends the directory
      index.end = std::min(end, size);
      return true;
    }
    if (index.members.size() >= kMaxEntries) return Fail(why, "too many Zoo members");
    if (next <= pos || next + 51 > size) return Fail(why, "Zoo directory chain broken");
    IndexedMember m;
    m.method = static_cast<unsigned char>(e[5]);
    uint64_t dataAt = U32(e, 10);
    m.dosDate = static_cast<uint16_t>(U16(e, 14));
    m.dosTime = static_cast<uint16_t>(U16(e, 16));
    m.crcKind = CrcKind::Arc16;
    m.crc = U16(e, 18);
    m.size = U32(e, 20);
    uint64_t packed = U32(e, 24);
    m.skipped = e[30] != 0;  // deleted: Zoo hides it, unar does not
    m.name = CField(e, 38, 13);
    m.comment = comment(U32(e, 32), U16(e, 36));
    if (type == 2) {
      std::string v;
      if (!src.ReadAt(pos, 56, v)) return Fail(why, "Zoo entry cut short");
      size_t varLen = U16(v, 51);
      // The entry CRC covers the names and sizes; 0 is written by no Zoo.
      std::string whole;
      if (!src.ReadAt(pos, 56 + varLen, whole)) return Fail(why, "Zoo entry cut short");
      whole[54] = whole[55] = '\0';
      if (UpdateCrc(CrcKind::Arc16, 0, whole.data(), whole.size()) != U16(v, 54))
        return Fail(why, "Zoo entry CRC wrong");
      if (varLen >= 2) {
        std::string var;
        if (!src.ReadAt(pos + 56, varLen, var)) return Fail(why, "Zoo entry cut short");
        size_t n = static_cast<unsigned char>(var[0]), d = static_cast<unsigned char>(var[1]);
        if (2 + n + d > var.size()) return Fail(why, "Zoo entry damaged");
        std::string longName = CField(var, 2, n), dirName = CField(var, 2 + n, d);
        if (!longName.empty()) m.name = longName;
        if (!dirName.empty()) m.name = dirName + "/" + m.name;
      }
    }
    if (dataAt + packed > size) return Fail(why, "Zoo member data cut short");
    end = std::max(end, dataAt + packed);
    index.members.push_back(std::move(m));
    pos = next;
  }
}

// --- ARJ ---------------------------------------------------------------------

constexpr size_t kArjMaxBasicHeader = 2600;

// One ARJ header at pos: "\x60\xEA", the basic header's size (0 ends the
// archive), the basic header, its CRC-32, then extended headers (size,
// data, CRC-32) up to a size of 0. next: where the member's data begins.
bool ReadArjHeader(const ByteSource& src, uint64_t pos, std::string& basic, uint64_t& next,
                   std::string& why) {
  std::string h;
  if (!src.ReadAt(pos, 4, h) || h.compare(0, 2, "\x60\xEA", 2) != 0)
    return Fail(why, "ARJ header missing (truncated or damaged)");
  const size_t size = U16(h, 2);
  basic.clear();
  next = pos + 4;
  if (size == 0) return true;
  if (size < 30 || size > kArjMaxBasicHeader) return Fail(why, "ARJ header damaged");
  std::string crc;
  if (!src.ReadAt(pos + 4, size, basic) || !src.ReadAt(pos + 4 + size, 4, crc))
    return Fail(why, "ARJ header cut short");
  if (FinalCrc(CrcKind::Crc32, UpdateCrc(CrcKind::Crc32, InitialCrc(CrcKind::Crc32), basic.data(),
                                         basic.size())) != U32(crc, 0))
    return Fail(why, "ARJ header CRC wrong");
  next = pos + 4 + size + 4;
  for (;;) {
    std::string ext;
    if (!src.ReadAt(next, 2, ext)) return Fail(why, "ARJ extended header cut short");
    const uint32_t extSize = U16(ext, 0);
    next += 2;
    if (extSize == 0) return true;
    next += extSize + 4;
    if (next > src.Size()) return Fail(why, "ARJ extended header cut short");
  }
}

bool ReadArj(const ByteSource& src, uint64_t start, ArchiveIndex& index, std::string& why) {
  // ARJ's flags, in the main header and in each member's.
  constexpr unsigned kGarbled = 0x01, kVolume = 0x04, kExtFile = 0x08;
  std::string basic;
  uint64_t pos = 0;
  index.start = start;
  if (!ReadArjHeader(src, start, basic, pos, why)) return false;
  if (basic.empty() || basic[6] != 2) return Fail(why, "ARJ main header missing");
  const unsigned archiveFlags = static_cast<unsigned char>(basic[4]);
  if (archiveFlags & kVolume) return Fail(why, "a multi-volume ARJ archive");
  if (archiveFlags & kGarbled) return Fail(why, "an encrypted ARJ archive");
  for (;;) {
    const uint64_t headerAt = pos;
    if (!ReadArjHeader(src, headerAt, basic, pos, why)) return false;
    if (basic.empty()) {
      index.end = pos;
      return true;
    }
    if (index.members.size() >= kMaxEntries) return Fail(why, "too many ARJ members");
    const size_t firstSize = static_cast<unsigned char>(basic[0]);
    if (firstSize < 30 || firstSize >= basic.size()) return Fail(why, "ARJ header damaged");
    const unsigned flags = static_cast<unsigned char>(basic[4]);
    const int type = static_cast<unsigned char>(basic[6]);
    IndexedMember m;
    m.method = static_cast<unsigned char>(basic[5]);
    if (basic[3] == 2) {  // made on UNIX: the time is a Unix time
      m.haveUnixTime = true;
      m.unixTime = static_cast<int64_t>(U32(basic, 8));
    } else {
      m.dosTime = static_cast<uint16_t>(U16(basic, 8));
      m.dosDate = static_cast<uint16_t>(U16(basic, 10));
    }
    const uint64_t packed = U32(basic, 12);
    m.size = U32(basic, 16);
    m.crcKind = CrcKind::Crc32;
    m.crc = U32(basic, 20);
    m.name = CField(basic, firstSize, basic.size() - firstSize);
    // A DOS format: a backslash in a name separates directories.
    std::replace(m.name.begin(), m.name.end(), '\\', '/');
    if (flags & kGarbled) return Fail(why, "an encrypted ARJ member: " + m.name);
    if (flags & (kVolume | kExtFile)) return Fail(why, "a multi-volume ARJ archive");
    if (type == 3) {
      m.isDirectory = true;
      m.crcKind = CrcKind::None;
    } else if (type == 4) {
      m.skipped = true;  // a volume label: no file
    } else if (type != 0 && type != 1) {
      return Fail(why, "ARJ entry of unknown type " + std::to_string(type));
    }
    if (pos + packed > src.Size()) return Fail(why, "ARJ member data cut short");
    index.members.push_back(std::move(m));
    pos += packed;
  }
}

// --- RAR (1.5 to 4.x) -----------------------------------------------------------

// A block's CRC is the low half of the CRC-32 of its header after the CRC.
bool RarBlockCrcHolds(const std::string& h) {
  const uint32_t crc =
      FinalCrc(CrcKind::Crc32,
               UpdateCrc(CrcKind::Crc32, InitialCrc(CrcKind::Crc32), h.data() + 2, h.size() - 2));
  return (crc & 0xFFFF) == U16(h, 0);
}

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
    const uint32_t flags = U16(h, 3);
    const size_t headerSize = U16(h, 5);
    const bool blockType = type >= 0x72 && type <= kEnd;
    if (headerSize < 7 || !src.ReadAt(pos, headerSize, h) || !RarBlockCrcHolds(h)) {
      // A damaged block is damage; bytes that are no block end the archive.
      if (blockType || !sawMain) return Fail(why, "RAR block damaged");
      index.end = pos;
      return true;
    }
    uint64_t data = (flags & 0x8000) && headerSize >= 11 ? U32(h, 7) : 0;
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
      data = U32(h, 7);
      m.size = U32(h, 11);
      const int hostOs = static_cast<unsigned char>(h[15]);
      m.crcKind = CrcKind::Crc32;
      m.crc = U32(h, 16);
      m.dosTime = static_cast<uint16_t>(U16(h, 20));
      m.dosDate = static_cast<uint16_t>(U16(h, 22));
      m.method = static_cast<unsigned char>(h[25]);
      const size_t nameSize = U16(h, 26);
      const uint32_t attributes = U32(h, 28);
      size_t at = 32;
      if (flags & 0x0100) {
        if (headerSize < 40) return Fail(why, "RAR file header damaged");
        if (U32(h, 32) != 0 || U32(h, 36) != 0)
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

// --- LBR ---------------------------------------------------------------------

std::string LbrField(const std::string& e, size_t at, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(e[at + i] & 0x7F);  // CP/M attribute bits
  size_t last = s.find_last_not_of(' ');
  return last == std::string::npos ? "" : s.substr(0, last + 1);
}

bool ReadLbr(const ByteSource& src, ArchiveIndex& index, std::string& why) {
  std::string first;
  if (!src.ReadAt(0, 32, first)) return Fail(why, "LBR directory cut short");
  uint64_t sectors = U16(first, 14);
  std::string dir;
  if (sectors == 0 || !src.ReadAt(0, static_cast<size_t>(sectors * 128), dir))
    return Fail(why, "LBR directory cut short");
  if (uint32_t stored = U16(dir, 16); stored != 0) {
    std::string zeroed = dir;
    zeroed[16] = zeroed[17] = '\0';
    uint32_t crc = FinalCrc(
        CrcKind::Xmodem16,
        UpdateCrc(CrcKind::Xmodem16, InitialCrc(CrcKind::Xmodem16), zeroed.data(), zeroed.size()));
    if (crc != stored) return Fail(why, "LBR directory CRC wrong");
  }
  index.end = sectors * 128;
  for (size_t at = 32; at + 32 <= dir.size(); at += 32) {
    if (dir[at] != '\0') continue;  // deleted or unused: no reader takes it
    IndexedMember m;
    std::string ext = LbrField(dir, at + 9, 3);
    m.name = LbrField(dir, at + 1, 8) + (ext.empty() ? "" : "." + ext);
    uint64_t first = U16(dir, at + 12), length = U16(dir, at + 14);
    uint32_t pad = static_cast<unsigned char>(dir[at + 26]);
    if (pad > 127 || (length == 0 && pad != 0)) return Fail(why, "LBR entry damaged");
    m.size = length * 128 - pad;
    if (first < sectors && length != 0) return Fail(why, "LBR entry overlaps the directory");
    if (first * 128 + m.size > src.Size()) return Fail(why, "LBR member data cut short");
    index.end = std::max(index.end, (first + length) * 128);
    m.crcKind = CrcKind::Xmodem16;
    m.crc = U16(dir, at + 16);
    uint32_t day = U16(dir, at + 20) ? U16(dir, at + 20) : U16(dir, at + 18);
    uint32_t time = U16(dir, at + 20) ? U16(dir, at + 24) : U16(dir, at + 22);
    if (day != 0) {
      // CP/M day 1 is 1 January 1978 (UTC, as CP/M had no zones).
      m.haveUnixTime = true;
      m.unixTime = 252460800 + static_cast<int64_t>(day - 1) * 86400 + (time >> 11) * 3600 +
                   ((time >> 5) & 63) * 60 + (time & 31) * 2;
    }
    index.members.push_back(std::move(m));
  }
  return true;
}

bool LzhHeaderAt(const std::string& b, size_t p) {
  if (p + 22 > b.size() || !LzhMethod(b.substr(p + 2, 5))) return false;
  int level = static_cast<unsigned char>(b[p + 20]);
  if (level == 2) return true;
  if (level == 3) return U16(b, p) == 4;
  if (level > 1) return false;
  size_t hdrLen = static_cast<unsigned char>(b[p]) + 2u;
  if (p + hdrLen > b.size() || hdrLen < 24) return false;
  unsigned sum = 0;
  for (size_t i = p + 2; i < p + hdrLen; ++i) sum += static_cast<unsigned char>(b[i]);
  return (sum & 0xFF) == static_cast<unsigned char>(b[p + 1]);
}

// Could a member of this format start at p? Wide enough to catch a second
// archive or a chain the end marker cut short; what it misses is no member
// any reader would take.
// left: the file's bytes from p on.
bool MemberHeaderAt(ArchiveFormat format, const std::string& b, size_t p, uint64_t left) {
  auto sig = [&](const char* s, size_t n) { return b.compare(p, n, s, n) == 0; };
  switch (format) {
    case ArchiveFormat::Zip:
      return sig("PK\x03\x04", 4) || sig("PK\x01\x02", 4) || sig("PK\x05\x06", 4);
    case ArchiveFormat::Lzh:
      return p + 2 < b.size() && b[p + 2] == '-' && LzhHeaderAt(b, p);
    case ArchiveFormat::Arc: {
      // Leftover data must not pass for a header: a name of printable
      // characters, NUL-terminated in its field, a real date, and data that
      // fits in the file.
      if (p + 29 > b.size() || b[p] != '\x1A') return false;
      const int method = static_cast<unsigned char>(b[p + 1]);
      if ((method < 1 || method > 11) && method != 30) return false;
      const std::string name = CField(b, p + 2, 13);
      if (name.empty() || name.size() == 13) return false;
      const uint32_t date = U16(b, p + 19);
      const uint32_t month = (date >> 5) & 15, day = date & 31;
      if (month < 1 || month > 12 || day < 1 || U32(b, p + 15) > left - 29) return false;
      return std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 127; });
    }
    case ArchiveFormat::Zoo:
      return sig("\xDC\xA7\xC4\xFD", 4);
    case ArchiveFormat::Arj: {
      if (!sig("\x60\xEA", 2) || p + 4 > b.size()) return false;
      const size_t size = U16(b, p + 2);
      if (size < 30 || size > kArjMaxBasicHeader || p + 8 + size > b.size()) return false;
      return FinalCrc(CrcKind::Crc32, UpdateCrc(CrcKind::Crc32, InitialCrc(CrcKind::Crc32),
                                                b.data() + p + 4, size)) == U32(b, p + 4 + size);
    }
    case ArchiveFormat::Rar: {
      if (sig("Rar!\x1A\x07", 6)) return true;
      if (p + 7 > b.size() || b[p + 2] != '\x74') return false;
      const size_t size = U16(b, p + 5);
      return size >= 32 && p + size <= b.size() && RarBlockCrcHolds(b.substr(p, size));
    }
    case ArchiveFormat::Lbr:  // its directory lies at the front
    case ArchiveFormat::None:
      break;
  }
  return false;
}

// What follows the end: padding, notices and the leftovers some packers
// leave (arc 5.21 does not cut its file after a member it stored) are
// dropped; another member's header is damage.
bool CheckTail(const ByteSource& src, ArchiveIndex& index, std::string& why) {
  index.trailing = 0;
  const uint64_t size = src.Size();
  if (index.end >= size) return true;
  // LZH's end marker is one 0, with which a damaged header may begin too.
  const uint64_t from = index.format == ArchiveFormat::Lzh ? index.end - 1 : index.end;
  for (uint64_t at = from; at < size; at += kTailChunk) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size - at, kTailChunk + kHeaderReach));
    std::string bytes;
    if (!src.ReadAt(at, n, bytes)) return Fail(why, "archive unreadable");
    for (size_t p = 0; p < std::min(n, kTailChunk); ++p) {
      if (MemberHeaderAt(index.format, bytes, p, size - at - p)) {
        return Fail(why, std::string("a member's header after the end of the ") +
                             FormatName(index.format) + " archive (damaged)");
      }
    }
  }
  index.trailing = size - index.end;
  return true;
}

}  // namespace

const char* FormatName(ArchiveFormat format) {
  switch (format) {
    case ArchiveFormat::Arc:
      return "ARC";
    case ArchiveFormat::Zip:
      return "ZIP";
    case ArchiveFormat::Zoo:
      return "Zoo";
    case ArchiveFormat::Lzh:
      return "LZH";
    case ArchiveFormat::Lbr:
      return "LBR";
    case ArchiveFormat::Arj:
      return "ARJ";
    case ArchiveFormat::Rar:
      return "RAR";
    case ArchiveFormat::None:
      break;
  }
  return "no archive";
}

bool StringSource::ReadAt(uint64_t offset, size_t n, std::string& out) const {
  if (offset > data_.size() || n > data_.size() - offset) return false;
  out.assign(data_, static_cast<size_t>(offset), n);
  return true;
}

uint32_t InitialCrc(CrcKind kind) { return kind == CrcKind::Crc32 ? 0xFFFFFFFFu : 0; }

uint32_t FinalCrc(CrcKind kind, uint32_t crc) { return kind == CrcKind::Crc32 ? ~crc : crc; }

uint32_t UpdateCrc(CrcKind kind, uint32_t crc, const char* data, size_t n) {
  static const std::array<uint16_t, 256> arc = MakeArcTable();
  static const std::array<uint32_t, 256> crc32 = MakeCrc32Table();
  static const std::array<uint16_t, 256> xmodem = MakeXmodemTable();
  switch (kind) {
    case CrcKind::Arc16:
      for (size_t i = 0; i < n; ++i)
        crc = (crc >> 8) ^ arc[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF];
      return crc;
    case CrcKind::Crc32:
      for (size_t i = 0; i < n; ++i)
        crc = (crc >> 8) ^ crc32[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF];
      return crc;
    case CrcKind::Xmodem16:
      for (size_t i = 0; i < n; ++i)
        crc = ((crc << 8) ^ xmodem[((crc >> 8) ^ static_cast<unsigned char>(data[i])) & 0xFF]) &
              0xFFFF;
      return crc;
    case CrcKind::None:
      break;
  }
  return crc;
}

bool ZipEndRecordPresent(const ByteSource& source) {
  uint64_t at = 0;
  std::string record;
  return FindZipEnd(source, at, record);
}

ArchiveFormat SniffFormat(const ByteSource& src, bool behindStub, uint64_t& start) {
  start = 0;
  std::string h;
  if (!src.ReadAt(0, static_cast<size_t>(std::min<uint64_t>(src.Size(), 128)), h) || h.size() < 2)
    return ArchiveFormat::None;
  if (behindStub) {
    // A self-extractor (.COM or .EXE): LZH data behind the code (the first
    // place where a whole header chain holds), an ARJ or RAR archive behind
    // it (ARJ's main header with its CRC, RAR's marker), or a ZIP whose
    // directory is found from the end.
    std::string head;
    src.ReadAt(0, static_cast<size_t>(std::min<uint64_t>(src.Size(), 1u << 17)), head);
    for (size_t p = 0; p + 22 <= head.size(); ++p) {
      if (head[p + 2] != '-' || !LzhHeaderAt(head, p)) continue;
      ArchiveIndex probe;
      std::string why;
      if (ReadLzh(src, p, probe, why)) {
        start = p;
        return ArchiveFormat::Lzh;
      }
    }
    // The code may hold the marker it looks for: the first place whose
    // whole archive reads counts.
    for (size_t p = 0; p + 11 <= head.size(); ++p) {
      ArchiveIndex probe;
      std::string why;
      if (head.compare(p, 7, "Rar!\x1A\x07\x00", 7) == 0 && ReadRar(src, p, probe, why)) {
        start = p;
        return ArchiveFormat::Rar;
      }
      if (head[p] == '\x60' && head[p + 1] == '\xEA' && head[p + 10] == 2 &&
          MemberHeaderAt(ArchiveFormat::Arj, head, p, src.Size() - p) &&
          ReadArj(src, p, probe, why)) {
        start = p;
        return ArchiveFormat::Arj;
      }
    }
    return ZipEndRecordPresent(src) ? ArchiveFormat::Zip : ArchiveFormat::None;
  }
  if (h.size() >= 4 &&
      (h.compare(0, 4, "PK\x03\x04", 4) == 0 || h.compare(0, 4, "PK\x05\x06", 4) == 0))
    return ArchiveFormat::Zip;
  if (h.size() >= 24 && h.compare(20, 4, "\xDC\xA7\xC4\xFD", 4) == 0) return ArchiveFormat::Zoo;
  if (h.size() >= 11 && h.compare(0, 2, "\x60\xEA", 2) == 0 && h[10] == 2)
    return ArchiveFormat::Arj;
  if (h.size() >= 7 && h.compare(0, 6, "Rar!\x1A\x07", 6) == 0) return ArchiveFormat::Rar;
  if (h.size() >= 22 && LzhMethod(h.substr(2, 5))) return ArchiveFormat::Lzh;
  if (h[0] == '\x1A') {
    int method = static_cast<unsigned char>(h[1]);
    if ((method >= 1 && method <= 11) || method == 30) return ArchiveFormat::Arc;
  }
  if (h.size() >= 32 && h[0] == '\0' && h.compare(1, 11, std::string(11, ' ')) == 0 &&
      U16(h, 12) == 0 && U16(h, 14) != 0 && h.compare(26, 6, std::string(6, '\0')) == 0)
    return ArchiveFormat::Lbr;
  return ArchiveFormat::None;
}

bool ReadArchiveIndex(const ByteSource& source, ArchiveFormat format, uint64_t start,
                      ArchiveIndex& index, std::string& why) {
  index = ArchiveIndex();
  index.format = format;
  bool read = false;
  switch (format) {
    case ArchiveFormat::Zip:
      read = ReadZip(source, index, why);
      break;
    case ArchiveFormat::Lzh:
      read = ReadLzh(source, start, index, why);
      break;
    case ArchiveFormat::Arc:
      read = ReadArcRange(source, 0, source.Size(), "", false, index, why, 0);
      break;
    case ArchiveFormat::Zoo:
      read = ReadZoo(source, index, why);
      break;
    case ArchiveFormat::Lbr:
      read = ReadLbr(source, index, why);
      break;
    case ArchiveFormat::Arj:
      read = ReadArj(source, start, index, why);
      break;
    case ArchiveFormat::Rar:
      read = ReadRar(source, start, index, why);
      break;
    case ArchiveFormat::None:
      return Fail(why, "not an archive");
  }
  return read && CheckTail(source, index, why);
}

}  // namespace kolbex::dosbin
