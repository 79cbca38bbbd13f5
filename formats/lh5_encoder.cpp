#include "formats/lh5_encoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <queue>
#include <thread>
#include <vector>

namespace kolbex {

namespace {

constexpr size_t kWindow = 8192;  // -lh5-: distances 1..8192
constexpr size_t kMaxMatch = 256;
constexpr size_t kMinMatch = 3;
constexpr int kNC = 510;  // 256 literals + lengths 3..256
constexpr int kNP = 14;   // position codes for an 8 KiB window
constexpr int kNT = 19;   // codes of the C-length table
constexpr int kMaxCodeLength = 16;

// Input bytes per block: the parse and its codes are fitted to one block
// at a time, and a block's tables cost a few dozen bytes.
constexpr size_t kBlockBytes = size_t{1} << 15;
// Blocks coded side by side, at most.
constexpr size_t kMostThreads = 4;
constexpr int kHashBits = 15;
// Tree nodes by position: room for the whole window and the position being
// placed, which a node 8192 back would share in a ring of the window's size.
constexpr size_t kTreeSlots = 2 * kWindow;
constexpr size_t kHashSize = size_t{1} << kHashBits;
// Search effort: tree nodes visited per position, and a match long enough
// to be taken as it is, its inner positions not searched.
constexpr int kMaxChain = 24;
constexpr size_t kNiceMatch = 64;
// Parses per block after the first, each costed with the codes the one
// before it gave.
constexpr int kCostPasses = 3;
// A pass that gains less than 1/kSettled of the block is the last.
constexpr uint64_t kSettled = 400;
// LHA 2.54's decoder gets the last bytes of a member wrong when its last
// code is a match that runs across a multiple of 32 KiB of output: no block
// ends with such a match.
constexpr int64_t kLha254Span = 32768;
constexpr size_t kOutFlush = size_t{1} << 16;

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
    // Nodes 0..n-1 are the leaves; parents follow. Ties go to the lower
    // node number, so the lengths are the same on every run.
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

int BitLength(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

// The position code of a distance d (1..8192): d - 1 in p - 1 extra bits
// behind code p, or p = d - 1 for the first two.
int PositionCode(size_t dist) { return BitLength(static_cast<uint32_t>(dist - 1)); }
int ExtraBits(int p) { return p > 1 ? p - 1 : 0; }

// Counts bits instead of writing them: the size of a block's tables.
struct BitCounter {
  uint64_t bits = 0;
  void PutBits(int len, uint32_t) { bits += static_cast<uint64_t>(len); }
};

// One block's symbols and the codes built for them.
struct BlockCodes {
  std::array<uint32_t, kNC> cFreq{};
  std::array<uint32_t, kNP> pFreq{};
  std::array<uint8_t, kNC> cLen{};
  std::array<uint16_t, kNC> cCode{};
  std::array<uint8_t, kNP> pLen{};
  std::array<uint16_t, kNP> pCode{};
  std::array<uint8_t, kNT> tLen{};
  std::array<uint16_t, kNT> tCode{};
  std::array<uint32_t, kNT> tFreq{};
  int cUsed = 0, pUsed = 0, tUsed = 0, cCount = 0;

  // The C lengths as T symbols: runs of zeros, lengths as length + 2.
  template <typename Emit>
  void ForEachT(Emit&& emit) const {
    int i = 0;
    while (i < cCount) {
      int k = cLen[static_cast<size_t>(i++)];
      if (k != 0) {
        emit(k + 2, 0, 0);
        continue;
      }
      int run = 1;
      while (i < cCount && cLen[static_cast<size_t>(i)] == 0) {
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
  }

  void Build() {
    cUsed = BuildLengths(cFreq.data(), kNC, cLen.data());
    pUsed = BuildLengths(pFreq.data(), kNP, pLen.data());
    MakeCodes(cLen.data(), kNC, cCode.data());
    MakeCodes(pLen.data(), kNP, pCode.data());
    cCount = kNC;
    while (cCount > 0 && cLen[static_cast<size_t>(cCount - 1)] == 0) --cCount;
    tFreq.fill(0);
    tLen.fill(0);
    tUsed = 0;
    if (cUsed >= 2) {
      ForEachT([&](int t, int, int) { tFreq[static_cast<size_t>(t)]++; });
      tUsed = BuildLengths(tFreq.data(), kNT, tLen.data());
      MakeCodes(tLen.data(), kNT, tCode.data());
    }
  }

  static int Only(const uint32_t* freq, int n) {
    return static_cast<int>(std::find_if(freq, freq + n, [](uint32_t f) { return f != 0; }) - freq);
  }

  // The T or P table: 3-bit lengths, 7 and up as 111 then ones and a 0.
  template <typename Out>
  static void WritePtLengths(Out& out, const uint8_t* lengths, int n, int countBits, int special) {
    while (n > 0 && lengths[n - 1] == 0) --n;
    out.PutBits(countBits, static_cast<uint32_t>(n));
    int i = 0;
    while (i < n) {
      int k = lengths[i++];
      if (k <= 6) {
        out.PutBits(3, static_cast<uint32_t>(k));
      } else {
        out.PutBits(k - 3, (1u << (k - 3)) - 2);
      }
      if (i == special) {
        int start = i;
        while (i < 6 && i < n && lengths[i] == 0) ++i;
        out.PutBits(2, static_cast<uint32_t>(i - start));
      }
    }
  }

  // The block's code count and its three tables.
  template <typename Out>
  void WriteTables(Out& out, size_t symbols) const {
    out.PutBits(16, static_cast<uint32_t>(symbols));
    if (cUsed < 2) {
      // Every C code decodes to the one symbol used, in no bits.
      out.PutBits(5, 0);
      out.PutBits(5, 0);
      out.PutBits(9, 0);
      out.PutBits(9, static_cast<uint32_t>(Only(cFreq.data(), kNC)));
    } else {
      if (tUsed < 2) {
        out.PutBits(5, 0);
        out.PutBits(5, static_cast<uint32_t>(Only(tFreq.data(), kNT)));
      } else {
        WritePtLengths(out, tLen.data(), kNT, 5, 3);
      }
      out.PutBits(9, static_cast<uint32_t>(cCount));
      ForEachT([&](int t, int extraBits, int extra) {
        out.PutBits(tLen[static_cast<size_t>(t)], tCode[static_cast<size_t>(t)]);
        out.PutBits(extraBits, static_cast<uint32_t>(extra));
      });
    }
    if (pUsed < 2) {
      int only = Only(pFreq.data(), kNP);
      if (only == kNP) only = 0;
      out.PutBits(4, 0);
      out.PutBits(4, static_cast<uint32_t>(only));
    } else {
      WritePtLengths(out, pLen.data(), kNP, 4, -1);
    }
  }

  // Bits of the whole block: tables and codes.
  uint64_t Bits(size_t symbols) const {
    BitCounter counter;
    WriteTables(counter, symbols);
    uint64_t bits = counter.bits;
    for (int c = 0; c < kNC; ++c)
      bits += uint64_t{cFreq[static_cast<size_t>(c)]} * cLen[static_cast<size_t>(c)];
    for (int p = 0; p < kNP; ++p)
      bits += uint64_t{pFreq[static_cast<size_t>(p)]} *
              static_cast<uint64_t>(pLen[static_cast<size_t>(p)] + ExtraBits(p));
    return bits;
  }
};

// What a code costs in the parse: bits under the previous parse's codes.
// A symbol that parse did not use is priced a little above its longest
// code, so it stays possible without being favoured.
struct CostModel {
  std::array<uint32_t, 256> literal{};
  std::array<uint32_t, kMaxMatch + 1> length{};
  std::array<uint32_t, kNP> position{};  // code and extra bits

  void From(const BlockCodes& codes) {
    auto longest = [](const uint8_t* len, int n) {
      int m = 0;
      for (int i = 0; i < n; ++i) m = std::max<int>(m, len[i]);
      return m;
    };
    const uint32_t cUnused =
        static_cast<uint32_t>(std::min(kMaxCodeLength, longest(codes.cLen.data(), kNC) + 2));
    const uint32_t pUnused =
        static_cast<uint32_t>(std::min(kMaxCodeLength, longest(codes.pLen.data(), kNP) + 1));
    auto cCost = [&](size_t c) -> uint32_t {
      if (codes.cUsed < 2) return codes.cFreq[c] != 0 ? 1 : cUnused;
      return codes.cLen[c] != 0 ? codes.cLen[c] : cUnused;
    };
    for (size_t b = 0; b < 256; ++b) literal[b] = cCost(b);
    for (size_t len = kMinMatch; len <= kMaxMatch; ++len)
      length[len] = cCost(len - kMinMatch + 256);
    for (int p = 0; p < kNP; ++p) {
      size_t i = static_cast<size_t>(p);
      uint32_t code = codes.pUsed < 2 ? (codes.pFreq[i] != 0 ? 1 : pUnused)
                                      : (codes.pLen[i] != 0 ? codes.pLen[i] : pUnused);
      position[i] = code + static_cast<uint32_t>(ExtraBits(p));
    }
  }
};

struct Match {
  uint16_t length;
  uint16_t dist;
};

struct BitWriter {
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
  }
};

// Bytes equal from the start, at most max.
size_t CommonLength(const uint8_t* a, const uint8_t* b, size_t max) {
  size_t n = 0;
  while (n + 8 <= max) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<size_t>(__builtin_ctzll(x ^ y) / 8);
    n += 8;
  }
  while (n < max && a[n] == b[n]) ++n;
  return n;
}

// Codes one block on its own: its search trees start from the window
// before it, so blocks may be coded side by side and the stream is the same
// however many are.
class BlockCoder {
 public:
  BlockCoder() : head(kHashSize, -1), left(kTreeSlots, -1), right(kTreeSlots, -1) {}

  // The block [from, from + n) of data, whose first byte is at stream
  // position dataBase and of which dataFill bytes are there (the window
  // before the block, the block, and what follows, up to a longest match).
  void Code(const uint8_t* data, int64_t dataBase, size_t dataFill, size_t from, size_t n) {
    buf = data;
    base = dataBase;
    fill = dataFill;
    std::fill(head.begin(), head.end(), -1);
    shortLook = false;
    for (size_t i = from - std::min(from, kWindow); i < from; ++i) Find(i, 0, false);
    cur = from;
    writer = BitWriter();
    CodeBlock(n);
  }
  const BitWriter& Bits() const { return writer; }

 private:
  const uint8_t* buf = nullptr;
  int64_t base = 0;  // stream position of buf[0]
  size_t cur = 0;    // the block's first byte, index into buf
  size_t fill = 0;   // bytes in buf
  std::vector<int64_t> head, left, right;
  bool shortLook = false;  // a node was placed by fewer than kMaxMatch bytes
  BitWriter writer;

  // The block being parsed: each position's matches, longest last, each
  // with the nearest distance for its length.
  std::vector<Match> matches;
  std::vector<uint32_t> firstMatch;
  std::vector<uint32_t> cost;
  std::vector<Match> tokens, bestTokens;  // length 1: a literal

  uint32_t Hash(size_t i) const {
    uint32_t v = (uint32_t{buf[i]} << 16) | (uint32_t{buf[i + 1]} << 8) | buf[i + 2];
    return (v * 2654435761u) >> (32 - kHashBits);
  }
  // Puts the bytes at i into the search tree of their hash, which orders
  // the window's earlier positions by the (up to 256) bytes that follow
  // them, so the walk down meets ever longer matches at ever nearer
  // distances first. With record, each match longer than the one before
  // (cut at cap) is kept. Returns the longest length kept.
  size_t Find(size_t i, size_t cap, bool record) {
    // The tree is ordered by all the bytes a match may take, also beyond
    // the block; only the matches kept stop at its end.
    const size_t look = std::min(kMaxMatch, fill - i);
    if (look < kMinMatch) return 0;
    shortLook = shortLook || look < kMaxMatch;
    const int64_t pos = base + static_cast<int64_t>(i);
    const int64_t limit = pos - static_cast<int64_t>(kWindow);
    const uint32_t h = Hash(i);
    int64_t cand = head[h];
    head[h] = pos;
    int64_t* smaller = &left[static_cast<size_t>(pos) & (kTreeSlots - 1)];
    int64_t* larger = &right[static_cast<size_t>(pos) & (kTreeSlots - 1)];
    size_t smallerLen = 0, largerLen = 0, best = 0, kept = kMinMatch - 1;
    const uint8_t* here = buf + i;
    for (int depth = kMaxChain;; --depth) {
      if (cand < 0 || cand < limit || depth == 0) {
        *smaller = *larger = -1;
        break;
      }
      const size_t slot = static_cast<size_t>(cand) & (kTreeSlots - 1);
      const uint8_t* there = buf + (cand - base);
      size_t len = std::min(smallerLen, largerLen);
      len += CommonLength(there + len, here + len, look - len);
      if (len > best) {
        best = len;
        // Near the end of the input the order is only known as far as
        // look, and a node placed there may break the tree's promise of a
        // common start: from then on what is kept is compared whole.
        size_t take = std::min(len, cap);
        if (shortLook && take > kept && std::memcmp(there, here, take) != 0)
          take = CommonLength(there, here, take);
        if (take > kept) {
          kept = take;
          if (record)
            matches.push_back({static_cast<uint16_t>(take), static_cast<uint16_t>(pos - cand)});
        }
      }
      if (len == look) {
        // The same as far as we look: pos takes the node's place.
        *smaller = left[slot];
        *larger = right[slot];
        break;
      }
      if (there[len] < here[len]) {
        *smaller = cand;
        smaller = &right[slot];
        cand = *smaller;
        smallerLen = len;
      } else {
        *larger = cand;
        larger = &left[slot];
        cand = *larger;
        largerLen = len;
      }
    }
    return kept >= kMinMatch ? kept : 0;
  }

  // Every position's matches in [cur, cur + n).
  void FindMatches(size_t n) {
    matches.clear();
    firstMatch.assign(n + 1, 0);
    size_t k = 0;
    while (k < n) {
      firstMatch[k] = static_cast<uint32_t>(matches.size());
      size_t longest = Find(cur + k, std::min(kMaxMatch, n - k), true);
      ++k;
      if (longest >= kNiceMatch) {
        // Taken as it is: its inner positions only join the trees.
        for (size_t end = k - 1 + longest; k < end; ++k) {
          firstMatch[k] = static_cast<uint32_t>(matches.size());
          Find(cur + k, std::min(kMaxMatch, n - k), false);
        }
      }
    }
    firstMatch[n] = static_cast<uint32_t>(matches.size());
  }

  // The cheapest parse of [cur, cur + n) under the model, into tokens.
  // lastStartMin: the stream position before which no code ending the
  // block may start (the LHA 2.54 rule), -1 for none.
  //
  // best[k] holds the cost of reaching k shifted left by 9, with the
  // length of the last step in the low bits: one compare keeps the cheaper
  // step, and on a tie the shorter. A match's distance is found again
  // from its length when the parse is read back.
  void Parse(size_t n, const CostModel& model, int64_t lastStartMin) {
    constexpr int kShift = 9;
    std::array<uint32_t, kMaxMatch + 1> lengthStep{};
    for (size_t len = kMinMatch; len <= kMaxMatch; ++len)
      lengthStep[len] = (model.length[len] << kShift) | static_cast<uint32_t>(len);
    std::array<uint32_t, 256> literalStep{};
    for (size_t b = 0; b < 256; ++b) literalStep[b] = (model.literal[b] << kShift) | 1u;
    cost.assign(n + 1, UINT32_MAX);
    cost[0] = 0;
    const int64_t start = base + static_cast<int64_t>(cur);
    for (size_t k = 0; k < n; ++k) {
      const uint32_t here = cost[k] & ~((1u << kShift) - 1);
      cost[k + 1] = std::min(cost[k + 1], here + literalStep[buf[cur + k]]);
      size_t len = kMinMatch;
      const bool mayEnd = start + static_cast<int64_t>(k) >= lastStartMin;
      uint32_t* to = cost.data() + k;
      for (uint32_t m = firstMatch[k]; m < firstMatch[k + 1]; ++m) {
        const Match match = matches[m];
        const uint32_t dc =
            here + (model.position[static_cast<size_t>(PositionCode(match.dist))] << kShift);
        size_t last = match.length;
        if (!mayEnd && k + last == n) --last;
        for (; len <= last; ++len) to[len] = std::min(to[len], dc + lengthStep[len]);
        len = std::max<size_t>(len, match.length + 1);
      }
    }
    tokens.clear();
    for (size_t k = n; k > 0;) {
      Match step{static_cast<uint16_t>(cost[k] & ((1u << kShift) - 1)), 0};
      k -= step.length;
      if (step.length > 1) {
        uint32_t m = firstMatch[k];
        while (matches[m].length < step.length) ++m;
        step.dist = matches[m].dist;
      }
      tokens.push_back(step);
    }
    std::reverse(tokens.begin(), tokens.end());
  }

  // Longest match at every step, for the first costs.
  void ParseGreedy(size_t n, int64_t lastStartMin) {
    tokens.clear();
    const int64_t start = base + static_cast<int64_t>(cur);
    size_t k = 0;
    while (k < n) {
      Match step{1, 0};
      if (firstMatch[k + 1] > firstMatch[k]) {
        step = matches[firstMatch[k + 1] - 1];
        if (k + step.length == n && start + static_cast<int64_t>(k) < lastStartMin) step = {1, 0};
      }
      tokens.push_back(step);
      k += step.length;
    }
  }

  void Count(BlockCodes& codes, size_t at) const {
    codes.cFreq.fill(0);
    codes.pFreq.fill(0);
    for (const Match& t : tokens) {
      if (t.length == 1) {
        codes.cFreq[buf[at]]++;
      } else {
        codes.cFreq[t.length - kMinMatch + 256]++;
        codes.pFreq[static_cast<size_t>(PositionCode(t.dist))]++;
      }
      at += t.length;
    }
  }

  // Codes [cur, cur + n) as one block.
  void CodeBlock(size_t n) {
    if (n == 0) return;
    int64_t lastStartMin = -1;
    const int64_t end = base + static_cast<int64_t>(cur + n);
    if (end > kLha254Span) lastStartMin = (end - 1) / kLha254Span * kLha254Span;
    FindMatches(n);
    BlockCodes codes;
    ParseGreedy(n, lastStartMin);
    Count(codes, cur);
    codes.Build();
    uint64_t bestBits = codes.Bits(tokens.size());
    bestTokens = tokens;
    CostModel model;
    for (int pass = 0; pass < kCostPasses; ++pass) {
      model.From(codes);
      Parse(n, model, lastStartMin);
      Count(codes, cur);
      codes.Build();
      uint64_t bits = codes.Bits(tokens.size());
      const bool settled = bits + bestBits / kSettled >= bestBits;
      if (bits < bestBits) {
        bestBits = bits;
        bestTokens = tokens;
      }
      if (settled) break;
    }
    tokens.swap(bestTokens);
    Count(codes, cur);
    codes.Build();
    codes.WriteTables(writer, tokens.size());
    size_t at = cur;
    for (const Match& t : tokens) {
      if (t.length == 1) {
        uint8_t c = buf[at];
        writer.PutBits(codes.cLen[c], codes.cCode[c]);
      } else {
        size_t c = t.length - kMinMatch + 256;
        writer.PutBits(codes.cLen[c], codes.cCode[c]);
        int p = PositionCode(t.dist);
        writer.PutBits(codes.pLen[static_cast<size_t>(p)], codes.pCode[static_cast<size_t>(p)]);
        if (p > 1) writer.PutBits(p - 1, static_cast<uint32_t>(t.dist - 1) & ((1u << (p - 1)) - 1));
      }
      at += t.length;
    }
  }
};

}  // namespace

struct Lh5Encoder::State {
  State(Sink s, size_t threads)
      : sink(std::move(s)),
        batch(threads != 0
                  ? threads
                  : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMostThreads)) {
    buf.resize(kWindow + batch * kBlockBytes + kMaxMatch + kBlockBytes);
  }

  Sink sink;
  const size_t batch;  // blocks coded side by side
  std::vector<uint8_t> buf;
  int64_t base = 0;                                 // stream position of buf[0]
  size_t cur = 0;                                   // first byte not yet coded, index into buf
  size_t fill = 0;                                  // bytes in buf
  std::vector<std::unique_ptr<BlockCoder>> coders;  // made as they are needed
  BitWriter writer;

  void FlushOut() {
    if (!writer.out.empty()) sink(writer.out.data(), writer.out.size());
    writer.out.clear();
  }

  // Codes count blocks from cur, the last one last bytes long, side by
  // side, and puts their bits behind each other.
  void CodeBlocks(size_t count, size_t last) {
    while (coders.size() < count) coders.push_back(std::make_unique<BlockCoder>());
    auto code = [this, count, last](size_t b) {
      coders[b]->Code(buf.data(), base, fill, cur + b * kBlockBytes,
                      b + 1 == count ? last : kBlockBytes);
    };
    std::vector<std::thread> threads;
    for (size_t b = 1; b < count; ++b) threads.emplace_back(code, b);
    code(0);
    for (std::thread& t : threads) t.join();
    for (size_t b = 0; b < count; ++b) {
      const BitWriter& bits = coders[b]->Bits();
      for (char c : bits.out) writer.PutBits(8, static_cast<unsigned char>(c));
      writer.PutBits(bits.bits, static_cast<uint32_t>(bits.acc));
    }
    cur += (count - 1) * kBlockBytes + last;
    if (writer.out.size() >= kOutFlush) FlushOut();
  }

  // Drops what has left the window so more input fits.
  void Slide() {
    size_t keep = std::min(cur, kWindow);
    size_t shift = cur - keep;
    if (shift == 0) return;
    std::memmove(buf.data(), buf.data() + shift, fill - shift);
    base += static_cast<int64_t>(shift);
    cur -= shift;
    fill -= shift;
  }
};

Lh5Encoder::Lh5Encoder(Sink sink, size_t threads) : state_(new State(std::move(sink), threads)) {}
Lh5Encoder::~Lh5Encoder() { delete state_; }

void Lh5Encoder::Write(std::string_view data) {
  State& s = *state_;
  while (!data.empty()) {
    if (s.fill == s.buf.size()) s.Slide();
    size_t n = std::min(data.size(), s.buf.size() - s.fill);
    std::memcpy(s.buf.data() + s.fill, data.data(), n);
    s.fill += n;
    data.remove_prefix(n);
    // Blocks are coded once the longest match from their last byte can be
    // seen; the last block is left for Finish, which knows where the
    // member ends.
    if (s.fill - s.cur > s.batch * kBlockBytes + kMaxMatch) s.CodeBlocks(s.batch, kBlockBytes);
  }
}

void Lh5Encoder::Finish() {
  State& s = *state_;
  while (s.fill > s.cur) {
    const size_t left = s.fill - s.cur;
    const size_t count = std::min(s.batch, (left + kBlockBytes - 1) / kBlockBytes);
    s.CodeBlocks(count, std::min(kBlockBytes, left - (count - 1) * kBlockBytes));
  }
  if (s.writer.bits > 0) s.writer.PutBits(8 - s.writer.bits, 0);
  s.FlushOut();
}

std::string Lh5Compress(std::string_view input) {
  std::string out;
  Lh5Encoder encoder([&out](const char* d, size_t n) { out.append(d, n); });
  encoder.Write(input);
  encoder.Finish();
  return out;
}

}  // namespace kolbex
