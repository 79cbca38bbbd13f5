#pragma once
// The byte layouts the formats share: little-endian fields and the CRCs
// their headers and members carry. CRC-32 is libdeflate's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kolbex {

inline uint32_t Le16(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}
inline uint32_t Le32(std::string_view b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

inline void PutLe16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void PutLe32(std::string& out, uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}

// CRC-16/ARC (polynomial A001h reflected, initial 0): ARC, LZH and Zoo.
uint16_t Crc16Arc(std::string_view data, uint16_t crc = 0);
// CRC-16/XMODEM (polynomial 1021h, initial 0): LBR.
uint16_t Crc16Xmodem(std::string_view data, uint16_t crc = 0);
// CRC-32 as ZIP, ARJ and RAR have it; chained by passing the last result.
uint32_t Crc32(std::string_view data, uint32_t crc = 0);

// The CRC a member's data is held to, computed piece by piece from 0.
enum class CrcKind { None, Arc16, Crc32, Xmodem16 };
uint32_t UpdateCrc(CrcKind kind, uint32_t crc, const char* data, size_t n);

}  // namespace kolbex
