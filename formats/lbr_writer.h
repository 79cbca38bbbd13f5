#pragma once
// A store-only writer for CP/M LBR libraries (the LU format), for making
// test fixtures and the sample file area. Laid out so that unar/lsar read the
// members back byte for byte, whatever their sizes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/bytes.h"

namespace kolbex {

struct LbrMember {
  std::string name;  // "NAME.EXT"; stored upper-cased, cut to 8 + 3
  std::string data;
};

// Directory of as many sectors as the members need, each member with its
// pad count and a CRC over its real bytes, the directory CRC in entry 0, the
// last sector of each member padded with ^Z. Throws std::length_error when
// the library would pass the 65,535 sectors its 16-bit fields can address.
std::string BuildLbr(const std::vector<LbrMember>& members);

}  // namespace kolbex

using kolbex::BuildLbr;
using kolbex::LbrMember;
