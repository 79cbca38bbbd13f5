/*
 * Ties each archive format to the functions that recognise it, read its directory and spot its
 * member headers, so that callers go through a row instead of branching on the format. The rows
 * are constants with static lifetime, so the pointers and the span handed out stay valid.
 */
#include "formats/format_table.h"

#include <array>

#include "formats/readers.h"

namespace kolbex::bundle {

namespace {

using namespace readers;
using F = ArchiveFormat;

// Their magic bytes are tried in this order.
constexpr Packing kZip{
    .directories = true, .asciiNames = false, .archiveComment = true, .memberComments = true};
constexpr Packing kZoo{
    .directories = true, .asciiNames = true, .archiveComment = true, .memberComments = false};
constexpr Packing kLzh{
    .directories = true, .asciiNames = false, .archiveComment = false, .memberComments = false};
constexpr Packing kArc{
    .directories = false, .asciiNames = true, .archiveComment = false, .memberComments = false};

// ZIP to ARC must stay ahead of nothing by accident: a walk takes rows in this order. PAK borrows
// ARC's reader, header test and packing.
constexpr std::array<FormatRow, 8> kRows{{
    {F::Zip, "ZIP", ".ZIP", F::Zip, ZipMagic, ReadZip, ZipHeaderAt, &kZip},
    {F::Zoo, "Zoo", ".ZOO", F::Zoo, ZooMagic, ReadZoo, ZooHeaderAt, &kZoo},
    {F::Arj, "ARJ", ".ARJ", F::Arj, ArjMagic, ReadArj, ArjHeaderAt, nullptr},
    {F::Rar, "RAR", ".RAR", F::Rar, RarMagic, ReadRar, RarHeaderAt, nullptr},
    {F::Lzh, "LZH", ".LZH", F::Lzh, LzhMagic, ReadLzh, LzhMemberHeaderAt, &kLzh},
    {F::Arc, "ARC", ".ARC", F::Arc, ArcMagic, ReadArc, ArcHeaderAt, &kArc},
    {F::Pak, "PAK", ".PAK", F::Arc, nullptr, ReadArc, ArcHeaderAt, &kArc},
    {F::Lbr, "LBR", ".LBR", F::Lbr, LbrMagic, ReadLbr, nullptr, nullptr},
}};

}  // namespace

std::span<const FormatRow> FormatRows() { return kRows; }

// Matches the row's own format, not its layout: Pak finds its own row, though its layout is Arc.
const FormatRow* RowOf(ArchiveFormat format) {
  for (const FormatRow& row : kRows) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

}  // namespace kolbex::bundle
