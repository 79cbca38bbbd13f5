#pragma once
// A host file's bytes, whole, for the tests on the host.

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

}  // namespace kolbex::testing
