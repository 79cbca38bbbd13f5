#pragma once
// The rewrite of the input directory's FILES.BBS with the new names.

#include "core/run.h"

namespace kolbex {

// Before the listing update: a file whose old archive changed since its
// conversion began (uploaded again) keeps it and its listing line, and the
// archive placed from the earlier file is taken back.
void WithdrawChangedUploads(Run& run);
Flow UpdateFileListing(Run& run);
// Deletes the old archives of the files whose new archive was placed under
// another name, after the listing update: never one that FILES.BBS still
// names (the update failed or was skipped), and none with NOKILL. One that
// changed meanwhile or may not be deleted stays, with a line saying why.
Flow DeleteReplacedArchives(Run& run);

}  // namespace kolbex
