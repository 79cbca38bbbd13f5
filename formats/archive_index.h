#pragma once
// What an archive holds by its own structure: the central directory of a
// ZIP, the header chain of an LZH, ARC, ARJ or RAR file, the directory chain
// of a Zoo archive, the directory of an LBR library. Read here, from the archive's
// bytes, without any tool: the listing decides what an extraction must
// deliver (every member, its size and its CRC) and the names come from it
// as stored, so no tool's text or name handling is trusted.
//
// Everything read here comes from an upload and may lie: every offset and
// length is checked against the file before it is used, and a structure
// that does not hold together (a chain cut short, an end marker missing, a
// header checksum wrong) makes the whole archive damaged.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/bytes.h"

namespace kolbex::bundle {

using kolbex::CrcKind;  // of each member's listed CRC

// Arj and Rar are beyond the DOS design: uploads of the time that Kolbex
// converts as well. Pak has ARC's layout and is never told from it by its
// bytes: it is the format PAK's commands name. Each has its row in
// format_table.h.
enum class ArchiveFormat { None, Arc, Pak, Zip, Zoo, Lzh, Lbr, Arj, Rar };

const char* FormatName(ArchiveFormat format);

// Random access to the archive's bytes (a file, or a string in tests).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Exactly n bytes at offset, or false.
  virtual bool ReadAt(uint64_t offset, size_t n, std::string& out) const = 0;
};

class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}
  uint64_t Size() const override { return data_.size(); }
  bool ReadAt(uint64_t offset, size_t n, std::string& out) const override;

 private:
  std::string data_;
};

struct IndexedMember {
  // As stored, directory parts and all, hostile; '/' separates directories
  // whatever the format wrote ('\\' of DOS-made ZIPs and LZH, 0xFF of LZH).
  std::string name;
  std::string comment;  // the member's own comment, raw bytes; "" when none
  uint64_t size = 0;
  CrcKind crcKind = CrcKind::None;
  uint32_t crc = 0;
  bool isDirectory = false;  // nothing to unpack
  bool isSpecial = false;    // a link or a device: never placed
  bool skipped = false;      // listed by readers but not a member (a deleted Zoo entry)
  int method = 0;            // the format's own method number
  bool haveUnixTime = false;
  int64_t unixTime = 0;
  uint16_t dosDate = 0, dosTime = 0;  // when !haveUnixTime; 0/0 is none
};

struct ArchiveIndex {
  ArchiveFormat format = ArchiveFormat::None;
  uint64_t start = 0;  // where the archive begins (after a DOS stub)
  uint64_t end = 0;    // where its structure ends: what follows is no part of it
  // Bytes after the end that no member can start (transfer padding, a
  // board's notice); the tools are given the archive without them.
  uint64_t trailing = 0;
  std::vector<IndexedMember> members;
  std::string comment;  // the archive comment (ZIP, Zoo), raw bytes
};

// Decides by magic bytes alone, before any tool starts. behindStub: the
// file is a DOS program, looked into for an LZH or ZIP archive behind its
// code (start tells where it begins).
ArchiveFormat SniffFormat(const ByteSource& source, bool behindStub, uint64_t& start);

// The whole structure, or false with a one-line reason (damaged). Bytes
// after the end are dropped when no member header stands among them (a
// tail that holds one is a damaged chain or a second archive).
bool ReadArchiveIndex(const ByteSource& source, ArchiveFormat format, uint64_t start,
                      ArchiveIndex& index, std::string& why);

// A ZIP's end record lies within the last 65,557 bytes: only those are read.
bool ZipEndRecordPresent(const ByteSource& source);

}  // namespace kolbex::bundle
