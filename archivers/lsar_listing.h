#pragma once
// What lsar says an archive holds, read from its JSON listing (lsar -j).
// The listing decides how many members an extraction must deliver and how
// big each one is, so an extractor that stops early is caught.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kolbex::bundle {

struct ListedMember {
  int index = 0;     // for "unar -i"
  std::string name;  // as stored, hostile
  bool isDirectory = false;
  bool isLink = false;
  bool sizeKnown = false;
  uint64_t size = 0;
};

// False when the text is not a listing lsar made of an archive it
// recognised (no "lsarContents"), or not well-formed JSON.
bool ParseLsarListing(std::string_view json, std::vector<ListedMember>& members);

}  // namespace kolbex::bundle
