/*
 * Computes the CRCs: two table-driven 16-bit ones, and CRC-32 handed to libdeflate. UpdateCrc
 * picks one by kind and takes the last result back in, so data may arrive in pieces. Each table is
 * built on the first call that needs it and only read afterwards.
 */
#include "formats/bytes.h"

#include <libdeflate.h>

#include <array>

namespace kolbex {

namespace {

std::array<uint16_t, 256> MakeArcTable() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}

std::array<uint16_t, 256> MakeXmodemTable() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 8;
    // c grows past 16 bits here, harmlessly: only bit 15 is tested and the cast below drops the
    // rest. For i = 1, seven shifts give 8000h, the eighth 11021h, stored as 1021h.
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}

}  // namespace

uint16_t Crc16Arc(std::string_view data, uint16_t crc) {
  static const std::array<uint16_t, 256> table = MakeArcTable();
  for (unsigned char c : data) crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ c) & 0xFF]);
  return crc;
}

uint16_t Crc16Xmodem(std::string_view data, uint16_t crc) {
  static const std::array<uint16_t, 256> table = MakeXmodemTable();
  for (unsigned char c : data)
    crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ c) & 0xFF]);
  return crc;
}

uint32_t Crc32(std::string_view data, uint32_t crc) {
  return libdeflate_crc32(crc, data.data(), data.size());
}

uint32_t UpdateCrc(CrcKind kind, uint32_t crc, const char* data, size_t n) {
  const std::string_view bytes(data, n);
  switch (kind) {
    case CrcKind::Arc16:
      return Crc16Arc(bytes, static_cast<uint16_t>(crc));
    case CrcKind::Crc32:
      return Crc32(bytes, crc);
    case CrcKind::Xmodem16:
      return Crc16Xmodem(bytes, static_cast<uint16_t>(crc));
    case CrcKind::None:
      break;
  }
  // Without a CRC kind the running value comes back unchanged.
  return crc;
}

}  // namespace kolbex
