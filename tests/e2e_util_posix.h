#pragma once
// Running the real kolbex binary in a temporary file area.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/temp_dir_posix.h"

namespace kolbex::e2e {

struct Result {
  int exitCode = -1;
  std::string out;  // stdout: the transcript
  std::string err;  // stderr: refusals, stops and given-up uploads
};

// A temporary directory mapped as drive D:, with IN, WORK and BIN inside.
// Kept when the test fails so it can be looked at.
class Area {
  kolbex::testing::ScopedTempDir temp_{"e2e"};  // first: root is its path

 public:
  Area();
  std::string root;  // a fresh temporary directory, kept when the test fails
  std::string Path(const std::string& rel) const { return root + "/" + rel; }

  void Write(const std::string& rel, const std::string& content, int64_t mtime = 0) const;
  std::string Read(const std::string& rel) const;
  bool Exists(const std::string& rel) const;
  int64_t MTime(const std::string& rel) const;
  std::vector<std::string> List(const std::string& rel) const;  // sorted names
  // A #!/bin/sh stand-in program in BIN.
  void Script(const std::string& name, const std::string& body) const;

  // Runs binary with the arguments in WORK (or cwd), drive D: mapped to root,
  // PATH = BIN then the system directories; stdin holds `input`.
  Result Run(const std::vector<std::string>& args, const std::string& input = "",
             const std::map<std::string, std::string>& env = {}, const std::string& cwd = "",
             const std::string& binary = "") const;
};

// Runs argv with a pseudo-terminal as stdin and stdout; returns what the
// terminal received.
Result RunInTerminal(const std::vector<std::string>& argv, const std::string& cwd);

// Upper-case member name -> bytes.
using Members = std::map<std::string, std::string>;

// Runs a shell command line quietly, with no input and a time limit; its
// exit status.
int Sh(const std::string& command);

// The regular files of a directory of the area, names upper-cased.
Members ReadDir(const Area& area, const std::string& rel);

// An archive of the area unpacked by an independent reader (not the bundled
// ones) in a scratch folder CHECK of the area, which is gone again after.
Members ReadBack(const Area& area, const std::string& rel);

std::string KolbexBinary();
std::string BundledDir();

}  // namespace kolbex::e2e
