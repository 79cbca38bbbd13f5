#pragma once
// Safe, all-or-nothing unpacking with the packaged Linux extractors.
//
// Archives come from uploads and neither their names nor the extractors are
// trusted. The archive's own structure is read first (archive_index.h): its
// format by magic bytes, every member with its size and CRC, its end
// marker. A damaged structure, a link or device member, or an archive over
// the expansion bounds is given up before any tool runs. A tool then never
// sees a member name as a path: it writes the members' data to its
// standard output, into a file in a fresh private scratch directory, and
// that stream is cut into the members by the listed sizes, each checked
// against its listed CRC. Only when every member is proven are the members
// given valid, unique 8.3 paths from the listing (the archive's tree kept),
// their dates and ordinary permissions, and moved into the target directory. Anything short of that
// leaves the target directory as it was.

#include <cstdint>
#include <string>
#include <vector>

namespace kolbex::bundle {

enum class Extractor {
  Nomarch,   // ARC
  Unar,      // anything XADMaster reads, one member per call
  Unzip,     // ZIP
  SevenZip,  // ZIP
  Lhasa,     // LZH, also behind a DOS stub
  // Beyond the DOS design: the same tools for the formats of their own rows.
  SevenZipArj,  // ARJ
  UnarArj,      // ARJ, one member per call
  UnarRar,      // RAR, one member per call
};

// The bounds on what one archive may unpack to.
inline constexpr uint64_t kExpansionRatio = 1000;      // unpacked : archive bytes
inline constexpr size_t kMaxMembers = 10000;           // files in one archive
inline constexpr uint64_t kSpaceReserve = 8ull << 20;  // left free on the work drive

struct UnpackOutcome {
  bool ok = false;
  std::vector<std::string> placed;  // 8.3 paths ('/' between directories), in member order
  uint64_t dropped = 0;             // bytes after the archive's end, left out
  std::string why;                  // when not ok: one line, may hold member names
};

// Unpacks the archive at archiveHost into targetDir with the first
// extractor of order that reads its format and delivers every member.
// selfExtractor: the file is a DOS program with an archive behind its code.
UnpackOutcome SafeUnpack(const std::string& archiveHost, const std::string& targetDir,
                         const std::vector<Extractor>& order, bool selfExtractor = false);

// The lines that tell what an unpack delivered; shown is the archive's name
// as the user gave it, safe for the terminal.
void SayUnpacked(const std::string& shown, const UnpackOutcome& outcome);

// Unpacks a DOS self-extracting archive (LZH, ZIP, ARJ or RAR behind a DOS
// stub) into the current directory the same way: lhasa, unzip, 7z or unar,
// whichever reads it. False when it is not one, or when no extractor
// delivers every member.
bool UnpackSelfExtractor(const std::string& hostPath);

}  // namespace kolbex::bundle

using kolbex::bundle::UnpackSelfExtractor;
