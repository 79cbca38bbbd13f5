// The Zoo directory chain.
#include <algorithm>
#include <string>

#include "formats/bytes.h"
#include "formats/readers.h"

namespace kolbex::bundle::readers {

// Follows the chain from the offset at byte 24 of the header and adds a member for each entry
// until one whose next offset is 0. Members added before a failure stay in index.
bool ReadZoo(const ByteSource& src, uint64_t, ArchiveIndex& index, std::string& why) {
  const uint64_t size = src.Size();
  std::string h;
  if (!src.ReadAt(0, 34, h)) return Fail(why, "Zoo header cut short");
  uint64_t pos = Le32(h, 24);
  // A comment of its own reads as none when it lies outside the file.
  auto comment = [&src](uint64_t at, size_t length) {
    std::string text;
    return at != 0 && length != 0 && src.ReadAt(at, length, text) ? text : std::string();
  };
  // Data and comments may lie before or after their entries: the archive
  // ends where the last of them does.
  uint64_t end = 34;
  std::string h2;
  // A first entry at 34 leaves no room for the longer header, whose comment offset and length lie
  // at 35 and 39.
  if (pos != 34 && src.ReadAt(0, 42, h2)) {
    index.comment = comment(Le32(h2, 35), Le16(h2, 39));
    if (!index.comment.empty()) end = std::max<uint64_t>(end, Le32(h2, 35) + Le16(h2, 39));
  }
  for (;;) {
    std::string e;
    if (!src.ReadAt(pos, 51, e) || e.compare(0, 4, "\xDC\xA7\xC4\xFD", 4) != 0)
      return Fail(why, "Zoo directory chain broken (truncated or damaged)");
    int type = static_cast<unsigned char>(e[4]);
    if (type != 1 && type != 2) return Fail(why, "Zoo entry of unknown type");
    uint64_t next = Le32(e, 6);
    std::string tail;
    // Type 2 adds a variable part whose length is at byte 51: a length of 10 makes the entry 66
    // bytes.
    const uint64_t entryLen =
        type == 2 && src.ReadAt(pos, 56, tail) ? 56 + static_cast<uint64_t>(Le16(tail, 51)) : 51;
    end = std::max(end, pos + entryLen);
    if (Le16(e, 36) != 0) end = std::max<uint64_t>(end, Le32(e, 32) + Le16(e, 36));
    if (next == 0) {  // the null entry ends the directory
      // A comment's stated range may run past the file, so the end is capped at its size.
      index.end = std::min(end, size);
      return true;
    }
    if (index.members.size() >= kMaxEntries) return Fail(why, "too many Zoo members");
    // Each link must lead forward, which keeps a damaged chain from looping, and leave room for
    // the 51 bytes read next.
    if (next <= pos || next + 51 > size) return Fail(why, "Zoo directory chain broken");
    IndexedMember m;
    m.method = static_cast<unsigned char>(e[5]);
    uint64_t dataAt = Le32(e, 10);
    m.dosDate = static_cast<uint16_t>(Le16(e, 14));
    m.dosTime = static_cast<uint16_t>(Le16(e, 16));
    m.crcKind = CrcKind::Arc16;
    m.crc = Le16(e, 18);
    m.size = Le32(e, 20);
    uint64_t packed = Le32(e, 24);
    m.skipped = e[30] != 0;  // deleted: Zoo hides it, unar does not
    m.name = CField(e, 38, 13);
    m.comment = comment(Le32(e, 32), Le16(e, 36));
    if (type == 2) {
      std::string v;
      if (!src.ReadAt(pos, 56, v)) return Fail(why, "Zoo entry cut short");
      size_t varLen = Le16(v, 51);
      // The entry CRC covers the names and sizes; 0 is written by no Zoo.
      std::string whole;
      if (!src.ReadAt(pos, 56 + varLen, whole)) return Fail(why, "Zoo entry cut short");
      // The CRC was taken with its own two bytes at zero, so they are cleared before computing it.
      whole[54] = whole[55] = '\0';
      if (Crc16Arc(whole) != Le16(v, 54)) return Fail(why, "Zoo entry CRC wrong");
      if (varLen >= 2) {
        std::string var;
        if (!src.ReadAt(pos + 56, varLen, var)) return Fail(why, "Zoo entry cut short");
        size_t n = static_cast<unsigned char>(var[0]), d = static_cast<unsigned char>(var[1]);
        // Both lengths come from the file; with their two length bytes they must fit the variable
        // part.
        if (2 + n + d > var.size()) return Fail(why, "Zoo entry damaged");
        std::string longName = CField(var, 2, n), dirName = CField(var, 2 + n, d);
        // The long name replaces the short one first, so the directory is put before whichever
        // name holds: "docs" and "readme.txt" give "docs/readme.txt".
        if (!longName.empty()) m.name = longName;
        if (!dirName.empty()) m.name = dirName + "/" + m.name;
      }
    }
    // Both values are 32-bit fields held in 64 bits, so the sum cannot wrap.
    if (dataAt + packed > size) return Fail(why, "Zoo member data cut short");
    end = std::max(end, dataAt + packed);
    index.members.push_back(std::move(m));
    pos = next;
  }
}

// p must not exceed b.size(), or compare throws; fewer than four bytes left simply do not match.
bool ZooHeaderAt(const std::string& b, size_t p, uint64_t) {
  return b.compare(p, 4, "\xDC\xA7\xC4\xFD", 4) == 0;
}

// The tag follows 20 bytes of text; the size test comes first so compare has all four bytes.
bool ZooMagic(const std::string& h) {
  return h.size() >= 24 && h.compare(20, 4, "\xDC\xA7\xC4\xFD", 4) == 0;
}

}  // namespace kolbex::bundle::readers
