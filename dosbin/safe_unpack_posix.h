#pragma once
// Safe, all-or-nothing unpacking with the packaged Linux extractors.
//
// Archives come from uploads and the extractors are not trusted: a tool
// runs in a private dot-named directory inside the current one, and what it
// left is judged there (every listed member present, sizes as listed, the
// tool's own CRC test passed). Only then are the regular files given valid,
// unique 8.3 names with ordinary permissions and moved into the current
// directory. Anything short of that leaves the current directory as it was.

#include <string>
#include <vector>

namespace kolbex::dosbin {

enum class Extractor {
  Nomarch,   // ARC
  Unar,      // anything XADMaster reads, one member per call
  UnarZoo,   // the same, then lsar -t over the whole archive for the CRCs
  Unzip,     // ZIP
  SevenZip,  // ZIP, LZH
  Lhasa,     // LZH, also behind a DOS stub
};

struct UnpackOutcome {
  bool ok = false;
  std::vector<std::string> placed;  // 8.3 names, in member order
  std::string why;                  // when not ok: the last tool's failure
};

// Tries each extractor in turn on the archive at archiveHost and places
// the members of the first one that delivers them all into targetDir.
UnpackOutcome SafeUnpack(const std::string& archiveHost, const std::string& targetDir,
                         const std::vector<Extractor>& order);

// A ZIP archive ends with its central directory; readers that scan for
// local headers (7z, unar) unpack one cut short all the same, so a ZIP
// without its end record counts as truncated.
bool ZipEndPresent(const std::string& hostPath);

// Unpacks a DOS self-extracting archive (LZH or ZIP behind a DOS stub) into
// the current directory the same way: lhasa, then unzip, then 7z. False
// when it is not one, or when no extractor delivers every member.
bool UnpackSelfExtractor(const std::string& hostPath);

}  // namespace kolbex::dosbin

using kolbex::dosbin::UnpackSelfExtractor;
