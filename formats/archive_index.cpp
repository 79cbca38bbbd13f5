#include "formats/archive_index.h"

#include <algorithm>

#include "formats/format_table.h"
#include "formats/readers.h"

namespace kolbex::bundle {

namespace {

using readers::Fail;

// A tail is looked through in pieces of this size, each with the bytes a
// header needs beyond it.
constexpr size_t kTailChunk = 1u << 20;
constexpr size_t kHeaderReach = 64;

// What follows the end: padding, notices and the leftovers some packers
// leave (arc 5.21 does not cut its file after a member it stored) are
// dropped; another member's header is damage.
bool CheckTail(const ByteSource& src, ArchiveIndex& index, std::string& why) {
  index.trailing = 0;
  const uint64_t size = src.Size();
  const FormatRow* row = RowOf(index.format);
  const auto headerAt = row ? row->headerAt : nullptr;
  if (index.end >= size || headerAt == nullptr) {
    index.trailing = index.end < size ? size - index.end : 0;
    return true;
  }
  // LZH's end marker is one 0, with which a damaged header may begin too.
  const uint64_t from = index.format == ArchiveFormat::Lzh ? index.end - 1 : index.end;
  for (uint64_t at = from; at < size; at += kTailChunk) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size - at, kTailChunk + kHeaderReach));
    std::string bytes;
    if (!src.ReadAt(at, n, bytes)) return Fail(why, "archive unreadable");
    for (size_t p = 0; p < std::min(n, kTailChunk); ++p) {
      if (headerAt(bytes, p, size - at - p)) {
        return Fail(why, std::string("a member's header after the end of the ") +
                             FormatName(index.format) + " archive (damaged)");
      }
    }
  }
  index.trailing = size - index.end;
  return true;
}

}  // namespace

const char* FormatName(ArchiveFormat format) {
  const FormatRow* row = RowOf(format);
  return row ? row->name : "no archive";
}

bool StringSource::ReadAt(uint64_t offset, size_t n, std::string& out) const {
  if (offset > data_.size() || n > data_.size() - offset) return false;
  out.assign(data_, static_cast<size_t>(offset), n);
  return true;
}

bool ZipEndRecordPresent(const ByteSource& source) {
  uint64_t at = 0;
  std::string record;
  return readers::FindZipEnd(source, at, record);
}

ArchiveFormat SniffFormat(const ByteSource& src, bool behindStub, uint64_t& start) {
  start = 0;
  std::string h;
  if (!src.ReadAt(0, static_cast<size_t>(std::min<uint64_t>(src.Size(), 128)), h) || h.size() < 2)
    return ArchiveFormat::None;
  if (behindStub) {
    // A self-extractor (.COM or .EXE): LZH data behind the code (the first
    // place where a whole header chain holds), an ARJ or RAR archive behind
    // it (ARJ's main header with its CRC, RAR's marker), or a ZIP whose
    // directory is found from the end.
    std::string head;
    src.ReadAt(0, static_cast<size_t>(std::min<uint64_t>(src.Size(), 1u << 17)), head);
    for (size_t p = 0; p + 22 <= head.size(); ++p) {
      if (!readers::LzhMemberHeaderAt(head, p, src.Size() - p)) continue;
      ArchiveIndex probe;
      std::string why;
      if (readers::ReadLzh(src, p, probe, why)) {
        start = p;
        return ArchiveFormat::Lzh;
      }
    }
    // The code may hold the marker it looks for: the first place whose
    // whole archive reads counts.
    for (size_t p = 0; p + 11 <= head.size(); ++p) {
      ArchiveIndex probe;
      std::string why;
      if (head.compare(p, 7, "Rar!\x1A\x07\x00", 7) == 0 && readers::ReadRar(src, p, probe, why)) {
        start = p;
        return ArchiveFormat::Rar;
      }
      if (head[p] == '\x60' && head[p + 1] == '\xEA' && head[p + 10] == 2 &&
          readers::ArjHeaderAt(head, p, src.Size() - p) && readers::ReadArj(src, p, probe, why)) {
        start = p;
        return ArchiveFormat::Arj;
      }
    }
    return ZipEndRecordPresent(src) ? ArchiveFormat::Zip : ArchiveFormat::None;
  }
  for (const FormatRow& row : FormatRows()) {
    if (row.magic && row.magic(h)) return row.format;
  }
  return ArchiveFormat::None;
}

bool ReadArchiveIndex(const ByteSource& source, ArchiveFormat format, uint64_t start,
                      ArchiveIndex& index, std::string& why) {
  index = ArchiveIndex();
  index.format = format;
  const FormatRow* row = RowOf(format);
  if (row == nullptr) return Fail(why, "not an archive");
  return row->read(source, start, index, why) && CheckTail(source, index, why);
}

}  // namespace kolbex::bundle
