#pragma once

#include <cstdint>

namespace kolbex {

// Which file stands under a name, as far as a later look can tell whether
// it is still the same one: another file renamed into its place has
// another inode, one written in place another size or modification time.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

}  // namespace kolbex
