#pragma once
// Our own Zoo 2.10 writer: no Zoo packer is packaged for Linux, so the
// bundled ZOO.EXE packs with this. Archives come out the way the MS-DOS
// Zoo 2.10 lays them out (method 1 LZW, method 0 for empty or
// incompressible members), so unar/lsar and Zoo itself read them back.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/bytes.h"

namespace kolbex {

struct ZooMember {
  std::string name;  // DOS 8.3 name
  std::string data;
  uint16_t dosDate = 0, dosTime = 0;
};

// Writes the archive to a temporary name beside hostPath and renames it into
// place, so a failure never leaves a half-written archive under hostPath.
// Refuses names that are not valid DOS 8.3 names and names that collide once
// folded to lower case (one of them could never be extracted).
bool WriteZooArchive(const std::string& hostPath, const std::vector<ZooMember>& members,
                     std::string& error);

struct ZooSource {
  std::string name;      // DOS 8.3 name
  std::string hostPath;  // its data, streamed: memory stays flat
  uint16_t dosDate = 0, dosTime = 0;
  std::string directory = {};  // its DOS directory path ('/' or '\\' between names), "" for the top
};

// The same archive as WriteZooArchive, written straight to outPath (the
// caller writes it under a scratch name and renames it into place), with
// the members' directories and the archive comment (raw bytes, at most
// 65,535 kept).
bool WriteZooArchiveFiles(const std::string& outPath, const std::vector<ZooSource>& members,
                          std::string& error, std::string_view comment = {});

// The pieces, pure, for tests.
std::string ZooLzwCompress(std::string_view input);  // method 1 stream
// Names are stored folded to lower case and cut to 12 characters; callers
// check them first (WriteZooArchive does). Members larger than the 32-bit
// fields allow are the caller's to refuse.
std::string BuildZooArchive(const std::vector<ZooMember>& members);

}  // namespace kolbex

// The bundled programs name the writer unqualified.
using kolbex::WriteZooArchive;
using kolbex::WriteZooArchiveFiles;
using kolbex::ZooMember;
using kolbex::ZooSource;
