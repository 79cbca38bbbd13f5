#pragma once

#include <cstdint>
#include <string>

#include "formats/archive_index.h"

namespace kolbex::bundle {

// An archive's bytes read from its file (regular files only, links
// followed), for the directory readers of archive_index.h.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool good() const { return fd_ >= 0; }
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, size_t n, std::string& out) const override;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace kolbex::bundle
