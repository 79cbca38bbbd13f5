// The ARJ header chain (beyond the DOS design: uploads of the time).
#include <algorithm>
#include <string>

#include "formats/bytes.h"
#include "formats/readers.h"

namespace kolbex::bundle::readers {

namespace {

constexpr size_t kArjMaxBasicHeader = 2600;

// One ARJ header at pos: "\x60\xEA", the basic header's size (0 ends the
// archive), the basic header, its CRC-32, then extended headers (size,
// data, CRC-32) up to a size of 0. next: where the member's data begins.
bool ReadArjHeader(const ByteSource& src, uint64_t pos, std::string& basic, uint64_t& next,
                   std::string& why) {
  std::string h;
  if (!src.ReadAt(pos, 4, h) || h.compare(0, 2, "\x60\xEA", 2) != 0)
    return Fail(why, "ARJ header missing (truncated or damaged)");
  const size_t size = Le16(h, 2);
  basic.clear();
  next = pos + 4;
  if (size == 0) return true;
  if (size < 30 || size > kArjMaxBasicHeader) return Fail(why, "ARJ header damaged");
  std::string crc;
  if (!src.ReadAt(pos + 4, size, basic) || !src.ReadAt(pos + 4 + size, 4, crc))
    return Fail(why, "ARJ header cut short");
  if (Crc32(basic) != Le32(crc, 0)) return Fail(why, "ARJ header CRC wrong");
  next = pos + 4 + size + 4;
  for (;;) {
    std::string ext;
    if (!src.ReadAt(next, 2, ext)) return Fail(why, "ARJ extended header cut short");
    const uint32_t extSize = Le16(ext, 0);
    next += 2;
    if (extSize == 0) return true;
    next += extSize + 4;
    if (next > src.Size()) return Fail(why, "ARJ extended header cut short");
  }
}

}  // namespace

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
      m.unixTime = static_cast<int64_t>(Le32(basic, 8));
    } else {
      m.dosTime = static_cast<uint16_t>(Le16(basic, 8));
      m.dosDate = static_cast<uint16_t>(Le16(basic, 10));
    }
    const uint64_t packed = Le32(basic, 12);
    m.size = Le32(basic, 16);
    m.crcKind = CrcKind::Crc32;
    m.crc = Le32(basic, 20);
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

bool ArjHeaderAt(const std::string& b, size_t p, uint64_t) {
  auto sig = [&](const char* s, size_t n) { return b.compare(p, n, s, n) == 0; };
  if (!sig("\x60\xEA", 2) || p + 4 > b.size()) return false;
  const size_t size = Le16(b, p + 2);
  if (size < 30 || size > kArjMaxBasicHeader || p + 8 + size > b.size()) return false;
  return Crc32(std::string_view(b).substr(p + 4, size)) == Le32(b, p + 4 + size);
}

bool ArjMagic(const std::string& h) {
  return h.size() >= 11 && h.compare(0, 2, "\x60\xEA", 2) == 0 && h[10] == 2;
}

}  // namespace kolbex::bundle::readers
