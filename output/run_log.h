#pragma once
// What a script reads of a run beside the transcript: the lines that say why
// a run was refused or stopped and why an upload was left as it was, and one
// record per file handled. Abstract so that tests see what a run reported.

#include <string>

namespace kolbex {

class RunLog {
 public:
  virtual ~RunLog() = default;
  // One line of a refusal, a stop or a given-up upload (the host writes it
  // to the standard error).
  virtual void Problem(const std::string& line) = 0;
  // One JSON object, without its line end, for a file whose outcome is
  // settled (the host appends it to the file KOLBEX_LOG names).
  virtual void Record(const std::string& json) = 0;
};

}  // namespace kolbex
