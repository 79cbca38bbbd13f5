/*
 * Turns LzhMember values into archive bytes and back. LzhArchive joins what LzhMemberBytes writes
 * for each member and adds a closing zero byte, which is also where ParseLzh stops. ParseLzh
 * yields the same struct with its data still packed, so a member can be taken out of one archive
 * and written into another without unpacking it.
 */
#pragma once
// Test support: LZH archives with level-0 and level-1 headers built member
// by member (stored data, or packed data taken over from another archive),
// and reading members back out of an archive, level 0, 1 or 2.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/bytes.h"

namespace kolbex::sfx_test {

// origSize and crc describe the unpacked data, and LzhMemberBytes writes them as given. With data
// that is already packed they must come along from the source, as ParseLzh does; Stored computes
// them itself.
struct LzhMember {
  std::string name;
  std::string method = "-lh0-";
  std::string packed;
  uint32_t origSize = 0;
  uint16_t crc = 0;
  uint16_t dosTime = 0x5942;  // 11:10:04
  uint16_t dosDate = 0x5AEB;  // 2025-07-11
  int level = 1;
  std::vector<std::string> ext;  // level 1: type byte + data each
};

inline LzhMember Stored(const std::string& name, const std::string& data) {
  LzhMember m;
  m.name = name;
  m.packed = data;
  m.origSize = static_cast<uint32_t>(data.size());
  m.crc = Crc16Arc(data);
  return m;
}

inline void Put16(std::string& s, unsigned v) { PutLe16(s, v); }
inline void Put32(std::string& s, uint32_t v) { PutLe32(s, v); }
inline unsigned Get16(std::string_view s, size_t at) { return Le16(s, at); }
inline uint32_t Get32(std::string_view s, size_t at) { return Le32(s, at); }

// One member: header (level 0 or 1) and packed data.
inline std::string LzhMemberBytes(const LzhMember& m) {
  // Each extension is followed by the size of the next one, counting its own two size bytes, and 0
  // ends the chain. The first size stands in the base header, so a 3-byte extension is announced
  // there as 5.
  std::string exts;
  for (size_t i = 0; i < m.ext.size(); ++i) {
    exts += m.ext[i];
    Put16(exts, i + 1 < m.ext.size() ? m.ext[i + 1].size() + 2 : 0);
  }
  std::string h;
  h += m.method;
  // Level 1 counts the extensions as part of the packed size; ParseLzh subtracts them again.
  Put32(h, static_cast<uint32_t>(m.packed.size() + exts.size()));
  Put32(h, m.origSize);
  Put16(h, m.dosTime);
  Put16(h, m.dosDate);
  h += static_cast<char>(0x20);
  h += static_cast<char>(m.level);
  h += static_cast<char>(m.name.size());
  h += m.name;
  Put16(h, m.crc);
  if (m.level == 1) {
    h += 'M';
    Put16(h, m.ext.empty() ? 0 : m.ext[0].size() + 2);
  }
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  // The size byte and the checksum cover h alone, not themselves, the extensions or the data. The
  // size must fit one byte: at level 1 h is 25 bytes plus the name.
  return std::string(1, static_cast<char>(h.size())) + static_cast<char>(sum & 0xFF) + h + exts +
         m.packed;
}

inline std::string LzhArchive(const std::vector<LzhMember>& members) {
  std::string out;
  for (const LzhMember& m : members) out += LzhMemberBytes(m);
  return out + std::string(1, '\0');
}

// The members of an LZH archive (level 0, 1 or 2 headers) with their packed
// data; level-2 Unix times become DOS words in UTC. Empty on a header it
// cannot follow.
inline std::vector<LzhMember> ParseLzh(std::string_view a) {
  std::vector<LzhMember> out;
  size_t pos = 0;
  while (pos + 22 <= a.size() && a[pos] != 0) {
    LzhMember m;
    m.method = std::string(a.substr(pos + 2, 5));
    uint32_t skip = Get32(a, pos + 7);
    m.origSize = Get32(a, pos + 11);
    const unsigned level = static_cast<unsigned char>(a[pos + 20]);
    if (level == 2) {
      const size_t total = Get16(a, pos);
      uint32_t unixTime = Get32(a, pos + 15);
      m.crc = static_cast<uint16_t>(Get16(a, pos + 21));
      // At level 2 the size includes its own two bytes and the type byte, so the name is size - 3
      // long; a size below 3 ends the chain.
      for (size_t e = pos + 24; e + 2 <= pos + total;) {
        const size_t size = Get16(a, e);
        if (size < 3) break;
        if (static_cast<unsigned char>(a[e + 2]) == 1)
          m.name = std::string(a.substr(e + 3, size - 3));
        e += size;
      }
      int64_t days = unixTime / 86400, secs = unixTime % 86400;
      // civil date from days since 1970-01-01
      int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
      // Years are counted from March, which puts the leap day last. Unix time 754000000 is day
      // 8726: yoe 393 in era 4, doy 266, mp 8, so 1993-11-22, and the remaining 73600 s are
      // 20:26:40.
      int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
      int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
      int64_t d = doy - (153 * mp + 2) / 5 + 1, mo = mp < 10 ? mp + 3 : mp - 9;
      int64_t y = yoe + era * 400 + (mo <= 2);
      m.dosDate = static_cast<uint16_t>((y - 1980) << 9 | mo << 5 | d);
      m.dosTime =
          static_cast<uint16_t>((secs / 3600) << 11 | (secs / 60 % 60) << 5 | secs % 60 / 2);
      m.packed = std::string(a.substr(pos + total, skip));
      pos += total + skip;
    } else {
      const size_t h = static_cast<unsigned char>(a[pos]);
      const size_t n = static_cast<unsigned char>(a[pos + 21]);
      m.name = std::string(a.substr(pos + 22, n));
      m.crc = static_cast<uint16_t>(Get16(a, pos + 22 + n));
      m.dosTime = static_cast<uint16_t>(Get16(a, pos + 15));
      m.dosDate = static_cast<uint16_t>(Get16(a, pos + 17));
      size_t data = pos + h + 2;
      if (level == 1) {
        // The base header's last two bytes hold the first extension's size. Each step moves data
        // past one extension and takes it off skip, leaving the packed size.
        for (size_t next = Get16(a, pos + h); next != 0 && data + next <= a.size();) {
          data += next;
          skip -= static_cast<uint32_t>(next);
          next = Get16(a, data - 2);
        }
      }
      m.packed = std::string(a.substr(data, skip));
      pos = data + skip;
    }
    // Whatever level was read, the member is written again as level 1, without its extensions.
    m.level = 1;
    out.push_back(m);
  }
  return out;
}

}  // namespace kolbex::sfx_test
