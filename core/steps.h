#pragma once
// The steps of a file's conversion and of the end of the run, by the codes
// the error trap decides by and prints as "at line N". A code names the step
// an error arose in, not the one that called it: an error in the listing
// update is Quiet, although the report's step starts the update.

#include <cstdint>

namespace kolbex {

enum class Step : int32_t {
  Names = 100,       // entering a file: its names ("not found" first)
  Convert = 120,     // extraction, repacking, the work directory's clean-up
  Report = 200,      // the summary report
  OpenResult = 300,  // opening and measuring a new archive: the fallback
  SizeCheck = 310,   // the size rule
  Place = 400,       // stamping and copying the new archive into place
  Quiet = 410,       // ignored: the new archive's deletion in the work
                     // directory, the listing update, the fallback
};

// The number the trap prints.
constexpr int32_t StepNumber(Step step) { return static_cast<int32_t>(step); }

}  // namespace kolbex
