#pragma once
// A host file's bytes, whole, for the tests on the host, and a count of a
// text's occurrences.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kolbex::testing {

// "" when the file cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// How often what stands in text (a line on a screen, say).
inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace kolbex::testing
