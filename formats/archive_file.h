#pragma once
// The last step of every writer that packs members straight into their file:
// each packed member's header is patched in place, so the file is only
// complete once the end marker is written behind the last member.

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "formats/bytes.h"

namespace kolbex {

// Writes `marker` at `end`, closes `out` and cuts the file just behind the
// marker: a member stored after a longer packed try leaves bytes past it.
bool EndArchiveFile(std::fstream& out, const std::string& outPath, uint64_t end,
                    std::string_view marker, std::string& error);

// Reads `in` to its end in pieces of chunk's size, each counted into
// `original` and the CRC-16/ARC `crc` and handed to `encode`.
template <typename Encode>
void FeedMember(std::ifstream& in, std::vector<char>& chunk, uint16_t& crc, uint64_t& original,
                Encode&& encode) {
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const size_t n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    crc = Crc16Arc(std::string_view(chunk.data(), n), crc);
    original += n;
    encode(std::string_view(chunk.data(), n));
  }
}

// A member that packing did not shrink, stored over its packed data at
// dataAt: read again from the start of `in` and held to the size and
// CRC-16/ARC of the first read, so a file changed meanwhile is an error,
// never a member whose header lies.
bool StoreUnshrunk(std::ifstream& in, std::fstream& out, uint64_t dataAt, uint64_t original,
                   uint16_t crc, const std::string& name, std::string& error);

}  // namespace kolbex
