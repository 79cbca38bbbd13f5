#pragma once
// Test support for the format writers: running the packaged readers on
// results, sample data. (The tests' directories: testing/temp_dir_posix.h.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/bytes.h"

namespace kolbex::formats_test {

struct ToolResult {
  int status = -1;     // exit code; 128 + signal when killed
  std::string output;  // stdout and stderr together
};

// Runs argv[0] from PATH in cwd with no input and a time limit.
inline ToolResult RunTool(std::vector<std::string> argv, const std::string& cwd) {
  argv.insert(argv.begin(), {"timeout", "120"});
  ToolResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

inline bool HaveTool(const std::string& name) {
  return RunTool({"sh", "-c", "command -v " + name}, "/").status == 0;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Readable text with enough variety to fill LZW tables many times over.
inline std::string SampleText(size_t size, unsigned seed) {
  static const char* const kWords[] = {
      "archive", "bulletin", "board",  "file",   "area",   "convert", "download", "sysop",
      "modem",   "baud",     "upload", "packed", "crunch", "squeeze", "library",  "member",
      "date",    "time",     "size",   "disk",   "drive",  "cluster", "free",     "space",
      "the",     "a",        "of",     "to",     "and",    "in",      "is",       "for"};
  std::mt19937 rng(seed);
  std::string out;
  size_t line = 0;
  while (out.size() < size) {
    std::string w = kWords[rng() % std::size(kWords)];
    if (rng() % 7 == 0) w += std::to_string(rng() % 1000);
    out += w;
    line += w.size() + 1;
    if (line > 70) {
      out += "\r\n";
      line = 0;
    } else {
      out += ' ';
    }
  }
  out.resize(size);
  return out;
}

// The member names of an `lsar` listing: one a line after the archive line.
inline std::vector<std::string> ListedNames(const std::string& output) {
  std::vector<std::string> names;
  std::istringstream in(output);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line))
    if (!line.empty()) names.push_back(line);
  return names;
}

// Little-endian fields of an archive's bytes.
inline uint32_t Get16(const std::string& s, size_t at) { return Le16(s, at); }
inline uint32_t Get32(const std::string& s, size_t at) { return Le32(s, at); }

inline std::string Noise(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

}  // namespace kolbex::formats_test
