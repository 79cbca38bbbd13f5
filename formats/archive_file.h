#pragma once
// The last step of every writer that packs members straight into their file:
// each packed member's header is patched in place, so the file is only
// complete once the end marker is written behind the last member.

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace kolbex {

// Writes `marker` at `end`, closes `out` and cuts the file just behind the
// marker: a member stored after a longer packed try leaves bytes past it.
bool EndArchiveFile(std::fstream& out, const std::string& outPath, uint64_t end,
                    std::string_view marker, std::string& error);

}  // namespace kolbex
