// The LBR directory (CP/M libraries).
#include <algorithm>
#include <string>

#include "formats/bytes.h"
#include "formats/readers.h"

namespace kolbex::bundle::readers {

namespace {

// Cuts the blank padding from the end only; an all-blank field gives "".
std::string LbrField(const std::string& e, size_t at, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(e[at + i] & 0x7F);  // CP/M attribute bits
  size_t last = s.find_last_not_of(' ');
  return last == std::string::npos ? "" : s.substr(0, last + 1);
}

}  // namespace

// Entry 0 describes the directory and gives its length in 128-byte sectors; the entries after it
// become members. Offsets count from byte 0 of the source.
bool ReadLbr(const ByteSource& src, uint64_t, ArchiveIndex& index, std::string& why) {
  std::string first;
  if (!src.ReadAt(0, 32, first)) return Fail(why, "LBR directory cut short");
  uint64_t sectors = Le16(first, 14);
  std::string dir;
  if (sectors == 0 || !src.ReadAt(0, static_cast<size_t>(sectors * 128), dir))
    return Fail(why, "LBR directory cut short");
  // The CRC covers the directory with its own field zeroed; a stored 0 means there is none to
  // check.
  if (uint32_t stored = Le16(dir, 16); stored != 0) {
    std::string zeroed = dir;
    zeroed[16] = zeroed[17] = '\0';
    if (Crc16Xmodem(zeroed) != stored) return Fail(why, "LBR directory CRC wrong");
  }
  index.end = sectors * 128;
  for (size_t at = 32; at + 32 <= dir.size(); at += 32) {
    if (dir[at] != '\0') continue;  // deleted or unused: no reader takes it
    IndexedMember m;
    std::string ext = LbrField(dir, at + 9, 3);
    m.name = LbrField(dir, at + 1, 8) + (ext.empty() ? "" : "." + ext);
    uint64_t first = Le16(dir, at + 12), length = Le16(dir, at + 14);
    uint32_t pad = static_cast<unsigned char>(dir[at + 26]);
    if (pad > 127 || (length == 0 && pad != 0)) return Fail(why, "LBR entry damaged");
    // The pad count is the unused tail of the last sector: length 2 with pad 28 gives 228 bytes.
    m.size = length * 128 - pad;
    if (first < sectors && length != 0) return Fail(why, "LBR entry overlaps the directory");
    if (first * 128 + m.size > src.Size()) return Fail(why, "LBR member data cut short");
    // Entries need not follow the order of their data, so the furthest end counts.
    index.end = std::max(index.end, (first + length) * 128);
    m.crcKind = CrcKind::Xmodem16;
    m.crc = Le16(dir, at + 16);
    // The second date and its time win when that date is set, else the first pair; date and time
    // are never mixed between pairs.
    uint32_t day = Le16(dir, at + 20) ? Le16(dir, at + 20) : Le16(dir, at + 18);
    uint32_t time = Le16(dir, at + 20) ? Le16(dir, at + 24) : Le16(dir, at + 22);
    if (day != 0) {
      // CP/M day 1 is 1 January 1978 (UTC, as CP/M had no zones).
      m.haveUnixTime = true;
      // Day 2 with time 0821h is 1 hour, 1 minute and 1 two-second unit: 2 January 1978, 01:01:02.
      m.unixTime = 252460800 + static_cast<int64_t>(day - 1) * 86400 + (time >> 11) * 3600 +
                   ((time >> 5) & 63) * 60 + (time & 31) * 2;
    }
    index.members.push_back(std::move(m));
  }
  return true;
}

// Entry 0 must be active, with a blank name, first sector 0 and a directory length other than 0.
bool LbrMagic(const std::string& h) {
  return h.size() >= 32 && h[0] == '\0' && h.compare(1, 11, std::string(11, ' ')) == 0 &&
         Le16(h, 12) == 0 && Le16(h, 14) != 0 && h.compare(26, 6, std::string(6, '\0')) == 0;
}

}  // namespace kolbex::bundle::readers
