#pragma once
// The run's problem lines on the standard error, its records appended to a
// file (KOLBEX_LOG).

#include <string>

#include "output/run_log.h"

namespace kolbex {

class HostRunLog : public RunLog {
 public:
  // recordPath: "" for no records.
  explicit HostRunLog(std::string recordPath) : path_(std::move(recordPath)) {}
  ~HostRunLog() override;
  HostRunLog(const HostRunLog&) = delete;
  HostRunLog& operator=(const HostRunLog&) = delete;

  void Problem(const std::string& line) override;
  void Record(const std::string& json) override;

 private:
  std::string path_;
  int fd_ = -1;
  bool failed_ = false;  // the file could not be opened: said once
};

// Screen bytes above 127 in a record as the UTF-8 of their CP437 glyphs, so
// that the record is valid JSON whatever a DOS name holds.
std::string RecordUtf8(const std::string& json);

}  // namespace kolbex
