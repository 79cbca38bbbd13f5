/*
 * Turns names stored in archives into upper-case DOS 8.3 names that do not collide. DosMemberName
 * handles one name: it decodes the bytes, spells them in ASCII field by field, and cuts the fields
 * to length. DosNameAllocator adds a memory of names already used in one directory and numbers the
 * clashes. DosTreeNamer keeps one such allocator per directory and maps whole paths through them.
 * Results depend on the order of calls, so reserve existing names before allocating new ones.
 */
#include "archivers/member_names.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "dosapi/dos_rules.h"

namespace kolbex::bundle {

namespace {

bool AllowedAscii(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("`!#$%&'()-@^_{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Plain Latin spellings: Latin-1 letters from U+00C0, Cyrillic from U+0410.
// "" where there is none.
const char* const kLatin1[64] = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
    "D", "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "TH", "SS",
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
    "D", "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "TH", "Y"};
// A letter can become up to four characters, so fields are cut to length only after spelling.
const char* const kCyrillic[32] = {"A",  "B",  "V",  "G",    "D", "E", "ZH", "Z", "I",  "J", "K",
                                   "L",  "M",  "N",  "O",    "P", "R", "S",  "T", "U",  "F", "KH",
                                   "TS", "CH", "SH", "SHCH", "",  "Y", "",   "E", "YU", "YA"};

// Both Cyrillic cases share one table: U+0449 is entry 0x449 - 0x430 = 25, "SHCH". U+0401 and
// U+0451 lie outside the two runs and need their own line.
const char* Transliterate(uint32_t cp) {
  if (cp >= 0xC0 && cp <= 0xFF) return kLatin1[cp - 0xC0];
  if (cp >= 0x410 && cp <= 0x42F) return kCyrillic[cp - 0x410];
  if (cp >= 0x430 && cp <= 0x44F) return kCyrillic[cp - 0x430];
  if (cp == 0x401 || cp == 0x451) return "E";
  return "";
}

// Whole UTF-8 characters, or false when the bytes are not UTF-8.
bool DecodeUtf8(std::string_view s, std::vector<uint32_t>& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length. A stray continuation byte matches no pattern,
    // gets 0 and fails.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // The mask drops the length bits, leaving 0x1F, 0x0F or 0x07. C3 89 gives 3, then (3 << 6) | 9
    // = 0xC9.
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Smallest code point each length may carry. It refuses overlong forms such as C0 AF, which
    // would otherwise decode to "/".
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    out.push_back(cp);
    i += len;
  }
  return true;
}

// Code page 437's upper-case letters, the only high bytes a DOS program
// puts in a name it upper-cased itself.
uint32_t Cp437Upper(unsigned char c) {
  switch (c) {
    case 0x80:
      return 0xC7;
    case 0x8E:
      return 0xC4;
    case 0x8F:
      return 0xC5;
    case 0x90:
      return 0xC9;
    case 0x92:
      return 0xC6;
    case 0x99:
      return 0xD6;
    case 0x9A:
      return 0xDC;
    case 0xA5:
      return 0xD1;
    default:
      return 0;
  }
}

// One field (base or extension) in ASCII; unmapped tells that a character
// had no spelling and was left out.
std::string AsciiField(const std::vector<uint32_t>& chars, size_t from, size_t to, bool& unmapped) {
  // A forbidden ASCII character, a space or an inner dot included, becomes "_" and does not set
  // unmapped. The flag is never cleared here, so one variable can gather both fields.
  std::string out;
  for (size_t i = from; i < to; ++i) {
    uint32_t cp = chars[i];
    if (cp < 0x80) {
      out += AllowedAscii(static_cast<unsigned char>(cp)) ? static_cast<char>(cp) : '_';
    } else if (const char* t = Transliterate(cp); *t != '\0') {
      out += t;
    } else {
      unmapped = true;
    }
  }
  return UpperAscii(out);
}

// Expects an upper-case base without its extension.
bool IsDeviceName(const std::string& base) {
  static const char* const kDevices[] = {"CON", "NUL", "AUX", "PRN", "CLOCK$"};
  for (const char* d : kDevices) {
    if (base == d) return true;
  }
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

void SplitName(const std::string& name, std::string& base, std::string& ext) {
  size_t dot = name.find('.');
  base = name.substr(0, dot);
  ext = dot == std::string::npos ? "" : name.substr(dot + 1);
}

}  // namespace

std::string DosMemberName(std::string_view memberPath) {
  // Backslash and colon also separate, so only the last piece of such a path is used.
  size_t cut = memberPath.find_last_of("/\\:");
  std::string_view leaf = cut == std::string_view::npos ? memberPath : memberPath.substr(cut + 1);
  // "..", "." and trailing-dot names have no usable parts; leading dots are
  // a hidden-file habit, not an empty base.
  while (!leaf.empty() && leaf.front() == '.') leaf.remove_prefix(1);
  while (!leaf.empty() && leaf.back() == '.') leaf.remove_suffix(1);
  std::vector<uint32_t> chars;
  bool unmapped = false;
  if (!DecodeUtf8(leaf, chars)) {
    // DecodeUtf8 may have stored some characters before it failed.
    chars.clear();
    for (char c : leaf) {
      unsigned char b = static_cast<unsigned char>(c);
      uint32_t cp = b < 0x80 ? b : Cp437Upper(b);
      // Other bytes: the code page cannot be told (437, 866, Shift-JIS...).
      chars.push_back(cp == 0 ? 0xFFFD : cp);
    }
  }
  size_t dot = chars.size();
  // The last dot splits the name; earlier ones end up as "_", so "a.b.c" becomes "A_B.C".
  for (size_t i = chars.size(); i-- > 0;) {
    if (chars[i] == '.') {
      dot = i;
      break;
    }
  }
  std::string base = AsciiField(chars, 0, dot, unmapped);
  std::string ext = dot == chars.size() ? "" : AsciiField(chars, dot + 1, chars.size(), unmapped);
  if (ext.size() > 3) ext.resize(3);
  // Without digits, names made of unspellable characters would all shrink to "_". Three characters
  // plus "~" and four digits fill exactly eight.
  if (unmapped) {
    // Stable: the same bytes always give the same digits (FNV-1a).
    uint32_t h = 2166136261u;
    for (char c : leaf) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    char digits[8];
    std::snprintf(digits, sizeof digits, "~%04u", static_cast<unsigned>(h % 10000));
    base = (base.empty() ? "_" : base.substr(0, 3)) + digits;
  }
  if (base.size() > 8) base.resize(8);
  if (base.empty()) base = "_";
  // DOS takes a device name as the device even with an extension, so "con.txt" becomes "CON_.TXT".
  if (IsDeviceName(base)) base += "_";
  return ext.empty() ? base : base + "." + ext;
}

std::string TerminalSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E) c = '?';
  }
  return out;
}

void DosNameAllocator::Reserve(const std::string& dosName) { taken_.insert(UpperAscii(dosName)); }

// The name is upper-cased before the lookup, so alsoTaken must hold upper-case names too. It may
// be null.
bool DosNameAllocator::Taken(const std::string& name,
                             const std::set<std::string>* alsoTaken) const {
  const std::string upper = UpperAscii(name);
  return taken_.count(upper) != 0 || (alsoTaken != nullptr && alsoTaken->count(upper) != 0);
}

std::string DosNameAllocator::Allocate(std::string_view memberPath,
                                       const std::set<std::string>* alsoTaken) {
  std::string name = DosMemberName(memberPath);
  if (Taken(name, alsoTaken)) {
    std::string base, ext;
    SplitName(name, base, ext);
    for (int n = 1;; ++n) {
      std::string tail = "~" + std::to_string(n);
      // The base gives way to the tail: a second LONGNAME.TXT becomes LONGNA~1.TXT, and from ~10
      // on only five characters remain.
      std::string candidate = base.substr(0, 8 - tail.size()) + tail;
      if (!ext.empty()) candidate += "." + ext;
      if (!Taken(candidate, alsoTaken)) {
        name = candidate;
        break;
      }
    }
  }
  // DosMemberName and the tail yield upper case only, so the name matches later lookups as it is.
  taken_.insert(name);
  return name;
}

// Entry 0 is the top directory and always exists.
DosTreeNamer::DosTreeNamer() : dirs_(1) {}

void DosTreeNamer::ReserveTop(const std::string& dosName, bool fileMayReplace) {
  // Such a name blocks only top-level directories; a member file may still take it.
  if (fileMayReplace) {
    topFilesOnly_.insert(UpperAscii(dosName));
  } else {
    dirs_[0].names.Reserve(dosName);
  }
}

std::vector<std::string> DosTreeNamer::Allocate(std::string_view memberPath, bool directory) {
  std::vector<std::string_view> parts;
  for (size_t from = 0; from <= memberPath.size();) {
    size_t cut = memberPath.find('/', from);
    if (cut == std::string_view::npos) cut = memberPath.size();
    std::string_view part = memberPath.substr(from, cut - from);
    // Only a leading drive is dropped: "C:/GAMES/A.TXT" gives GAMES and A.TXT.
    const bool drive = parts.empty() && part.size() == 2 && part[1] == ':';
    if (!part.empty() && part != "." && part != ".." && !drive) parts.push_back(part);
    from = cut + 1;
  }
  std::vector<std::string> out;
  size_t dir = 0, pathLength = 0;
  // Counts the parts that are directories; for a file the last part is its name.
  const size_t leaf = parts.empty() || directory ? parts.size() : parts.size() - 1;
  for (size_t i = 0; i < leaf; ++i) {
    // Keyed by the stored name, not the DOS one. "Data" and "DATA" share a directory, while
    // "longdirectory1" and "longdirectory2" become LONGDIRE and LONGDI~1.
    const std::string key = UpperAscii(std::string(parts[i]));
    auto found = dirs_[dir].subdirs.find(key);
    if (found == dirs_[dir].subdirs.end()) {
      // A directory never merges with a file that stands there already.
      std::string name = dirs_[dir].names.Allocate(parts[i], dir == 0 ? &topFilesOnly_ : nullptr);
      // The 1 counts the separator. Past the limit the deeper directories are dropped, and a file
      // lands in the last one that fitted.
      if (pathLength + name.size() + 1 > kMaxDosDirectoryPath) break;
      dirs_.emplace_back();
      dirs_.back().name = name;
      // Directories refer to each other by index, because emplace_back may move the nodes and
      // invalidate references.
      found = dirs_[dir].subdirs.emplace(key, dirs_.size() - 1).first;
    }
    if (pathLength + dirs_[found->second].name.size() + 1 > kMaxDosDirectoryPath) break;
    pathLength += dirs_[found->second].name.size() + 1;
    dir = found->second;
    out.push_back(dirs_[dir].name);
  }
  if (!directory) {
    // A path with no usable part still gets a name, since an empty one becomes "_".
    out.push_back(dirs_[dir].names.Allocate(parts.empty() ? std::string_view() : parts[leaf]));
  }
  return out;
}

std::string JoinComponents(const std::vector<std::string>& components, char sep) {
  std::string out;
  for (const std::string& c : components) out += (out.empty() ? "" : std::string(1, sep)) + c;
  return out;
}

std::string WithDefaultExtension(const std::string& dosPath, const std::string& ext) {
  // Only the leaf is searched, so a dot in a directory name does not count as an extension. ext is
  // appended as given and must bring its own dot.
  size_t cut = dosPath.find_last_of("/\\:");
  std::string leaf = cut == std::string::npos ? dosPath : dosPath.substr(cut + 1);
  if (leaf.find('.') != std::string::npos) return dosPath;
  return dosPath + ext;
}

}  // namespace kolbex::bundle
