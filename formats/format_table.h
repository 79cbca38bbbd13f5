#pragma once
// One row for each archive format: what the readers, the writers and the
// bundled archivers need to know of it. Adding a format is one row here
// (and its reader file).

#include <cstdint>
#include <span>
#include <string>

#include "formats/archive_index.h"

namespace kolbex::bundle {

// What an archive of a format keeps as the bundled archivers pack it.
struct Packing {
  bool directories;     // a tree (else the files from below are flattened)
  bool asciiNames;      // ASCII names only (arc strips the high bit, unar
                        // reads Zoo names in a code page of its guessing)
  bool archiveComment;  // the archive's comment
  bool memberComments;  // each member's comment
};

struct FormatRow {
  ArchiveFormat format;
  const char* name;       // in messages: "ZIP", "Zoo"
  const char* extension;  // its archivers' default: ".ZIP"
  ArchiveFormat layout;   // whose structure its files have (PAK: ARC's)
  // Its magic bytes at the start of a file (head: up to 128 bytes); null:
  // never told apart by them.
  bool (*magic)(const std::string& head);
  // Its directory; start: where it begins (behind a DOS stub).
  bool (*read)(const ByteSource& source, uint64_t start, ArchiveIndex& index, std::string& why);
  // Could one of its member headers start at `at` of bytes (left: the
  // file's bytes from there on)? Null: none can follow its end (LBR's
  // directory lies at the front).
  bool (*headerAt)(const std::string& bytes, size_t at, uint64_t left);
  // Null: the bundled archivers only extract it.
  const Packing* packing;
};

// In the order their magic bytes are tried.
std::span<const FormatRow> FormatRows();
// The row of format; null for None.
const FormatRow* RowOf(ArchiveFormat format);

}  // namespace kolbex::bundle
