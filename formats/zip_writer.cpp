#include "formats/zip_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "formats/archive_file.h"
#include "formats/bytes.h"

namespace kolbex {

namespace {

// libdeflate's near-optimal parse: about 6 % smaller than zip -9 on text.
// Level 12 takes 0.1 % more off for a quarter more time.
constexpr int kLevel = 10;
// A deflater holds 5.6 to 8.6 MB at this level. An archive with a member
// past this size is packed on the caller's thread alone, so a large upload
// stays under 16 MB; a small one takes no more threads than it has pieces.
// Two deflaters on half-megabyte pieces keep both busy in a typical upload
// (one large member and some small ones) and were faster than four on
// pieces of 1 MB, for 0.14 % more bytes and 20 MB at most instead of 25.
constexpr uint64_t kLargeMember = uint64_t{4} << 20;
constexpr unsigned kMostThreads = 2;
constexpr unsigned kThreadsForLarge = 1;
// Pieces read ahead while the oldest is still being deflated, so that a
// thread done with a small piece takes the next one instead of waiting for
// a large piece's turn to be written (0.06 nearer the floor in the large
// case, 1 MB more at most).
constexpr unsigned kPiecesAhead = 4;

constexpr uint16_t kVersion = 20;        // 2.0: Deflate, directories
constexpr uint16_t kMaximumFlag = 0x02;  // as PKZIP -ex marks its members
constexpr uint16_t kStored = 0, kDeflated = 8;

// --- reading our own Deflate streams back, to join pieces ---------------

class BitReader {
 public:
  BitReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  uint32_t Peek(unsigned n) const {
    uint64_t v = 0;
    const size_t at = static_cast<size_t>(pos_ >> 3);
    for (size_t i = 0; i < 5 && at + i < size_; ++i) v |= uint64_t{data_[at + i]} << (8 * i);
    return static_cast<uint32_t>((v >> (pos_ & 7)) & ((uint64_t{1} << n) - 1));
  }
  void Skip(unsigned n) { pos_ += n; }
  uint32_t Get(unsigned n) {
    uint32_t v = Peek(n);
    pos_ += n;
    return v;
  }
  void AlignToByte() { pos_ = (pos_ + 7) & ~uint64_t{7}; }
  uint64_t Pos() const { return pos_; }
  void SetPos(uint64_t pos) { pos_ = pos; }
  bool Overrun() const { return pos_ > uint64_t{size_} * 8; }

 private:
  const unsigned char* data_;
  size_t size_;
  uint64_t pos_ = 0;
};

// A canonical Huffman code as a table indexed by the next maxLen bits:
// symbol << 4 | length, 0 where no code starts.
class HuffmanTable {
 public:
  bool Build(const uint8_t* lengths, size_t count) {
    std::array<unsigned, 16> perLength{};
    maxLen_ = 0;
    for (size_t i = 0; i < count; ++i) {
      if (lengths[i] > 15) return false;
      ++perLength[lengths[i]];
      maxLen_ = std::max<unsigned>(maxLen_, lengths[i]);
    }
    perLength[0] = 0;
    std::array<unsigned, 16> next{};
    unsigned code = 0;
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
      code = (code + perLength[len - 1]) << 1;
      next[len] = code;
      left = (left << 1) - static_cast<int>(perLength[len]);
      if (left < 0) return false;  // over-subscribed
    }
    table_.assign(size_t{1} << maxLen_, 0);
    for (size_t sym = 0; sym < count; ++sym) {
      const unsigned len = lengths[sym];
      if (len == 0) continue;
      unsigned c = next[len]++, reversed = 0;
      for (unsigned i = 0; i < len; ++i) reversed |= ((c >> i) & 1) << (len - 1 - i);
      for (size_t r = reversed; r < table_.size(); r += size_t{1} << len) {
        table_[r] = static_cast<uint16_t>(sym << 4 | len);
      }
    }
    return true;
  }
  int Decode(BitReader& bits) const {
    if (maxLen_ == 0) return -1;
    const uint16_t e = table_[bits.Peek(maxLen_)];
    if (e == 0) return -1;
    bits.Skip(e & 15);
    return e >> 4;
  }

 private:
  std::vector<uint16_t> table_;
  unsigned maxLen_ = 0;
};

constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool ReadDynamicCodes(BitReader& bits, HuffmanTable& literals, HuffmanTable& distances) {
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
  const unsigned nLit = bits.Get(5) + 257, nDist = bits.Get(5) + 1, nLen = bits.Get(4) + 4;
  uint8_t lenLengths[19] = {};
  for (unsigned i = 0; i < nLen; ++i) lenLengths[kOrder[i]] = static_cast<uint8_t>(bits.Get(3));
  HuffmanTable lenCode;
  if (nLit > 286 || nDist > 30 || !lenCode.Build(lenLengths, 19)) return false;
  uint8_t lengths[286 + 30] = {};
  for (unsigned i = 0; i < nLit + nDist;) {
    int sym = lenCode.Decode(bits);
    unsigned repeat = 0;
    uint8_t value = 0;
    if (sym < 0) return false;
    if (sym < 16) {
      lengths[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    if (sym == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + bits.Get(2);
    } else {
      repeat = sym == 17 ? 3 + bits.Get(3) : 11 + bits.Get(7);
    }
    if (i + repeat > nLit + nDist || bits.Overrun()) return false;
    while (repeat-- > 0) lengths[i++] = value;
  }
  return literals.Build(lengths, nLit) && distances.Build(lengths + nLit, nDist);
}

// --- deflating on a few threads ------------------------------------------

// One piece of one member: its data, and its deflated form once done.
struct Piece {
  size_t member = 0;
  bool first = false, last = false;
  std::string data;
  std::string packed;
  bool done = false;
};

void DeflatePiece(libdeflate_compressor* compressor, Piece& piece) {
  piece.packed.resize(libdeflate_deflate_compress_bound(compressor, piece.data.size()));
  size_t n = libdeflate_deflate_compress(compressor, piece.data.data(), piece.data.size(),
                                         piece.packed.data(), piece.packed.size());
  piece.packed.resize(n);  // never 0: the bound always fits
  if (piece.last) return;
  uint64_t lastBlock = 0, end = 0;
  // Our own stream always reads; a failure here would be a libdeflate fault,
  // and the read-back would catch the member.
  if (!FindDeflateEnd(reinterpret_cast<const unsigned char*>(piece.packed.data()),
                      piece.packed.size(), lastBlock, end)) {
    return;
  }
  // The last block is no longer the last, and an empty stored block ends
  // the piece on a byte boundary, where the next piece's stream begins.
  piece.packed[lastBlock >> 3] =
      static_cast<char>(piece.packed[lastBlock >> 3] & ~(1 << (lastBlock & 7)));
  const uint64_t headerEnd = end + 3;  // BFINAL 0, BTYPE 00
  piece.packed.resize(static_cast<size_t>((headerEnd + 7) >> 3));
  for (uint64_t bit = end; bit < uint64_t{piece.packed.size()} * 8; ++bit) {
    piece.packed[bit >> 3] = static_cast<char>(piece.packed[bit >> 3] & ~(1 << (bit & 7)));
  }
  piece.packed.append("\x00\x00\xFF\xFF", 4);
}

class Deflaters {
 public:
  // One thread is the caller's own: no thread is started for it.
  explicit Deflaters(unsigned threads) {
    for (unsigned i = 0; threads > 1 && i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~Deflaters() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  Deflaters(const Deflaters&) = delete;
  Deflaters& operator=(const Deflaters&) = delete;

  void Submit(Piece* piece) {
    if (threads_.empty()) {
      if (!own_) own_ = Compressor();
      Deflate(own_.get(), *piece);
      piece->done = true;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(piece);
    }
    wake_.notify_one();
  }
  void Await(const Piece* piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [piece] { return piece->done; });
  }

 private:
  using CompressorPtr = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;
  static CompressorPtr Compressor() {
    return CompressorPtr(libdeflate_alloc_compressor(kLevel), libdeflate_free_compressor);
  }
  // Without a deflater (no memory) the piece stays empty: the member then
  // fails its read-back.
  static void Deflate(libdeflate_compressor* compressor, Piece& piece) {
    if (compressor) DeflatePiece(compressor, piece);
    std::string().swap(piece.data);  // its memory back before the next piece
  }
  void Work() {
    CompressorPtr compressor = Compressor();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Piece* piece = queue_.front();
      queue_.pop_front();
      lock.unlock();
      Deflate(compressor.get(), *piece);
      lock.lock();
      piece->done = true;
      done_.notify_all();
    }
  }

  CompressorPtr own_{nullptr, libdeflate_free_compressor};

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Piece*> queue_;
  bool stop_ = false;
};

// --- the archive ----------------------------------------------------------

struct Entry {
  uint16_t method = kStored, flags = 0;
  uint32_t crc = 0;
  uint64_t packed = 0, original = 0, headerAt = 0;
};

// From "version needed" to the name's length: alike in both headers.
void PutSharedFields(std::string& h, const ZipSource& m, const Entry& e) {
  PutLe16(h, kVersion);
  PutLe16(h, e.flags);
  PutLe16(h, e.method);
  PutLe16(h, m.dosTime);
  PutLe16(h, m.dosDate);
  PutLe32(h, e.crc);
  PutLe32(h, static_cast<uint32_t>(e.packed));
  PutLe32(h, static_cast<uint32_t>(e.original));
  PutLe16(h, static_cast<uint32_t>(m.name.size()));
  PutLe16(h, 0);  // no extra field
}

std::string LocalHeader(const ZipSource& m, const Entry& e) {
  std::string h;
  PutLe32(h, 0x04034B50);
  PutSharedFields(h, m, e);
  h += m.name;
  return h;
}

std::string CentralHeader(const ZipSource& m, const Entry& e) {
  std::string h;
  PutLe32(h, 0x02014B50);
  PutLe16(h, kVersion);  // made by MS-DOS (0), 2.0
  PutSharedFields(h, m, e);
  PutLe16(h, static_cast<uint32_t>(m.comment.size()));
  PutLe16(h, 0);  // disk
  PutLe16(h, 0);  // internal attributes
  const bool directory = m.name.ends_with('/');
  PutLe32(h, static_cast<uint32_t>(m.attribute | (directory ? 0x10 : 0)));
  PutLe32(h, static_cast<uint32_t>(e.headerAt));
  h += m.name;
  h += m.comment;
  return h;
}

bool Check(bool ok, std::string& error, const std::string& why) {
  if (!ok) error = why;
  return ok;
}

// Writes the member over its deflated try as stored data.
bool StoreOver(std::fstream& out, const ZipSource& m, Entry& e, uint64_t dataAt,
               std::string& error) {
  std::ifstream in(m.hostPath, std::ios::binary);
  std::vector<char> chunk(1 << 16);
  uint64_t copied = 0;
  uint32_t crc = 0;
  out.seekp(static_cast<std::streamoff>(dataAt));
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const size_t n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    crc = libdeflate_crc32(crc, chunk.data(), n);
    copied += n;
    out.write(chunk.data(), static_cast<std::streamsize>(n));
  }
  if (in.bad() || copied != e.original || crc != e.crc) {
    error = m.name + " changed while it was packed";
    return false;
  }
  e.method = kStored;
  e.flags = 0;
  e.packed = e.original;
  return true;
}

// Each member's size as it stands now (0 for a directory or what cannot be
// read, which fails later with its reason).
std::vector<uint64_t> MemberSizes(const std::vector<ZipSource>& members) {
  std::vector<uint64_t> sizes;
  for (const ZipSource& m : members) {
    std::error_code ec;
    const uint64_t size = m.hostPath.empty() ? 0 : std::filesystem::file_size(m.hostPath, ec);
    sizes.push_back(ec ? 0 : size);
  }
  return sizes;
}

}  // namespace

bool FindDeflateEnd(const unsigned char* data, size_t size, uint64_t& lastBlockBit,
                    uint64_t& endBit) {
  BitReader bits(data, size);
  static const std::pair<HuffmanTable, HuffmanTable> fixed = [] {
    std::pair<HuffmanTable, HuffmanTable> codes;
    uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    codes.first.Build(lengths, 288);
    std::fill(lengths, lengths + 30, 5);
    codes.second.Build(lengths, 30);
    return codes;
  }();
  HuffmanTable literals, distances;
  for (;;) {
    const uint64_t header = bits.Pos();
    const bool final = bits.Get(1) != 0;
    const unsigned type = bits.Get(2);
    if (type == 0) {
      bits.AlignToByte();
      const uint32_t len = bits.Get(16), nlen = bits.Get(16);
      if ((len ^ 0xFFFF) != nlen) return false;
      bits.SetPos(bits.Pos() + uint64_t{len} * 8);
    } else if (type == 1 || type == 2) {
      if (type == 2 && !ReadDynamicCodes(bits, literals, distances)) return false;
      const HuffmanTable& lit = type == 1 ? fixed.first : literals;
      const HuffmanTable& dist = type == 1 ? fixed.second : distances;
      for (;;) {
        const int sym = lit.Decode(bits);
        if (sym < 0 || bits.Overrun()) return false;
        if (sym < 256) continue;
        if (sym == 256) break;
        if (sym > 285) return false;
        bits.Skip(kLengthExtra[sym - 257]);
        const int d = dist.Decode(bits);
        if (d < 0 || d >= 30) return false;
        bits.Skip(kDistanceExtra[d]);
      }
    } else {
      return false;
    }
    if (bits.Overrun()) return false;
    if (final) {
      lastBlockBit = header;
      endBit = bits.Pos();
      return true;
    }
  }
}

std::string ZipDeflate(std::string_view data) {
  std::string out;
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(kLevel), libdeflate_free_compressor);
  size_t at = 0;
  do {
    Piece piece;
    piece.data = std::string(data.substr(at, kZipPiece));
    at += piece.data.size();
    piece.last = at >= data.size();
    DeflatePiece(compressor.get(), piece);
    out += piece.packed;
  } while (at < data.size());
  return out;
}

bool WriteZipArchive(const std::string& outPath, const std::vector<ZipSource>& members,
                     std::string_view comment, std::string& error) {
  if (!Check(members.size() <= 0xFFFF, error, "too many members for a ZIP") ||
      !Check(comment.size() <= 0xFFFF, error, "the archive comment is too long") ||
      !Check(comment.find("PK\x05\x06") == std::string_view::npos, error,
             "the archive comment holds a ZIP end signature")) {
    return false;
  }
  for (const ZipSource& m : members) {
    if (!Check(!m.name.empty() && m.name.size() <= 0xFFFF, error, "not a member name: " + m.name) ||
        !Check(m.comment.size() <= 0xFFFF, error, "the comment of " + m.name + " is too long")) {
      return false;
    }
  }
  std::fstream out(outPath, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "cannot create " + outPath;
    return false;
  }
  const std::vector<uint64_t> sizes = MemberSizes(members);
  uint64_t pieces = 0;
  for (uint64_t size : sizes) pieces += std::max<uint64_t>(1, (size + kZipPiece - 1) / kZipPiece);
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
  if (!sizes.empty() && *std::max_element(sizes.begin(), sizes.end()) > kLargeMember) {
    threads = std::min(threads, kThreadsForLarge);
  }
  threads = static_cast<unsigned>(std::min<uint64_t>(threads, std::max<uint64_t>(pieces, 1)));

  std::vector<Entry> entries(members.size());
  uint64_t at = 0;  // where the next member's local header goes
  uint64_t dataAt = 0;
  bool ok = true;
  // Pieces leave in order: each is written once deflated, its member's
  // header patched after its last piece.
  auto finish = [&](Piece& piece) {
    const ZipSource& m = members[piece.member];
    Entry& e = entries[piece.member];
    if (piece.first) {
      e.headerAt = at;
      dataAt = at + LocalHeader(m, e).size();
      out.seekp(static_cast<std::streamoff>(dataAt));
    }
    if (!m.name.ends_with('/')) {
      out.write(piece.packed.data(), static_cast<std::streamsize>(piece.packed.size()));
      e.packed += piece.packed.size();
    }
    if (!piece.last) return;
    if (m.name.ends_with('/')) {
      e.packed = 0;
    } else if (e.packed >= e.original) {
      ok = ok && StoreOver(out, m, e, dataAt, error);
    } else {
      e.method = kDeflated;
      e.flags = kMaximumFlag;
    }
    if (e.packed > 0xFFFFFFFFu || e.original > 0xFFFFFFFFu) {
      ok = ok && Check(false, error, m.name + " is too large for a ZIP");
    }
    out.seekp(static_cast<std::streamoff>(e.headerAt));
    const std::string header = LocalHeader(m, e);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    at = dataAt + e.packed;
    out.seekp(static_cast<std::streamoff>(at));
    ok = ok && Check(static_cast<bool>(out), error, "cannot write " + outPath);
  };

  {
    Deflaters deflaters(threads);
    std::deque<std::unique_ptr<Piece>> inFlight;
    auto drain = [&](size_t keep) {
      while (inFlight.size() > keep) {
        deflaters.Await(inFlight.front().get());
        if (ok) finish(*inFlight.front());
        inFlight.pop_front();
      }
    };
    for (size_t k = 0; ok && k < members.size(); ++k) {
      const ZipSource& m = members[k];
      std::ifstream in;
      if (!m.name.ends_with('/')) {
        in.open(m.hostPath, std::ios::binary);
        if (!in) ok = Check(false, error, "cannot read " + m.name);
      }
      bool first = true;
      uint64_t expected = sizes[k];  // what is left to read, as the file stood
      while (ok) {
        auto piece = std::make_unique<Piece>();
        piece->member = k;
        piece->first = first;
        first = false;
        if (in.is_open()) {
          // Room for the piece, or for one byte more than the file held:
          // a file that grew meanwhile is read on, and the read-back fails it.
          const size_t room = static_cast<size_t>(std::min<uint64_t>(kZipPiece, expected + 1));
          piece->data.resize(room);
          in.read(piece->data.data(), static_cast<std::streamsize>(room));
          piece->data.resize(static_cast<size_t>(in.gcount()));
          expected -= std::min<uint64_t>(expected, piece->data.size());
          if (in.bad()) ok = Check(false, error, "cannot read " + m.name);
          entries[k].crc = libdeflate_crc32(entries[k].crc, piece->data.data(), piece->data.size());
          entries[k].original += piece->data.size();
          piece->last = piece->data.size() < room || in.peek() == EOF;
        } else {
          piece->last = true;
        }
        const bool last = piece->last;
        drain(threads > 1 ? threads - 1 + kPiecesAhead : 0);
        deflaters.Submit(piece.get());
        inFlight.push_back(std::move(piece));
        if (last) break;
      }
    }
    drain(0);
  }
  if (!ok) return false;

  std::string tail;
  for (size_t k = 0; k < members.size(); ++k) tail += CentralHeader(members[k], entries[k]);
  if (!Check(at + tail.size() <= 0xFFFFFFFFu, error, "the archive is too large for a ZIP")) {
    return false;
  }
  const uint32_t centralSize = static_cast<uint32_t>(tail.size());
  PutLe32(tail, 0x06054B50);
  PutLe16(tail, 0);  // this disk
  PutLe16(tail, 0);  // the central directory's disk
  PutLe16(tail, static_cast<uint32_t>(members.size()));
  PutLe16(tail, static_cast<uint32_t>(members.size()));
  PutLe32(tail, centralSize);
  PutLe32(tail, static_cast<uint32_t>(at));
  PutLe16(tail, static_cast<uint32_t>(comment.size()));
  tail += comment;
  return EndArchiveFile(out, outPath, at, tail, error);
}

}  // namespace kolbex
