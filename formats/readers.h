#pragma once
// The directory readers of archive_index.h, one file per format, and what
// they share; for formats/ alone.

#include <cstdint>
#include <string>

#include "formats/archive_index.h"

namespace kolbex::bundle::readers {

// More entries than this is no archive a board holds; it also bounds the
// work a hostile directory can cause before the member bound is applied.
inline constexpr size_t kMaxEntries = 65536;

inline bool Fail(std::string& why, const std::string& text) {
  why = text;
  return false;
}

// The name up to its first NUL, of a fixed field.
inline std::string CField(const std::string& b, size_t at, size_t n) {
  std::string s = b.substr(at, n);
  size_t nul = s.find('\0');
  return nul == std::string::npos ? s : s.substr(0, nul);
}

// A Unix mode of a link, a device or a pipe: never placed.
inline bool SpecialUnixMode(uint32_t mode) {
  uint32_t type = mode & 0170000;
  return type != 0 && type != 0100000 && type != 0040000;
}

// Each format: its magic bytes at the start of a file (head: up to its
// first 128 bytes), its directory (start: where it begins behind a DOS
// stub), and whether one of its member headers could start at p of b
// (left: the file's bytes from p on).
bool ZipMagic(const std::string& head);
bool ReadZip(const ByteSource& src, uint64_t start, ArchiveIndex& index, std::string& why);
bool ZipHeaderAt(const std::string& b, size_t p, uint64_t left);
bool FindZipEnd(const ByteSource& src, uint64_t& at, std::string& record);

bool LzhMagic(const std::string& head);
bool ReadLzh(const ByteSource& src, uint64_t start, ArchiveIndex& index, std::string& why);
bool LzhMemberHeaderAt(const std::string& b, size_t p, uint64_t left);

bool ArcMagic(const std::string& head);
bool ReadArc(const ByteSource& src, uint64_t start, ArchiveIndex& index, std::string& why);
bool ArcHeaderAt(const std::string& b, size_t p, uint64_t left);

bool ZooMagic(const std::string& head);
bool ReadZoo(const ByteSource& src, uint64_t start, ArchiveIndex& index, std::string& why);
bool ZooHeaderAt(const std::string& b, size_t p, uint64_t left);

bool ArjMagic(const std::string& head);
bool ReadArj(const ByteSource& src, uint64_t start, ArchiveIndex& index, std::string& why);
bool ArjHeaderAt(const std::string& b, size_t p, uint64_t left);

bool RarMagic(const std::string& head);
bool ReadRar(const ByteSource& src, uint64_t start, ArchiveIndex& index, std::string& why);
bool RarHeaderAt(const std::string& b, size_t p, uint64_t left);

bool LbrMagic(const std::string& head);
bool ReadLbr(const ByteSource& src, uint64_t start, ArchiveIndex& index, std::string& why);

}  // namespace kolbex::bundle::readers
