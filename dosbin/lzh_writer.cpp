#include "dosbin/lzh_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <queue>

#include "dosbin/archive_file.h"

namespace kolbex {

namespace {

constexpr size_t kWindow = 8192;  // -lh5-: distances 1..8192
constexpr size_t kMaxMatch = 256;
constexpr size_t kMinMatch = 3;
constexpr int kNC = 510;  // 256 literals + lengths 3..256
constexpr int kNP = 14;   // position codes for an 8 KiB window
constexpr int kNT = 19;   // codes of the C-length table
constexpr int kMaxCodeLength = 16;

constexpr size_t kBufferSize = 1 << 16;  // window + lookahead + room to read into
constexpr int kHashBits = 15;
constexpr size_t kHashSize = size_t{1} << kHashBits;
// Search effort: candidates per position, and a match long enough to stop
// looking (and to skip the lazy look one byte further).
constexpr int kMaxChain = 128;
constexpr size_t kGoodEnough = 128;
// Symbols per block: large enough that the tables cost little, small
// enough that the codes follow the data.
constexpr size_t kBlockSymbols = 16384;
constexpr size_t kOutFlush = 1 << 16;

// Code lengths of a Huffman code for freq, none longer than maxLen. Unused
// symbols get 0. With fewer than two used symbols the lengths stay 0 and
// the caller writes the single-symbol form.
int BuildLengths(const uint32_t* freqIn, int n, uint8_t* lengths) {
  std::fill(lengths, lengths + n, 0);
  std::vector<uint64_t> freq(freqIn, freqIn + n);
  int used = 0;
  for (int i = 0; i < n; ++i) used += freq[i] != 0;
  if (used < 2) return used;
  for (;;) {
    // Nodes 0..n-1 are the leaves; parents follow.
    std::vector<int> parent(2 * n, -1);
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (int i = 0; i < n; ++i)
      if (freq[i] != 0) heap.push({freq[i], i});
    int next = n;
    while (heap.size() > 1) {
      Item a = heap.top();
      heap.pop();
      Item b = heap.top();
      heap.pop();
      parent[a.second] = next;
      parent[b.second] = next;
      heap.push({a.first + b.first, next++});
    }
    int longest = 0;
    for (int i = 0; i < n; ++i) {
      if (freq[i] == 0) continue;
      int depth = 0;
      for (int p = i; parent[p] != -1; p = parent[p]) ++depth;
      lengths[i] = static_cast<uint8_t>(depth);
      longest = std::max(longest, depth);
    }
    if (longest <= kMaxCodeLength) return used;
    // Too deep: flatten the frequencies and build again.
    for (auto& f : freq)
      if (f != 0) f = (f + 1) / 2;
  }
}

// Canonical codes: shorter codes first, within a length in symbol order.
void MakeCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  std::array<uint32_t, kMaxCodeLength + 2> count{}, next{};
  for (int i = 0; i < n; ++i) count[lengths[i]]++;
  count[0] = 0;
  uint32_t code = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (int i = 0; i < n; ++i)
    if (lengths[i] != 0) codes[i] = static_cast<uint16_t>(next[lengths[i]]++);
}

int BitLength(uint32_t v) {
  int n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

}  // namespace

struct Lh5Encoder::State {
  explicit State(Sink s) : sink(std::move(s)) {
    buf.resize(kBufferSize);
    head.assign(kHashSize, -1);
    prev.assign(kWindow, -1);
    codes.reserve(kBlockSymbols);
    dists.reserve(kBlockSymbols);
  }

  Sink sink;
  std::vector<uint8_t> buf;
  int64_t base = 0;  // stream position of buf[0]
  size_t cur = 0;    // next byte to code, index into buf
  size_t fill = 0;   // bytes in buf
  std::vector<int64_t> head, prev;

  // The lazy match: a match found one byte back, held to see whether the
  // next byte starts a longer one.
  bool pending = false;
  size_t pendingLen = 0, pendingDist = 0;

  // The block being gathered.
  std::vector<uint16_t> codes;  // C symbols
  std::vector<uint16_t> dists;  // distance - 1, one per match
  std::array<uint32_t, kNC> cFreq{};
  std::array<uint32_t, kNP> pFreq{};

  std::string out;
  uint64_t acc = 0;
  int bits = 0;

  void PutBits(int len, uint32_t value) {
    if (len == 0) return;
    acc = (acc << len) | (value & ((uint64_t{1} << len) - 1));
    bits += len;
    while (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
    acc &= (uint64_t{1} << bits) - 1;
    if (out.size() >= kOutFlush) FlushOut();
  }
  void FlushOut() {
    if (!out.empty()) sink(out.data(), out.size());
    out.clear();
  }

  uint32_t Hash(size_t i) const {
    uint32_t v = (uint32_t{buf[i]} << 16) | (uint32_t{buf[i + 1]} << 8) | buf[i + 2];
    return (v * 2654435761u) >> (32 - kHashBits);
  }
  void Insert(size_t i) {
    if (i + kMinMatch > fill) return;
    int64_t pos = base + static_cast<int64_t>(i);
    uint32_t h = Hash(i);
    prev[static_cast<size_t>(pos) & (kWindow - 1)] = head[h];
    head[h] = pos;
  }
  // Longest match for the bytes at i among the earlier positions with the
  // same hash; insert i afterwards.
  void Find(size_t i, size_t& len, size_t& dist) const {
    len = 0;
    dist = 0;
    size_t maxLen = std::min(kMaxMatch, fill - i);
    if (maxLen < kMinMatch) return;
    int64_t pos = base + static_cast<int64_t>(i);
    int64_t limit = pos - static_cast<int64_t>(kWindow);
    int64_t cand = head[Hash(i)];
    const uint8_t* here = buf.data() + i;
    for (int chain = kMaxChain; cand >= 0 && cand >= limit && chain > 0; --chain) {
      const uint8_t* there = buf.data() + (cand - base);
      if (there[len] == here[len] && there[0] == here[0] && there[1] == here[1]) {
        size_t n = 0;
        while (n < maxLen && there[n] == here[n]) ++n;
        if (n > len) {
          len = n;
          dist = static_cast<size_t>(pos - cand);
          if (n == maxLen) break;
        }
      }
      int64_t older = prev[static_cast<size_t>(cand) & (kWindow - 1)];
      if (older >= cand) break;
      cand = older;
    }
    if (len < kMinMatch) len = 0;
  }

  void Literal(uint8_t byte) {
    codes.push_back(byte);
    cFreq[byte]++;
    if (codes.size() >= kBlockSymbols) FlushBlock();
  }
  void Match(size_t len, size_t dist) {
    uint16_t c = static_cast<uint16_t>(len - kMinMatch + 256);
    uint16_t d = static_cast<uint16_t>(dist - 1);
    codes.push_back(c);
    dists.push_back(d);
    cFreq[c]++;
    pFreq[static_cast<size_t>(BitLength(d))]++;
    if (codes.size() >= kBlockSymbols) FlushBlock();
  }

  // Codes the bytes from cur on while enough lookahead is buffered (all of
  // them when finishing).
  void Code(bool finishing) {
    const size_t need = finishing ? 1 : kMaxMatch + 2;
    while (fill - cur >= need) {
      size_t len, dist;
      if (pending && pendingLen >= kGoodEnough) {
        len = 0;
        dist = 0;
      } else {
        Find(cur, len, dist);
      }
      Insert(cur);
      if (pending && pendingLen >= kMinMatch && len <= pendingLen) {
        // The match one byte back wins; cur is its second byte.
        Match(pendingLen, pendingDist);
        size_t end = cur - 1 + pendingLen;
        for (size_t p = cur + 1; p < end; ++p) Insert(p);
        cur = end;
        pending = false;
        continue;
      }
      if (pending) Literal(buf[cur - 1]);
      pending = true;
      pendingLen = len;
      pendingDist = dist;
      ++cur;
    }
    if (finishing && pending) {
      if (pendingLen >= kMinMatch) {
        Match(pendingLen, pendingDist);
      } else {
        Literal(buf[cur - 1]);
      }
      pending = false;
    }
  }

  // Drops what has left the window so more input fits.
  void Slide() {
    size_t keep = std::min(cur, kWindow + 1);  // +1: a pending byte at cur-1
    size_t shift = cur - keep;
    if (shift == 0) return;
    std::memmove(buf.data(), buf.data() + shift, fill - shift);
    base += static_cast<int64_t>(shift);
    cur -= shift;
    fill -= shift;
  }

  // The T or P table: 3-bit lengths, 7 and up as 111 then ones and a 0.
  void WritePtLengths(const uint8_t* lengths, int n, int countBits, int special) {
    while (n > 0 && lengths[n - 1] == 0) --n;
    PutBits(countBits, static_cast<uint32_t>(n));
    int i = 0;
    while (i < n) {
      int k = lengths[i++];
      if (k <= 6) {
        PutBits(3, static_cast<uint32_t>(k));
      } else {
        PutBits(k - 3, (1u << (k - 3)) - 2);
      }
      if (i == special) {
        int start = i;
        while (i < 6 && i < n && lengths[i] == 0) ++i;
        PutBits(2, static_cast<uint32_t>(i - start));
      }
    }
  }

  void FlushBlock() {
    if (codes.empty()) return;
    std::array<uint8_t, kNC> cLen{};
    std::array<uint16_t, kNC> cCode{};
    std::array<uint8_t, kNP> pLen{};
    std::array<uint16_t, kNP> pCode{};
    std::array<uint8_t, kNT> tLen{};
    std::array<uint16_t, kNT> tCode{};
    std::array<uint32_t, kNT> tFreq{};

    int cUsed = BuildLengths(cFreq.data(), kNC, cLen.data());
    int pUsed = BuildLengths(pFreq.data(), kNP, pLen.data());
    MakeCodes(cLen.data(), kNC, cCode.data());
    MakeCodes(pLen.data(), kNP, pCode.data());

    int cCount = kNC;
    while (cCount > 0 && cLen[cCount - 1] == 0) --cCount;
    // The C lengths as T symbols: runs of zeros, lengths as length + 2.
    auto forEachT = [&](auto&& emit) {
      int i = 0;
      while (i < cCount) {
        int k = cLen[i++];
        if (k != 0) {
          emit(k + 2, 0, 0);
          continue;
        }
        int run = 1;
        while (i < cCount && cLen[i] == 0) {
          ++i;
          ++run;
        }
        if (run <= 2) {
          for (int r = 0; r < run; ++r) emit(0, 0, 0);
        } else if (run <= 18) {
          emit(1, 4, run - 3);
        } else if (run == 19) {
          emit(0, 0, 0);
          emit(1, 4, 15);
        } else {
          emit(2, 9, run - 20);
        }
      }
    };
    int tUsed = 0;
    if (cUsed >= 2) {
      forEachT([&](int t, int, int) { tFreq[static_cast<size_t>(t)]++; });
      tUsed = BuildLengths(tFreq.data(), kNT, tLen.data());
      MakeCodes(tLen.data(), kNT, tCode.data());
    }

    PutBits(16, static_cast<uint32_t>(codes.size()));
    if (cUsed < 2) {
      // Every C code decodes to the one symbol used, in no bits.
      int only = static_cast<int>(
          std::find_if(cFreq.begin(), cFreq.end(), [](uint32_t f) { return f != 0; }) -
          cFreq.begin());
      PutBits(5, 0);
      PutBits(5, 0);
      PutBits(9, 0);
      PutBits(9, static_cast<uint32_t>(only));
    } else {
      if (tUsed < 2) {
        int only = static_cast<int>(
            std::find_if(tFreq.begin(), tFreq.end(), [](uint32_t f) { return f != 0; }) -
            tFreq.begin());
        PutBits(5, 0);
        PutBits(5, static_cast<uint32_t>(only));
      } else {
        WritePtLengths(tLen.data(), kNT, 5, 3);
      }
      PutBits(9, static_cast<uint32_t>(cCount));
      forEachT([&](int t, int extraBits, int extra) {
        PutBits(tLen[static_cast<size_t>(t)], tCode[static_cast<size_t>(t)]);
        PutBits(extraBits, static_cast<uint32_t>(extra));
      });
    }
    if (pUsed < 2) {
      int only = static_cast<int>(
          std::find_if(pFreq.begin(), pFreq.end(), [](uint32_t f) { return f != 0; }) -
          pFreq.begin());
      if (only == kNP) only = 0;
      PutBits(4, 0);
      PutBits(4, static_cast<uint32_t>(only));
    } else {
      WritePtLengths(pLen.data(), kNP, 4, -1);
    }

    size_t m = 0;
    for (uint16_t c : codes) {
      PutBits(cLen[c], cCode[c]);
      if (c < 256) continue;
      uint16_t d = dists[m++];
      int p = BitLength(d);
      PutBits(pLen[static_cast<size_t>(p)], pCode[static_cast<size_t>(p)]);
      if (p > 1) PutBits(p - 1, d & ((1u << (p - 1)) - 1));
    }
    codes.clear();
    dists.clear();
    cFreq.fill(0);
    pFreq.fill(0);
  }
};

Lh5Encoder::Lh5Encoder(Sink sink) : state_(new State(std::move(sink))) {}
Lh5Encoder::~Lh5Encoder() { delete state_; }

void Lh5Encoder::Write(std::string_view data) {
  State& s = *state_;
  while (!data.empty()) {
    if (s.fill == s.buf.size()) {
      s.Slide();
      if (s.fill == s.buf.size()) s.Code(false);  // cannot happen: the lookahead is small
    }
    size_t n = std::min(data.size(), s.buf.size() - s.fill);
    std::memcpy(s.buf.data() + s.fill, data.data(), n);
    s.fill += n;
    data.remove_prefix(n);
    s.Code(false);
  }
}

void Lh5Encoder::Finish() {
  State& s = *state_;
  s.Code(true);
  s.FlushBlock();
  if (s.bits > 0) s.PutBits(8 - s.bits, 0);
  s.FlushOut();
}

std::string Lh5Compress(std::string_view input) {
  std::string out;
  Lh5Encoder encoder([&out](const char* d, size_t n) { out.append(d, n); });
  encoder.Write(input);
  encoder.Finish();
  return out;
}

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
    if (ext.back() != '\xFF') ext.push_back('\xFF');
    ext.append(2, '\0');  // no further extended header
  }
  h.push_back(static_cast<char>(25 + nameLen));  // base header less its first two bytes
  h.push_back(0);                                // checksum, below
  h += f.method.substr(0, 5);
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

// CRC-16/ARC (polynomial A001h reflected, initial 0), the LZH member CRC.
class Crc16 {
 public:
  void Update(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      unsigned char b = static_cast<unsigned char>(data[i]);
      crc_ = static_cast<uint16_t>((crc_ >> 8) ^ Table()[(crc_ ^ b) & 0xFF]);
    }
  }
  uint16_t Value() const { return crc_; }

 private:
  static const std::array<uint16_t, 256>& Table() {
    static const std::array<uint16_t, 256> table = [] {
      std::array<uint16_t, 256> t{};
      for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
        t[i] = c;
      }
      return t;
    }();
    return table;
  }
  uint16_t crc_ = 0;
};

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
    const uint64_t dataAt = at + LzhLevel1Header(f).size();

    std::ifstream in(m.hostPath, std::ios::binary);
    if (!in) {
      error = "cannot read " + m.name;
      return false;
    }
    out.seekp(static_cast<std::streamoff>(dataAt));
    uint64_t packed = 0, original = 0;
    Crc16 crc;
    {
      Lh5Encoder encoder([&](const char* d, size_t n) {
        out.write(d, static_cast<std::streamsize>(n));
        packed += n;
      });
      while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        size_t n = static_cast<size_t>(in.gcount());
        if (n == 0) break;
        crc.Update(chunk.data(), n);
        original += n;
        encoder.Write(std::string_view(chunk.data(), n));
      }
      if (in.bad() || original > 0xFFFFFFFFu) {
        error = in.bad() ? "cannot read " + m.name : m.name + " is too large for LZH";
        return false;
      }
      encoder.Finish();
    }
    f.originalSize = static_cast<uint32_t>(original);
    f.crc = crc.Value();
    if (packed >= original) {
      // Did not shrink: stored, over the packed data.
      in.clear();
      in.seekg(0);
      out.seekp(static_cast<std::streamoff>(dataAt));
      uint64_t copied = 0;
      Crc16 again;
      while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        size_t n = static_cast<size_t>(in.gcount());
        if (n == 0) break;
        again.Update(chunk.data(), n);
        copied += n;
        out.write(chunk.data(), static_cast<std::streamsize>(n));
      }
      if (in.bad() || copied != original || again.Value() != f.crc) {
        error = m.name + " changed while it was packed";
        return false;
      }
      f.method = "-lh0-";
      packed = original;
    }
    f.packedSize = static_cast<uint32_t>(packed);
    out.seekp(static_cast<std::streamoff>(at));
    std::string header = LzhLevel1Header(f);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    at = dataAt + packed;
    if (!out) {
      error = "cannot write " + outPath;
      return false;
    }
  }
  return EndArchiveFile(out, outPath, at, std::string_view("\0", 1), error);
}

}  // namespace kolbex
