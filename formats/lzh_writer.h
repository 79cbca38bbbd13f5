#pragma once
// Our own LZH writer for the H target and the archive behind the DOS
// self-extractor: level-1 headers (OS id 'M', DOS attribute and timestamp),
// -lh5- data, -lh0- for a member that does not shrink. Level 1 is what the
// DOS LHA and LHarc readers take; level 2 is refused by their extractors.
//
// Members are streamed from their files through the -lh5- encoder
// (lh5_encoder.h): memory stays flat whatever their size.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/lh5_encoder.h"

namespace kolbex {

// A level-1 header, with the directory extended header (type 2) when the
// member lies in a directory, as LHA writes it; the packed data follows it.
struct LzhHeaderFields {
  std::string method;  // "-lh5-" or "-lh0-"
  uint32_t packedSize = 0, originalSize = 0;
  uint16_t dosTime = 0, dosDate = 0;
  uint8_t attribute = 0x20;
  std::string name;       // DOS 8.3 name, at most 255 bytes
  std::string directory;  // "AT2/MODULES" ('/' or '\\' between names); "" for none
  uint16_t crc = 0;       // CRC-16/ARC of the original data
};
std::string LzhLevel1Header(const LzhHeaderFields& fields);

struct LzhSource {
  std::string name;      // the member's DOS 8.3 name
  std::string hostPath;  // its data
  uint16_t dosDate = 0, dosTime = 0;
  uint8_t attribute = 0x20;
  std::string directory = {};  // its DOS directory path, "" for the top
};

// Writes the archive to outPath (created or truncated; the caller writes it
// under a scratch name and renames it into place). False with error set on
// any read or write failure or a member over 4 GiB.
bool WriteLzhArchive(const std::string& outPath, const std::vector<LzhSource>& members,
                     std::string& error);

}  // namespace kolbex
