#pragma once
// The rewrite of the input directory's FILES.BBS with the new names.

#include "core/run.h"

namespace kolbex {

Flow UpdateFileListing(Run& run);
// Deletes the old archives of the files whose new archive was placed under
// another name, after the listing update: never one that FILES.BBS still
// names (the update failed or was skipped), and none with NOKILL.
Flow DeleteReplacedArchives(Run& run);

}  // namespace kolbex
