// The work files kept aside between the targets of one archive.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

TEST_F(KeptFilesTest, ATreeAndItsCommentsAreKeptRestoredAndCleared) {
  Write("d/work/TOP.TXT", "top");
  Write("d/work/GAME/README", "readme");
  Write("d/work/GAME/LEVELS/HARD/L1.DAT", "level one");
  Write("d/work/.kx-comment", "BBS notice");
  Write("d/work/.kx-member-comments", "GAME\\README\t6869\n");
  // Not the run's: a link to a directory elsewhere is never walked.
  Write("d/outside/KEEP.ME", "not ours");
  ASSERT_EQ(symlink(Path("d/outside").c_str(), Path("d/work/LINKED").c_str()), 0);
  std::unique_ptr<HostDosPlatform> dos(Make());
  EXPECT_TRUE(dos->FilesBelow());
  ASSERT_EQ(dos->KeepWorkFiles(), 0);

  // A packer that keeps paths took the tree with it.
  std::filesystem::remove_all(Path("d/work/GAME"));
  ASSERT_EQ(dos->Delete("*.*"), 0);
  Write("d/work/GAME.ZIP", "packed");
  ASSERT_EQ(dos->RestoreWorkFiles(), 0);
  EXPECT_EQ(Read("d/work/TOP.TXT"), "top");
  EXPECT_EQ(Read("d/work/GAME/README"), "readme");
  EXPECT_EQ(Read("d/work/GAME/LEVELS/HARD/L1.DAT"), "level one");
  EXPECT_EQ(Read("d/work/.kx-comment"), "BBS notice");
  EXPECT_EQ(Read("d/work/.kx-member-comments"), "GAME\\README\t6869\n");
  EXPECT_FALSE(std::filesystem::exists(Path("d/work/GAME.ZIP")));
  dos->DropWorkFiles();

  // The end of the file: the tree and the comments go, a read-only file
  // stays with the directories on its way.
  Write("d/work/RO/ONLY.TXT", "read-only");
  ReadOnly("d/work/RO/ONLY.TXT");
  EXPECT_EQ(dos->ClearWorkFiles(), 75);
  EXPECT_EQ(All(), (std::vector<std::string>{"LINKED", "RO"}));
  EXPECT_EQ(Read("d/outside/KEEP.ME"), "not ours");
  chmod(Path("d/work/RO/ONLY.TXT").c_str(), 0644);
  EXPECT_EQ(dos->ClearWorkFiles(), 0);
  EXPECT_EQ(All(), (std::vector<std::string>{"LINKED"}));
  EXPECT_FALSE(dos->FilesBelow()) << "a link's target is not below";
  EXPECT_EQ(dos->ClearWorkFiles(), 53);
}

TEST_F(KeptFilesTest, KeepingOffEveryDriveFails) {
  std::unique_ptr<HostDosPlatform> dos(
      new HostDosPlatform(DriveMap({{'D', Path("d/work")}}, Path("elsewhere"))));
  EXPECT_EQ(dos->CurrentDrive(), 0);
  EXPECT_NE(dos->KeepWorkFiles(), 0);
}

}  // namespace
}  // namespace kolbex::host
