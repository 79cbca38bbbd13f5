#include "formats/lbr_writer.h"

#include <stdexcept>

namespace kolbex {

namespace {

constexpr size_t kSector = 128;
constexpr size_t kEntry = 32;
constexpr size_t kEntriesPerSector = kSector / kEntry;

void Set16(std::string& out, size_t at, size_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// Name and extension fields: upper case, blank padded, bit 7 clear (CP/M
// keeps file attributes in the high bits).
std::string NameField(std::string_view name) {
  size_t dot = name.rfind('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  std::string field(11, ' ');
  auto put = [&field](std::string_view part, size_t at, size_t width) {
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      char c = static_cast<char>(part[i] & 0x7F);
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      field[at + i] = c;
    }
  };
  put(base, 0, 8);
  put(ext, 8, 3);
  return field;
}

}  // namespace

std::string BuildLbr(const std::vector<LbrMember>& members) {
  // Entry 0 describes the directory itself.
  const size_t dirSectors = (members.size() + 1 + kEntriesPerSector - 1) / kEntriesPerSector;
  size_t totalSectors = dirSectors;
  for (const LbrMember& m : members) totalSectors += (m.data.size() + kSector - 1) / kSector;
  if (totalSectors > 0xFFFF) throw std::length_error("LBR library over 65,535 sectors");

  std::string dir(dirSectors * kSector, '\0');
  dir.replace(1, 11, std::string(11, ' '));
  Set16(dir, 14, dirSectors);
  // Unused entries are FFh; all of them follow the active ones, since some
  // readers stop at the first.
  for (size_t e = members.size() + 1; e < dirSectors * kEntriesPerSector; ++e)
    dir[e * kEntry] = static_cast<char>(0xFF);

  std::string body;
  size_t index = dirSectors;
  for (size_t i = 0; i < members.size(); ++i) {
    const LbrMember& m = members[i];
    const size_t length = (m.data.size() + kSector - 1) / kSector;
    const size_t pad = length * kSector - m.data.size();
    const size_t at = (i + 1) * kEntry;
    dir[at] = 0;  // active
    dir.replace(at + 1, 11, NameField(m.name));
    Set16(dir, at + 12, index);
    Set16(dir, at + 14, length);
    // Over the real bytes only, as the pad count implies (unar checks it so).
    Set16(dir, at + 16, Crc16Xmodem(m.data));
    dir[at + 26] = static_cast<char>(pad);
    body += m.data;
    body.append(pad, '\x1A');
    index += length;
  }
  Set16(dir, 16, Crc16Xmodem(dir));
  return dir + body;
}

}  // namespace kolbex
