#pragma once
// Hand-built archives for the hostile and damaged cases: names, modes and
// sizes exactly as an attacker writes them, which no packer would.

#include <cstdint>
#include <string>
#include <vector>

#include "dosapi/dos_rules.h"
#include "formats/archive_index.h"

namespace kolbex::hostile {

inline uint32_t Crc(CrcKind kind, const std::string& data) {
  return UpdateCrc(kind, 0, data.data(), data.size());
}

inline void Put16(std::string& out, uint32_t v) { PutLe16(out, v); }
inline void Put32(std::string& out, uint32_t v) { PutLe32(out, v); }

struct Member {
  std::string name, data;
  uint32_t unixMode = 0100644;  // ZIP and LZH only
  int64_t declaredSize = -1;    // a lie about the unpacked size, when >= 0
  bool badCrc = false;          // the stored CRC one bit off
  std::string comment = {};     // ZIP only
};

struct ZipForm {
  int madeBy = 3;  // the host: 3 Unix (modes count), 0 FAT, 11 NTFS
  std::string comment;
};

inline uint32_t StoredCrc(CrcKind kind, const Member& m) {
  return Crc(kind, m.data) ^ (m.badCrc ? 1u : 0u);
}

// ZIP, stored, made on Unix (so modes count) unless form says otherwise.
inline std::string Zip(const std::vector<Member>& members, const ZipForm& form = {}) {
  std::string out, central;
  for (const Member& m : members) {
    uint32_t offset = static_cast<uint32_t>(out.size());
    std::string common;
    Put16(common, 20);
    Put16(common, 0);
    Put16(common, 0);
    Put16(common, PackDosTime(5, 6, 8));
    Put16(common, PackDosDate(1993, 3, 4));
    Put32(common, StoredCrc(CrcKind::Crc32, m));
    Put32(common, static_cast<uint32_t>(m.data.size()));
    Put32(common, static_cast<uint32_t>(m.declaredSize >= 0 ? m.declaredSize : m.data.size()));
    Put16(common, static_cast<uint32_t>(m.name.size()));
    Put16(common, 0);
    Put32(out, 0x04034b50);
    out += common + m.name + m.data;
    Put32(central, 0x02014b50);
    Put16(central, static_cast<uint32_t>(form.madeBy << 8) | 20);
    central += common;
    Put16(central, static_cast<uint32_t>(m.comment.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, form.madeBy == 3 ? m.unixMode << 16 : 0);
    Put32(central, offset);
    central += m.name + m.comment;
  }
  uint32_t centralAt = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put32(out, 0);
  Put16(out, static_cast<uint32_t>(members.size()));
  Put16(out, static_cast<uint32_t>(members.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, centralAt);
  Put16(out, static_cast<uint32_t>(form.comment.size()));
  return out + form.comment;
}

// ARC, method 2 (stored), names cut to 12.
inline std::string Arc(const std::vector<Member>& members) {
  std::string out;
  for (const Member& m : members) {
    std::string name = m.name.substr(0, 12);
    name.resize(13, '\0');
    out += "\x1A\x02" + name;
    Put32(out, static_cast<uint32_t>(m.data.size()));
    Put16(out, PackDosDate(1993, 3, 4));
    Put16(out, PackDosTime(5, 6, 8));
    Put16(out, StoredCrc(CrcKind::Arc16, m));
    Put32(out, static_cast<uint32_t>(m.declaredSize >= 0 ? m.declaredSize : m.data.size()));
    out += m.data;
  }
  return out + std::string("\x1A\x00", 2);
}

// LZH, level 1, stored (-lh0-, or PMarc's -pm0-), OS 'U' with a Unix mode
// extension.
inline std::string LzhWithMethod(const std::vector<Member>& members, const std::string& method) {
  std::string out;
  for (const Member& m : members) {
    std::string ext;
    ext += '\x50';
    Put16(ext, m.unixMode);
    Put16(ext, 0);  // no further extension
    std::string base = method;
    Put32(base, static_cast<uint32_t>(m.data.size() + ext.size()));
    Put32(base, static_cast<uint32_t>(m.declaredSize >= 0 ? m.declaredSize : m.data.size()));
    Put16(base, PackDosTime(5, 6, 8));
    Put16(base, PackDosDate(1993, 3, 4));
    base += '\x20';
    base += '\x01';
    base += static_cast<char>(m.name.size());
    base += m.name;
    Put16(base, StoredCrc(CrcKind::Arc16, m));
    base += 'U';
    Put16(base, static_cast<uint32_t>(ext.size()));
    unsigned sum = 0;
    for (char c : base) sum += static_cast<unsigned char>(c);
    out += static_cast<char>(base.size());
    out += static_cast<char>(sum & 0xFF);
    out += base + ext + m.data;
  }
  return out + std::string(1, '\0');
}

inline std::string Lzh(const std::vector<Member>& members) {
  return LzhWithMethod(members, "-lh0-");
}

// LZH, level 3 (LHa for UNIX, OS/2), -lh0-: 4-byte size fields, the
// header CRC in the common extension, the name in its own.
inline std::string LzhLevel3(const std::vector<Member>& members) {
  std::string out;
  for (const Member& m : members) {
    const std::string exts[] = {std::string("\0\0\0", 3), "\x01" + m.name};
    std::string h;
    Put16(h, 4);
    h += "-lh0-";
    Put32(h, static_cast<uint32_t>(m.data.size()));
    Put32(h, static_cast<uint32_t>(m.declaredSize >= 0 ? m.declaredSize : m.data.size()));
    Put32(h, 754000000);  // Unix time
    h += '\x20';
    h += '\x03';
    Put16(h, StoredCrc(CrcKind::Arc16, m));
    h += 'U';
    const size_t sizeAt = h.size();
    Put32(h, 0);  // the header's size, filled below
    Put32(h, static_cast<uint32_t>(exts[0].size() + 4));
    for (size_t i = 0; i < 2; ++i) {
      h += exts[i];
      Put32(h, i == 0 ? static_cast<uint32_t>(exts[1].size() + 4) : 0);
    }
    const uint32_t total = static_cast<uint32_t>(h.size());
    for (int k = 0; k < 4; ++k) h[sizeAt + k] = static_cast<char>((total >> (8 * k)) & 0xFF);
    const uint32_t crc = Crc(CrcKind::Arc16, h);
    h[33] = static_cast<char>(crc & 0xFF);
    h[34] = static_cast<char>(crc >> 8);
    out += h + m.data;
  }
  return out + std::string(1, '\0');
}

// RAR 2.9 (the 1.5-4.x block format), stored (method 0x30), made on DOS.
// No free RAR packer exists; this writes what RAR itself writes for stored
// members. fileFlags go into every file header (0x04: encrypted, 0x02:
// continued in the next volume); mainFlags into the archive header (0x01:
// a volume); endBlock: RAR 3's end-of-archive block (RAR 2 wrote none).
struct RarOptions {
  uint32_t mainFlags = 0, fileFlags = 0;
  bool endBlock = true;
};

inline std::string RarBlock(uint32_t type, uint32_t flags, const std::string& rest) {
  std::string h;
  h += static_cast<char>(type);
  Put16(h, flags);
  Put16(h, static_cast<uint32_t>(rest.size() + 7));
  h += rest;
  std::string out;
  Put16(out, Crc(CrcKind::Crc32, h) & 0xFFFF);
  return out + h;
}

inline std::string Rar(const std::vector<Member>& members, const RarOptions& o = {}) {
  std::string out = std::string("Rar!\x1A\x07\x00", 7);
  out += RarBlock(0x73, o.mainFlags, std::string(6, '\0'));
  for (const Member& m : members) {
    std::string name = m.name;
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    std::string f;
    Put32(f, static_cast<uint32_t>(m.data.size()));
    Put32(f, static_cast<uint32_t>(m.declaredSize >= 0 ? m.declaredSize : m.data.size()));
    f += '\0';  // MS-DOS
    Put32(f, StoredCrc(CrcKind::Crc32, m));
    Put16(f, PackDosTime(5, 6, 8));
    Put16(f, PackDosDate(1995, 3, 4));
    f += '\x14';  // version 2.0 to unpack
    f += '\x30';  // stored
    Put16(f, static_cast<uint32_t>(name.size()));
    Put32(f, 0x20);  // archive attribute
    f += name;
    out += RarBlock(0x74, 0x8000 | o.fileFlags, f) + m.data;
  }
  if (o.endBlock) out += RarBlock(0x7B, 0x4000, "");
  return out;
}

// Zoo 2.x, method 0, with the long name field holding whatever name is
// given (the 8.3 field gets a harmless "member.n").
inline std::string Zoo(const std::vector<Member>& members) {
  std::string out = "ZOO 2.10 Archive.\x1A";
  out.resize(20, '\0');
  Put32(out, 0xFDC4A7DC);
  Put32(out, 42);
  Put32(out, static_cast<uint32_t>(-42));
  out += '\x02';
  out += '\x00';
  out += '\x01';
  Put32(out, 0);
  Put16(out, 0);
  out += '\x03';
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    std::string var;
    var += static_cast<char>(m.name.size() + 1);
    var += '\0';
    var += m.name + std::string(1, '\0');
    Put16(var, 0);
    var += std::string(4, '\0');
    Put16(var, 0);
    const uint32_t entryAt = static_cast<uint32_t>(out.size());
    const uint32_t dataAt = entryAt + 56 + static_cast<uint32_t>(var.size()) + 5;
    std::string e;
    Put32(e, 0xFDC4A7DC);
    e += '\x02';
    e += '\x00';
    Put32(e, dataAt + static_cast<uint32_t>(m.data.size()));
    Put32(e, dataAt);
    Put16(e, PackDosDate(1993, 3, 4));
    Put16(e, PackDosTime(5, 6, 8));
    Put16(e, StoredCrc(CrcKind::Arc16, m));
    Put32(e, static_cast<uint32_t>(m.declaredSize >= 0 ? m.declaredSize : m.data.size()));
    Put32(e, static_cast<uint32_t>(m.data.size()));
    e += '\x01';
    e += '\x00';
    e += '\x00';
    e += '\x00';
    Put32(e, 0);
    Put16(e, 0);
    std::string shortName = "member." + std::to_string(i);
    shortName.resize(13, '\0');
    e += shortName;
    Put16(e, static_cast<uint32_t>(var.size()));
    e += '\x7F';
    Put16(e, 0);
    e += var;
    uint32_t crc = Crc(CrcKind::Arc16, e);
    e[54] = static_cast<char>(crc & 0xFF);
    e[55] = static_cast<char>(crc >> 8);
    out += e + std::string("@)#(\0", 5) + m.data;
  }
  out += std::string("\xDC\xA7\xC4\xFD\x02", 5) + std::string(49, '\0') + "\xFC\x83";
  return out;
}

}  // namespace kolbex::hostile
