// The ARC and PAK header chain, with ARC 6 directories.
#include <algorithm>
#include <string>

#include "formats/bytes.h"
#include "formats/readers.h"

namespace kolbex::bundle::readers {

namespace {

// Each turn reads one header at pos and steps over its packed data; a directory's data is walked
// by the same function with its own end. Members found before a failure stay in the index.
bool ReadArcRange(const ByteSource& src, uint64_t pos, uint64_t end, const std::string& dir,
                  bool nested, ArchiveIndex& index, std::string& why, int depth) {
  for (;;) {
    std::string h;
    if (pos + 2 > end || !src.ReadAt(pos, 2, h))
      return Fail(why, "ARC end marker missing (truncated)");
    if (h[0] != '\x1A') return Fail(why, "ARC header damaged");
    int method = static_cast<unsigned char>(h[1]);
    // Type 0 closes the outer chain only, and index.end lands just behind the two marker bytes,
    // where the check of the tail begins.
    if (method == 0) {
      if (nested) return Fail(why, "ARC directory not closed");
      index.end = pos + 2;
      return true;
    }
    // Whatever follows the 31 inside the directory is passed over, as the caller goes on from the
    // directory's packed length.
    if (method == 31) return nested || Fail(why, "ARC header damaged");
    // The index is shared by all levels, so the limit holds for the whole archive.
    if (index.members.size() >= kMaxEntries) return Fail(why, "too many ARC members");
    if (method > 11 && method != 30)
      return Fail(why, "ARC entry of unknown type " + std::to_string(method));
    // A type 1 header stops before the four-byte size at offset 25, so its packed length serves as
    // the size. With 100 packed bytes at pos 0, the next header is at 125.
    size_t hdrLen = method == 1 ? 25 : 29;
    if (pos + hdrLen > end || !src.ReadAt(pos, hdrLen, h)) return Fail(why, "ARC header cut short");
    uint64_t packed = Le32(h, 15);
    uint64_t dataAt = pos + hdrLen;
    if (dataAt + packed > end) return Fail(why, "ARC member data cut short");
    std::string name = CField(h, 2, 13);
    // Depth is 0 in the outer chain, so 17 directories may lie inside each other and the 18th is
    // refused.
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
      m.dosDate = static_cast<uint16_t>(Le16(h, 19));
      m.dosTime = static_cast<uint16_t>(Le16(h, 21));
      m.crcKind = CrcKind::Arc16;
      m.crc = Le16(h, 23);
      m.size = method == 1 ? packed : Le32(h, 25);
      index.members.push_back(std::move(m));
    }
    pos = dataAt + packed;
  }
}

}  // namespace

bool ReadArc(const ByteSource& src, uint64_t, ArchiveIndex& index, std::string& why) {
  return ReadArcRange(src, 0, src.Size(), "", false, index, why, 0);
}

bool ArcHeaderAt(const std::string& b, size_t p, uint64_t left) {
  // Leftover data must not pass for a header: a name of printable
  // characters, NUL-terminated in its field, a real date, and data that
  // fits in the file.
  if (p + 29 > b.size() || b[p] != '\x1A') return false;
  const int method = static_cast<unsigned char>(b[p + 1]);
  if ((method < 1 || method > 11) && method != 30) return false;
  const std::string name = CField(b, p + 2, 13);
  if (name.empty() || name.size() == 13) return false;
  const uint32_t date = Le16(b, p + 19);
  // 0x2821 gives month 1 and day 1.
  const uint32_t month = (date >> 5) & 15, day = date & 31;
  if (month < 1 || month > 12 || day < 1 || Le32(b, p + 15) > left - 29) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 127; });
}

// Types 0 and 31 only close a chain, so neither can begin an archive.
bool ArcMagic(const std::string& h) {
  if (h.size() < 2 || h[0] != '\x1A') return false;
  const int method = static_cast<unsigned char>(h[1]);
  return (method >= 1 && method <= 11) || method == 30;
}

}  // namespace kolbex::bundle::readers
