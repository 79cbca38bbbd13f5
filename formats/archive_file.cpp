#include "formats/archive_file.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "formats/bytes.h"

namespace kolbex {

bool EndArchiveFile(std::fstream& out, const std::string& outPath, uint64_t end,
                    std::string_view marker, std::string& error) {
  out.seekp(static_cast<std::streamoff>(end));
  out.write(marker.data(), static_cast<std::streamsize>(marker.size()));
  out.flush();
  const bool ok = static_cast<bool>(out);
  out.close();
  std::error_code ec;
  std::filesystem::resize_file(outPath, end + marker.size(), ec);
  if (!ok || ec || out.fail()) {
    error = "cannot write " + outPath;
    return false;
  }
  return true;
}

bool StoreUnshrunk(std::ifstream& in, std::fstream& out, uint64_t dataAt, uint64_t original,
                   uint16_t crc, const std::string& name, std::string& error) {
  in.clear();
  in.seekg(0);
  out.seekp(static_cast<std::streamoff>(dataAt));
  std::vector<char> chunk(1 << 16);
  uint64_t copied = 0;
  uint16_t again = 0;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const size_t n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    again = Crc16Arc(std::string_view(chunk.data(), n), again);
    copied += n;
    out.write(chunk.data(), static_cast<std::streamsize>(n));
  }
  if (in.bad() || copied != original || again != crc) {
    error = name + " changed while it was packed";
    return false;
  }
  return true;
}

}  // namespace kolbex
