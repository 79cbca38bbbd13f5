/*
 * Builds an LZH archive by writing each member's packed data first and its header afterwards, in
 * the gap left before it. The header needs the sizes and CRC, which are known only once the source
 * has run through the encoder. A running offset ties the members together: it marks where the next
 * header goes and, after the last member, where the archive's end goes.
 */
#include "formats/lzh_writer.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>

#include "formats/archive_file.h"
#include "formats/bytes.h"

namespace kolbex {

std::string LzhLevel1Header(const LzhHeaderFields& f) {
  std::string h;
  auto put16 = [&h](uint32_t v) {
    h.push_back(static_cast<char>(v & 0xFF));
    h.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  const size_t nameLen = std::min<size_t>(f.name.size(), 255);
  // The directory header: 0xFF after every directory name, as LHA writes.
  std::string ext;
  if (!f.directory.empty()) {
    ext.push_back('\x02');
    for (char c : f.directory) ext.push_back(c == '/' || c == '\\' ? '\xFF' : c);
    // "AT2" and "AT2/" both end as AT2 plus one 0xFF, giving a 7-byte extension with the type byte
    // and the closing zero word.
    if (ext.back() != '\xFF') ext.push_back('\xFF');
    ext.append(2, '\0');  // no further extended header
  }
  h.push_back(static_cast<char>(25 + nameLen));  // base header less its first two bytes
  h.push_back(0);                                // checksum, below
  h += f.method.substr(0, 5);
  // Level 1 counts the extension as part of the data to skip, so readers subtract it again to get
  // the packed size.
  put32(f.packedSize + static_cast<uint32_t>(ext.size()));  // the skip size
  put32(f.originalSize);
  put16(f.dosTime);
  put16(f.dosDate);
  h.push_back(static_cast<char>(f.attribute));
  h.push_back(1);  // header level
  h.push_back(static_cast<char>(nameLen));
  h.append(f.name, 0, nameLen);
  put16(f.crc);
  h.push_back('M');
  put16(static_cast<uint32_t>(ext.size()));  // the first extended header, 0 for none
  unsigned sum = 0;
  for (size_t i = 2; i < h.size(); ++i) sum += static_cast<unsigned char>(h[i]);
  h[1] = static_cast<char>(sum & 0xFF);
  return h + ext;
}

namespace {

constexpr size_t kReadChunk = 1 << 16;

}  // namespace

bool WriteLzhArchive(const std::string& outPath, const std::vector<LzhSource>& members,
                     std::string& error) {
  std::fstream out(outPath, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "cannot create " + outPath;
    return false;
  }
  std::vector<char> chunk(kReadChunk);
  uint64_t at = 0;  // where the next member starts
  for (const LzhSource& m : members) {
    if (m.name.empty() || m.name.size() > 255) {
      error = "not a member name: " + m.name;
      return false;
    }
    LzhHeaderFields f;
    f.method = "-lh5-";
    f.name = m.name;
    f.directory = m.directory;
    f.dosDate = m.dosDate;
    f.dosTime = m.dosTime;
    f.attribute = m.attribute;
    // Sizes, CRC and method are not final here, but they take fixed widths, so this length matches
    // the final header's.
    const uint64_t dataAt = at + LzhLevel1Header(f).size();

    std::ifstream in(m.hostPath, std::ios::binary);
    if (!in) {
      error = "cannot read " + m.name;
      return false;
    }
    out.seekp(static_cast<std::streamoff>(dataAt));
    uint64_t packed = 0, original = 0;
    uint16_t crc = 0;
    {
      Lh5Encoder encoder([&](const char* d, size_t n) {
        out.write(d, static_cast<std::streamsize>(n));
        packed += n;
      });
      FeedMember(in, chunk, crc, original, [&](std::string_view d) { encoder.Write(d); });
      if (in.bad() || original > 0xFFFFFFFFu) {
        error = in.bad() ? "cannot read " + m.name : m.name + " is too large for LZH";
        return false;
      }
      // Must come before packed is compared, since the encoder may still hand over held-back
      // output.
      encoder.Finish();
    }
    f.originalSize = static_cast<uint32_t>(original);
    f.crc = crc;
    // Equality counts as not shrinking, so an empty member (0 >= 0) is stored too.
    if (packed >= original) {
      // Did not shrink: stored, over the packed data.
      if (!StoreUnshrunk(in, out, dataAt, original, f.crc, m.name, error)) return false;
      f.method = "-lh0-";
      packed = original;
    }
    f.packedSize = static_cast<uint32_t>(packed);
    out.seekp(static_cast<std::streamoff>(at));
    std::string header = LzhLevel1Header(f);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    // For a stored member the encoder's longer output may reach past this point, so the offset,
    // not the file length, is what counts.
    at = dataAt + packed;
    if (!out) {
      error = "cannot write " + outPath;
      return false;
    }
  }
  // The explicit length 1 keeps the NUL, which a plain literal would lose.
  return EndArchiveFile(out, outPath, at, std::string_view("\0", 1), error);
}

}  // namespace kolbex
