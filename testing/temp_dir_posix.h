#pragma once
// Temporary directories for tests on the host. Each test gets a fresh one,
// removed when the test passed and left behind, named on stderr, when it
// failed, so the failure can be looked at.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kolbex::testing {

class ScopedTempDir {
 public:
  // <temp>/kolbex-<tag>-XXXXXX, by its real path (the drive map resolves
  // links, so tests compare with real paths).
  explicit ScopedTempDir(const std::string& tag) {
    std::string templ = (std::filesystem::temp_directory_path() / ("kolbex-" + tag + "-XXXXXX"));
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + templ);
    path_ = std::filesystem::canonical(templ);
  }
  ~ScopedTempDir() {
    if (::testing::Test::HasFailure()) {
      std::cerr << "test directory left at " << path_.string() << "\n";
    } else {
      Remove(path_);
    }
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  // Tests make read-only files and unreadable directories; neither may stop
  // the clean-up.
  static void Remove(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (fs::is_directory(st)) {
      fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
      std::vector<fs::path> entries;
      for (const auto& e : fs::directory_iterator(path, ec)) entries.push_back(e.path());
      for (const fs::path& e : entries) Remove(e);
    }
    fs::remove(path, ec);
  }

  std::filesystem::path path_;
};

// A fixture with a fresh directory in root_ and small file helpers.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("test");
    root_ = temp_->path().string();
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override { temp_.reset(); }

  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
  std::string MakeDir(const std::string& rel) const {
    std::filesystem::create_directories(Path(rel));
    return Path(rel);
  }
  void Write(const std::string& rel, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(Path(rel)).parent_path());
    std::ofstream(Path(rel), std::ios::binary) << content;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(Path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& rel) const {
    struct stat st;
    return lstat(Path(rel).c_str(), &st) == 0;
  }
  void SetMtime(const std::string& rel, time_t t) const {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path(rel).c_str(), times, 0), 0);
  }
  time_t Mtime(const std::string& rel) const {
    struct stat st;
    return stat(Path(rel).c_str(), &st) == 0 ? st.st_mtime : -1;
  }
  void ReadOnly(const std::string& rel) const { chmod(Path(rel).c_str(), 0444); }
  // The names in a subdirectory (the root when empty), sorted.
  std::vector<std::string> Listing(const std::string& sub = "") const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(sub.empty() ? root_ : Path(sub)))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::optional<ScopedTempDir> temp_;
  std::string root_;
};

}  // namespace kolbex::testing
