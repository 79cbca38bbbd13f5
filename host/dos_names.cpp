/*
 * Checks a name against the 8.3 rules by splitting it at its first dot and testing both halves
 * against one character set, and upper-cases ASCII text.
 */
#include "host/dos_names.h"

namespace kolbex {

namespace {

bool IsDosNameChar(unsigned char c) {
  // Needs the unsigned value: where char is signed, such bytes are negative.
  if (c >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '`':
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '-':
    case '@':
    case '^':
    case '_':
    case '{':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsValidDosName(std::string_view name) {
  size_t dot = name.find('.');
  // Without a dot this is the whole name; ".PROFILE" gives an empty base and is refused.
  std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  for (char c : base) {
    if (!IsDosNameChar(static_cast<unsigned char>(c))) return false;
  }
  if (dot == std::string_view::npos) return true;
  std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 3) return false;
  for (char c : ext) {
    // "A.B.C" has the extension "B.C", short enough but refused here for its dot.
    if (!IsDosNameChar(static_cast<unsigned char>(c))) return false;  // also a second '.'
  }
  return true;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAsciiByte(c);
  return out;
}

}  // namespace kolbex
