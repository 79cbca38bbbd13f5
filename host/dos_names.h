#pragma once
// The DOS name rules the host's 8.3 view needs itself; dosapi/dos_rules.h
// carries them on to every other user with the rest of the DOS rules.

#include <string>
#include <string_view>

namespace kolbex {

// True for a valid DOS 8.3 name: 1-8 characters, optionally "." and 1-3
// more, from letters, digits, ` ! # $ % & ' ( ) - @ ^ _ { } ~ and bytes
// 128-255. Nothing else is visible to a directory search, so no name found
// there can carry shell or interpreter syntax into a command line.
bool IsValidDosName(std::string_view name);

inline char UpperAsciiByte(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Letters a-z to A-Z; every other byte unchanged.
std::string UpperAscii(std::string_view text);

}  // namespace kolbex
