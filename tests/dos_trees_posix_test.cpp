// An upload's directory tree, converted by Kolbex into every target that
// holds paths, opened under DOS (dosbox) the way a caller opens it: the
// ZIP by the real PKUNZIP 2.04c with -d, the self-extractor by running it.

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "testing/fixtures.h"
#include "testing/host_files.h"
#include "testing/temp_dir_posix.h"
#include "tests/dosbox_posix.h"
#include "tests/e2e_util_posix.h"

namespace kolbex::dos {
namespace {

using Files = std::map<std::string, std::string>;
using kolbex::testing::ReadFile;
using kolbex::testing::WriteFile;

constexpr int64_t kOldTime = 946684798;  // 1999-12-31 23:59:58 UTC

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

std::string Text(int lines, const std::string& what) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += what + " line " + std::to_string(i) + "\r\n";
  return s;
}

// The regular files below dir, by '/'-separated path.
Files ReadTree(const std::string& dir) {
  Files out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file())
      out[std::filesystem::relative(e.path(), dir).string()] = ReadFile(e.path().string());
  }
  return out;
}

TEST(DosTrees, AnUploadsTreeOpensUnderDosFromEveryTargetThatHoldsPaths) {
  KOLBEX_NEED_DOSBOX();
  KOLBEX_NEED_DOS_PROGRAM("dos-tools/PKUNZIP.EXE");
  // Three levels, lower-case names as a Unix upload has them, a name that
  // two directories share.
  const Files upload = {{"readme.txt", Text(40, "top")},
                        {"at2/readme.txt", Text(30, "game")},
                        {"at2/game.exe", Noise(6000, 7)},
                        {"at2/modules/mod1.dat", Text(300, "module")},
                        {"at2/modules/hydra/hydra.dat", Text(200, "hydra")}};
  Files expected;
  for (const auto& [path, data] : upload) {
    std::string upper = path;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    expected[upper] = data;
  }
  struct Row {
    const char* target;
    const char* made;
    const char* command;  // under DOS, in C:\OUT; %s is the new archive
  };
  const Row rows[] = {
      {"/Z", "TREE.ZIP", "C:\\PKUNZIP.EXE -d C:\\%s"},
      {"/X", "TREE.COM", "C:\\%s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    e2e::Area area;
    for (const auto& [path, data] : upload) {
      e2e::Sh("mkdir -p " + area.Path("SRC/" + path.substr(0, path.rfind('/') + 1)));
      area.Write("SRC/" + path, data, kOldTime);
    }
    e2e::Sh("mkdir -p " + area.Path("SRC/at2/saves"));  // empty: ZIP keeps it
    e2e::Sh("cd " + area.Path("SRC") + " && zip -qr " + area.Path("IN/TREE.ZIP") + " .");
    e2e::Result run = area.Run({"D:\\IN\\TREE.ZIP", row.target, "BATCH", "NOBBS", "SAMEXT"});
    const std::string made = std::string(row.target) == "/X" ? row.made : "TREE.ZIP";
    ASSERT_TRUE(area.Exists("IN/" + made)) << run.out;

    kolbex::testing::ScopedTempDir temp("dostree");
    const std::string drive = temp.path().string();
    std::filesystem::create_directories(drive + "/OUT");
    WriteFile(drive + "/" + made, area.Read("IN/" + made));
    std::filesystem::copy_file(kolbex::testing::SharedFixtureDir() + "/dos-tools/PKUNZIP.EXE",
                               drive + "/PKUNZIP.EXE");
    char command[64];
    std::snprintf(command, sizeof command, row.command, made.c_str());
    DosResult r = RunDos(drive, "OUT", command);
    ASSERT_TRUE(r.ran) << r.log;
    EXPECT_EQ(r.errorlevel, 0) << r.output;
    EXPECT_EQ(ReadTree(drive + "/OUT"), expected) << r.output;
    EXPECT_EQ(std::filesystem::is_directory(drive + "/OUT/AT2/SAVES"),
              std::string(row.target) == "/Z")
        << r.output;
  }
}

}  // namespace
}  // namespace kolbex::dos
