#include "archivers/sfx_hook.h"

#include "archivers/safe_unpack_posix.h"

namespace kolbex::bundle {

// A self-extracting archive is never run: its members are unpacked in its
// place with the same safe, all-or-nothing extraction as the archivers'.
bool TryUnpackSelfExtractor(const std::string& hostPath) { return UnpackSelfExtractor(hostPath); }

}  // namespace kolbex::bundle
