#pragma once
// Shared by the fixture tools: reading input files under their DOS names.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dosapi/dos_rules.h"

namespace kolbex::tools {

// The file's name as a DOS 8.3 name, upper-cased; "" when it is not one.
inline std::string DosNameOf(const std::string& path) {
  std::string name = UpperAscii(std::filesystem::path(path).filename().string());
  return IsValidDosName(name) ? name : std::string();
}

inline bool ReadWholeFile(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The file's modification time as DOS date and time words (local time).
inline bool DosStampOf(const std::string& path, uint16_t& date, uint16_t& time) {
  std::error_code ec;
  auto when = std::filesystem::last_write_time(path, ec);
  if (ec) return false;
  auto sys = std::chrono::file_clock::to_sys(when);
  int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
  UnixToDosWords(seconds, date, time);
  return true;
}

}  // namespace kolbex::tools
