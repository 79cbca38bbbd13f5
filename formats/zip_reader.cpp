// The ZIP central directory, checked against every local header.
#include <algorithm>
#include <string>

#include "formats/bytes.h"
#include "formats/readers.h"

namespace kolbex::bundle::readers {

// A ZIP central directory larger than this is refused before it is read.
constexpr uint64_t kMaxCentralDirectory = 16u << 20;

bool FindZipEnd(const ByteSource& src, uint64_t& at, std::string& record) {
  uint64_t size = src.Size();
  if (size < 22) return false;
  uint64_t from = size > 65557 ? size - 65557 : 0;
  std::string tail;
  if (!src.ReadAt(from, static_cast<size_t>(size - from), tail)) return false;
  for (size_t i = tail.size() - 22 + 1; i-- > 0;) {
    if (tail.compare(i, 4, "PK\x05\x06", 4) != 0) continue;
    // The comment must fit in what is left; the last such record counts.
    if (i + 22 + Le16(tail, i + 20) > tail.size()) continue;
    at = from + i;
    record = tail.substr(i, 22);
    return true;
  }
  return false;
}

bool ReadZip(const ByteSource& src, uint64_t, ArchiveIndex& index, std::string& why) {
  uint64_t endAt = 0;
  std::string end;
  if (!FindZipEnd(src, endAt, end)) return Fail(why, "no ZIP central directory (truncated)");
  uint32_t disk = Le16(end, 4), cdDisk = Le16(end, 6);
  uint32_t here = Le16(end, 8), total = Le16(end, 10);
  uint64_t cdSize = Le32(end, 12), cdOffset = Le32(end, 16);
  if (total == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF)
    return Fail(why, "ZIP64 archives are not read");
  if (disk != 0 || cdDisk != 0 || here != total) return Fail(why, "a multi-disk ZIP archive");
  // A streamed zip puts a ZIP64 end record and its locator between the
  // directory and the end record, even for small archives.
  uint64_t cdEnd = endAt;
  std::string locator;
  if (endAt >= 20 && src.ReadAt(endAt - 20, 20, locator) &&
      locator.compare(0, 4, "PK\x06\x07", 4) == 0) {
    uint64_t z64 = Le32(locator, 8) | static_cast<uint64_t>(Le32(locator, 12)) << 32;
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
    uint32_t madeBy = Le16(cd, p + 4) >> 8;
    uint32_t flags = Le16(cd, p + 8);
    IndexedMember m;
    m.method = static_cast<int>(Le16(cd, p + 10));
    m.dosTime = static_cast<uint16_t>(Le16(cd, p + 12));
    m.dosDate = static_cast<uint16_t>(Le16(cd, p + 14));
    m.crcKind = CrcKind::Crc32;
    m.crc = Le32(cd, p + 16);
    uint64_t csize = Le32(cd, p + 20);
    m.size = Le32(cd, p + 24);
    size_t nameLen = Le16(cd, p + 28), extraLen = Le16(cd, p + 30), commentLen = Le16(cd, p + 32);
    uint32_t external = Le32(cd, p + 38);
    uint64_t local = Le32(cd, p + 42);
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
      uint32_t id = Le16(extra, e), len = Le16(extra, e + 2);
      if (e + 4 + len > extra.size()) break;
      if (id == 0x5455 && len >= 5 && (static_cast<unsigned char>(extra[e + 4]) & 1)) {
        m.haveUnixTime = true;
        m.unixTime = static_cast<int32_t>(Le32(extra, e + 5));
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
    if (Le16(lh, 26) != nameLen || lh.compare(30, nameLen, asStored) != 0)
      return Fail(why, "ZIP local header does not match the directory");
    uint64_t dataEnd = prefix + local + 30 + Le16(lh, 26) + Le16(lh, 28) + csize;
    if (dataEnd > cdStart) return Fail(why, "ZIP member data out of bounds");
    index.members.push_back(std::move(m));
  }
  if (p != cd.size()) return Fail(why, "ZIP central directory damaged");
  index.end = endAt + 22 + Le16(end, 20);  // the end record and its comment
  index.comment = [&] {
    std::string comment;
    const size_t length = Le16(end, 20);
    return length > 0 && src.ReadAt(endAt + 22, length, comment) ? comment : std::string();
  }();
  return true;
}

bool ZipHeaderAt(const std::string& b, size_t p, uint64_t) {
  auto sig = [&](const char* s, size_t n) { return b.compare(p, n, s, n) == 0; };
  return sig("PK\x03\x04", 4) || sig("PK\x01\x02", 4) || sig("PK\x05\x06", 4);
}

bool ZipMagic(const std::string& h) {
  return h.size() >= 4 &&
         (h.compare(0, 4, "PK\x03\x04", 4) == 0 || h.compare(0, 4, "PK\x05\x06", 4) == 0);
}

}  // namespace kolbex::bundle::readers
