/*
 * Finishes an archive in a fixed order: marker, flush, close, then the cut by path.
 */
#include "formats/archive_file.h"

#include <filesystem>
#include <system_error>

namespace kolbex {

bool EndArchiveFile(std::fstream& out, const std::string& outPath, uint64_t end,
                    std::string_view marker, std::string& error) {
  out.seekp(static_cast<std::streamoff>(end));
  out.write(marker.data(), static_cast<std::streamsize>(marker.size()));
  out.flush();
  const bool ok = static_cast<bool>(out);
  // Closed before the cut, so no buffered byte lands behind the new end: 500 plus a two-byte
  // marker leaves 502.
  out.close();
  std::error_code ec;
  std::filesystem::resize_file(outPath, end + marker.size(), ec);
  if (!ok || ec || out.fail()) {
    error = "cannot write " + outPath;
    return false;
  }
  return true;
}

}  // namespace kolbex
