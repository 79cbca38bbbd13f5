/*
 * Gives host tests a private directory tree and small helpers to fill and inspect it. The helpers
 * take names relative to root_, which SetUp fills in, so a derived fixture that overrides SetUp
 * must call this one before using them.
 */
#pragma once
// A real temporary directory for host tests: created fresh for each test,
// removed when the test passes, left behind for a look when it fails.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace kolbex::host {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "kolbex-dosapi-XXXXXX").string();
    // mkdtemp replaces the X's in place, so templ then holds the real name. On failure root_ stays
    // empty and TearDown removes nothing.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = std::filesystem::canonical(templ).string();
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "test directory left at " << root_ << "\n";
    } else {
      std::error_code ec;
      // Read-only entries do not stop root, but make them writable anyway.
      for (auto& e : std::filesystem::recursive_directory_iterator(root_, ec)) {
        // Adding the bit keeps the others; replacing them would make directories unsearchable.
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
      }
      std::filesystem::remove_all(root_, ec);
    }
  }

  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
  void MakeDir(const std::string& rel) { std::filesystem::create_directories(Path(rel)); }
  void Write(const std::string& rel, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(Path(rel)).parent_path());
    // The temporary stream closes at the end of the statement, so the content is written before
    // Write returns.
    std::ofstream(Path(rel), std::ios::binary) << content;
  }
  // A missing file reads as "", so use Exists to tell it from an empty one.
  std::string Read(const std::string& rel) const {
    std::ifstream in(Path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& rel) const {
    struct stat st;
    // lstat counts a dangling link as existing.
    return lstat(Path(rel).c_str(), &st) == 0;
  }
  void SetMtime(const std::string& rel, time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path(rel).c_str(), times, 0), 0);
  }
  time_t Mtime(const std::string& rel) const {
    struct stat st;
    return stat(Path(rel).c_str(), &st) == 0 ? st.st_mtime : -1;
  }
  void ReadOnly(const std::string& rel) { chmod(Path(rel).c_str(), 0444); }

  std::string root_;
};

}  // namespace kolbex::host
