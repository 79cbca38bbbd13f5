// The work files kept aside between the targets of one archive.

#include <dirent.h>
#include <gtest/gtest.h>

#include "dosapi/dos_platform_posix.h"
#include "testing/temp_dir_posix.h"

namespace kolbex::host {

using ::kolbex::testing::TempDirTest;
namespace {

class KeptFilesTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    MakeDir("d/work");
  }
  HostDosPlatform* Make() {
    return new HostDosPlatform(DriveMap({{'D', Path("d")}}, Path("d/work")));
  }
  // Every entry of the work directory, hidden ones too.
  std::vector<std::string> All() const {
    std::vector<std::string> names;
    DIR* d = opendir(Path("d/work").c_str());
    while (struct dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n.rfind(".kx-keep-", 0) == 0 ? ".kx-keep" : n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<std::string> Visible(HostDosPlatform& dos) {
    std::vector<DirEntry> found;
    dos.Find("*.*", found);
    std::vector<std::string> names;
    for (const DirEntry& e : found) names.push_back(e.name);
    return names;
  }
};

TEST_F(KeptFilesTest, RestoreBringsBackExactlyWhatWasKept) {
  Write("d/work/A.TXT", "alpha");
  Write("d/work/B.BIN", std::string(70000, 'b'));
  Write("d/work/a long name.txt", "not in the view");
  MakeDir("d/work/SUB");
  std::unique_ptr<HostDosPlatform> dos(Make());
  ASSERT_EQ(dos->KeepWorkFiles(), 0);
  // The kept copies are out of the directory search's view.
  EXPECT_EQ(Visible(*dos), (std::vector<std::string>{"A.TXT", "B.BIN"}));
  EXPECT_EQ(All(),
            (std::vector<std::string>{".kx-keep", "A.TXT", "B.BIN", "SUB", "a long name.txt"}));

  // A move-form packer took the files and left its archive and a
  // read-only leftover.
  ASSERT_EQ(dos->Delete("*.*"), 0);
  Write("d/work/GAME.ZIP", "packed");
  Write("d/work/LEFT.TMP", "left");
  ReadOnly("d/work/LEFT.TMP");
  ASSERT_EQ(dos->RestoreWorkFiles(), 0);
  EXPECT_EQ(Visible(*dos), (std::vector<std::string>{"A.TXT", "B.BIN"}));
  EXPECT_EQ(Read("d/work/A.TXT"), "alpha");
  EXPECT_EQ(Read("d/work/B.BIN"), std::string(70000, 'b'));
  EXPECT_EQ(Read("d/work/a long name.txt"), "not in the view");

  // Again, for a third target.
  ASSERT_EQ(dos->Delete("A.TXT"), 0);
  ASSERT_EQ(dos->RestoreWorkFiles(), 0);
  EXPECT_EQ(Read("d/work/A.TXT"), "alpha");

  dos->DropWorkFiles();
  EXPECT_EQ(All(), (std::vector<std::string>{"A.TXT", "B.BIN", "SUB", "a long name.txt"}));
  EXPECT_NE(dos->RestoreWorkFiles(), 0);  // nothing kept any more
}

TEST_F(KeptFilesTest, KeepingAgainReplacesAndTheEndOfTheRunDrops) {
  Write("d/work/A.TXT", "first");
  {
    std::unique_ptr<HostDosPlatform> dos(Make());
    ASSERT_EQ(dos->KeepWorkFiles(), 0);
    ASSERT_EQ(dos->Delete("*.*"), 0);
    Write("d/work/C.TXT", "second");
    ASSERT_EQ(dos->KeepWorkFiles(), 0);
    EXPECT_EQ(All(), (std::vector<std::string>{".kx-keep", "C.TXT"}));
    ASSERT_EQ(dos->Delete("*.*"), 0);
    ASSERT_EQ(dos->RestoreWorkFiles(), 0);
    EXPECT_EQ(Visible(*dos), std::vector<std::string>{"C.TXT"});
  }
  // However the run ends, no kept file outlives it.
  EXPECT_EQ(All(), std::vector<std::string>{"C.TXT"});
}

TEST_F(KeptFilesTest, KeepingOffEveryDriveFails) {
  std::unique_ptr<HostDosPlatform> dos(
      new HostDosPlatform(DriveMap({{'D', Path("d/work")}}, Path("elsewhere"))));
  EXPECT_EQ(dos->CurrentDrive(), 0);
  EXPECT_NE(dos->KeepWorkFiles(), 0);
}

}  // namespace
}  // namespace kolbex::host
