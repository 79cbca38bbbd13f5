#pragma once
// The rewrite of the input directory's FILES.BBS with the new names.

#include "core/run.h"

namespace kolbex {

Flow UpdateFileListing(Run& run);

}  // namespace kolbex
