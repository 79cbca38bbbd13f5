#pragma once
// The two machines the contract suites run on: the simulated one the
// behaviour tests stand on, and the host's on a temporary directory. Both
// have drive D: (current, D:\WORK the current directory, D:\FILES beside
// it) and drive E: (at its root). Paths in the helpers are full DOS paths,
// written in the case the host file gets.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <type_traits>

#include "dosapi/dos_platform_posix.h"
#include "dosapi/dos_rules.h"
#include "host/scratch_posix.h"
#include "testing/sim_dos.h"
#include "testing/sim_work_area.h"
#include "testing/temp_dir_posix.h"
#include "workarea/work_area_posix.h"

namespace kolbex::testing {

class SimMachine {
 public:
  SimMachine() {
    dos_.AddDrive('D', DiskSpace{8, 1000, 512});
    dos_.AddDrive('E', DiskSpace{8, 1000, 512});
    dos_.MakeDir("D:\\FILES");
    dos_.SetCurrent('D', "WORK");
  }
  DosPlatform& Dos() { return dos_; }
  WorkArea& Area() { return area_; }
  void AddFile(const std::string& path, const std::string& content) { dos_.AddFile(path, content); }
  void MakeDir(const std::string& path) { dos_.MakeDir(path); }
  void SetReadOnly(const std::string& path) { dos_.files[dos_.FullPath(path)].readOnly = true; }
  void SetDate(const std::string& path, uint16_t date, uint16_t time) {
    SimFile& f = dos_.files[dos_.FullPath(path)];
    f.date = date;
    f.time = time;
  }
  // A new file renamed into the old one's place.
  void Supersede(const std::string& path, const std::string& content) {
    const SimFile old = *dos_.File(path);
    dos_.AddFile(path, content, old.date, old.time);
  }
  // What a packer that keeps paths does to a directory below the work one.
  void RemoveTree(const std::string& dir) {
    const std::string full = dos_.FullPath(dir);
    std::erase_if(dos_.files, [&](const auto& f) { return !SimPathBelow(full, f.first).empty(); });
    std::erase_if(dos_.dirs, [&](const std::string& d) {
      return d == full || !SimPathBelow(full, d).empty();
    });
  }
  std::optional<std::string> Content(const std::string& path) const {
    const SimFile* f = dos_.File(path);
    return f ? std::optional<std::string>(f->content) : std::nullopt;
  }
  bool Exists(const std::string& path) const { return dos_.Exists(path); }
  // Entries of a directory outside the 8.3 view.
  int HiddenEntries(const std::string& dir) const {
    int n = 0;
    for (const auto& [path, stale] : dos_.scratch) n += SimParentOf(path) == dir;
    return n;
  }
  void AddScratch(const std::string& dir, bool stale) {
    dos_.AddScratch(SimInDir(dos_.FullPath(dir), ".KX-T-" + std::to_string(++scratch_)), stale);
  }
  // Another run holds dir; the process id it is known by.
  long HoldElsewhere(const std::string& dir) {
    area_.lockedElsewhere[dos_.FullPath(dir)] = 4242;
    return 4242;
  }

 private:
  SimDos dos_;
  SimWorkArea area_{dos_};
  int scratch_ = 0;
};

class HostMachine {
 public:
  HostMachine()
      : temp_("contract"),
        root_(Prepared(temp_.path().string())),
        map_({{'D', root_ + "/d"}, {'E', root_ + "/e"}}, root_ + "/d/WORK"),
        dos_(map_),
        area_(map_) {}
  DosPlatform& Dos() { return dos_; }
  WorkArea& Area() { return area_; }
  void AddFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(Host(path)).parent_path());
    std::ofstream(Host(path), std::ios::binary) << content;
  }
  void MakeDir(const std::string& path) { std::filesystem::create_directories(Host(path)); }
  void SetReadOnly(const std::string& path) { chmod(Host(path).c_str(), 0444); }
  void SetDate(const std::string& path, uint16_t date, uint16_t time) {
    const time_t t = static_cast<time_t>(DosWordsToUnix(date, time));
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host(path).c_str(), times, 0), 0);
  }
  void Supersede(const std::string& path, const std::string& content) {
    struct stat old;
    ASSERT_EQ(stat(Host(path).c_str(), &old), 0);
    AddFile(path + ".NEW", content);
    struct timespec times[2] = {old.st_mtim, old.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (Host(path) + ".NEW").c_str(), times, 0), 0);
    ASSERT_EQ(std::rename((Host(path) + ".NEW").c_str(), Host(path).c_str()), 0);
  }
  void RemoveTree(const std::string& dir) { std::filesystem::remove_all(Host(dir)); }
  std::optional<std::string> Content(const std::string& path) const {
    std::ifstream in(Host(path), std::ios::binary);
    if (!in || std::filesystem::is_directory(Host(path))) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& path) const { return std::filesystem::exists(Host(path)); }
  int HiddenEntries(const std::string& dir) const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(Host(dir))) {
      n += e.path().filename().string()[0] == '.';
    }
    return n;
  }
  // A live scratch is our own; a stale one names a pid that cannot be alive.
  void AddScratch(const std::string& dir, bool stale) {
    const std::string made = MakeScratchDir(Host(dir), "t");
    ASSERT_FALSE(made.empty());
    if (stale) std::ofstream(made + "/" + kOwnerMarker) << "kolbex 99999999\n";
  }
  long HoldElsewhere(const std::string& dir) {
    long holder = 0;
    other_.emplace(map_);
    EXPECT_EQ(other_->LockDirectory(dir, holder), 0);
    return getpid();
  }

 private:
  // The directories exist before the drive map takes their real paths.
  static std::string Prepared(const std::string& root) {
    for (const char* dir : {"/d/WORK", "/d/FILES", "/e"}) {
      std::filesystem::create_directories(root + dir);
    }
    return root;
  }
  // "D:\FILES\a.arc" -> <root>/d/FILES/a.arc
  std::string Host(const std::string& dos) const {
    std::string rest = dos.substr(2);
    for (char& c : rest) c = c == '\\' ? '/' : c;
    return root_ + "/" + static_cast<char>(std::tolower(dos[0])) + rest;
  }
  ScopedTempDir temp_;
  std::string root_;
  host::DriveMap map_;
  host::HostDosPlatform dos_;
  host::HostWorkArea area_;
  std::optional<host::HostWorkArea> other_;  // another run's hold
};

using Machines = ::testing::Types<SimMachine, HostMachine>;
class MachineNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, SimMachine> ? "Sim" : "Host";
  }
};

}  // namespace kolbex::testing
