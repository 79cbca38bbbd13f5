#pragma once
// Our own ZIP writer for the Z target: local headers, the central directory,
// an archive comment and member comments, DOS dates and attributes, members
// with relative paths ('/' separators, as PKZIP stores them) and entries for
// directories. Only what PKUNZIP 2.04g reads: Deflate (32 KB window) or
// Stored, version needed 2.0, made by MS-DOS, no data descriptors, no ZIP64
// and no extra fields.
//
// Each member is deflated with libdeflate (its near-optimal parse) and stored when
// that does not shrink it. Members are cut into pieces of kZipPiece bytes
// that are deflated side by side on a few threads and joined into one
// stream, so memory stays bounded whatever a member's size; the pieces do
// not depend on the thread count, so the same input always gives the same
// bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kolbex {

inline constexpr size_t kZipPiece = 512 << 10;

struct ZipSource {
  // Relative DOS path with '/' separators ("GAME/DATA/LEVEL1.DAT"); a
  // directory entry ends in '/' and has no data.
  std::string name;
  std::string hostPath;  // the member's data; empty for a directory
  uint16_t dosDate = 0, dosTime = 0;
  uint8_t attribute = 0x20;  // DOS attribute byte; 0x10 is set for a directory
  std::string comment;       // raw bytes, at most 65,535
};

// Writes the archive to outPath (created or truncated; the caller writes it
// under a scratch name and renames it into place). False with error set on
// a read or write failure, a name or comment too long for the format, an
// archive comment holding the end record's signature (a reader would take
// it for the end), or a size past what a ZIP without ZIP64 holds.
bool WriteZipArchive(const std::string& outPath, const std::vector<ZipSource>& members,
                     std::string_view comment, std::string& error);

// One member's data as the writer deflates it, pieces joined: a raw
// Deflate stream. For tests.
std::string ZipDeflate(std::string_view data);

// Where a raw Deflate stream's last block begins and where the stream ends,
// in bits from its start; false when the data is no complete stream. Used
// to join pieces: the last block loses its final mark and an empty stored
// block brings the next piece to a byte boundary.
bool FindDeflateEnd(const unsigned char* data, size_t size, uint64_t& lastBlockBit,
                    uint64_t& endBit);

}  // namespace kolbex
