#include "dosbin/sfx_hook.h"

namespace kolbex::dosbin {

// Not connected to the extractors yet: every DOS program is reported.
bool TryUnpackSelfExtractor(const std::string& /*hostPath*/) { return false; }

}  // namespace kolbex::dosbin
