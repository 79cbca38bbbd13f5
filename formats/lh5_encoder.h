#pragma once
// The -lh5- encoder of our LZH writer: LZSS over an 8 KiB window coded in
// static-Huffman blocks, the form LHA 2.x and LHarc-era readers decode.
// Matches are chosen by their cost under the block's own Huffman codes
// (the parse found again with the codes the previous parse gave, a few
// times over), not greedily.
//
// Pure C++ (no POSIX), so the encoder is testable on its own. Memory stays
// flat whatever the input's size: one block of input and the window.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kolbex {

// Fed in pieces; compressed bytes go to the sink as they are ready. Each
// block of 32 KiB is coded on its own from the window before it, up to
// `threads` of them side by side (0: as many as the machine has cores, at
// most four). The same input gives the same bytes however it is cut into
// pieces and however many threads code it.
class Lh5Encoder {
 public:
  using Sink = std::function<void(const char* data, size_t size)>;
  explicit Lh5Encoder(Sink sink, size_t threads = 0);
  ~Lh5Encoder();
  Lh5Encoder(const Lh5Encoder&) = delete;
  Lh5Encoder& operator=(const Lh5Encoder&) = delete;

  void Write(std::string_view data);
  // Codes what is left and flushes the last bits; call once, at the end.
  void Finish();

 private:
  struct State;
  State* state_;
};

// The whole stream at once.
std::string Lh5Compress(std::string_view input);

}  // namespace kolbex
