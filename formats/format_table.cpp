#include "formats/format_table.h"

#include <array>

#include "formats/readers.h"

namespace kolbex::dosbin {

namespace {

using namespace readers;
using F = ArchiveFormat;

// Their magic bytes are tried in this order.
constexpr std::array<FormatRow, 8> kRows{{
    {F::Zip, "ZIP", ".ZIP", F::Zip, ZipMagic, ReadZip, ZipHeaderAt, true},
    {F::Zoo, "Zoo", ".ZOO", F::Zoo, ZooMagic, ReadZoo, ZooHeaderAt, true},
    {F::Arj, "ARJ", ".ARJ", F::Arj, ArjMagic, ReadArj, ArjHeaderAt, false},
    {F::Rar, "RAR", ".RAR", F::Rar, RarMagic, ReadRar, RarHeaderAt, false},
    {F::Lzh, "LZH", ".LZH", F::Lzh, LzhMagic, ReadLzh, LzhMemberHeaderAt, true},
    {F::Arc, "ARC", ".ARC", F::Arc, ArcMagic, ReadArc, ArcHeaderAt, true},
    {F::Pak, "PAK", ".PAK", F::Arc, nullptr, ReadArc, ArcHeaderAt, true},
    {F::Lbr, "LBR", ".LBR", F::Lbr, LbrMagic, ReadLbr, nullptr, false},
}};

}  // namespace

std::span<const FormatRow> FormatRows() { return kRows; }

const FormatRow* RowOf(ArchiveFormat format) {
  for (const FormatRow& row : kRows) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

}  // namespace kolbex::dosbin
