// The host work area: the work files kept aside between the targets of
// one archive, cleared after it, and the scratch of dead runs.

#include "workarea/work_area_posix.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "dosapi/dos_platform_posix.h"
#include "host/scratch_posix.h"
#include "testing/temp_dir_posix.h"

namespace kolbex::host {

using ::kolbex::testing::TempDirTest;
namespace {

class HostWorkAreaTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    MakeDir("d/work");
  }
  DriveMap Map() const { return DriveMap({{'D', Path("d")}}, Path("d/work")); }
  HostWorkArea* Make() { return new HostWorkArea(Map()); }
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
};

// Beyond the work-area contract: the kept copy is one hidden directory,
// what lies outside the 8.3 view rides along, and nothing kept outlives
// the run, however it ends.
TEST_F(HostWorkAreaTest, KeptFilesAreOneHiddenCopyThatDiesWithTheRun) {
  Write("d/work/A.TXT", "alpha");
  Write("d/work/B.BIN", std::string(70000, 'b'));
  Write("d/work/a long name.txt", "not in the view");
  MakeDir("d/work/SUB");
  HostDosPlatform platform(Map());
  {
    std::unique_ptr<HostWorkArea> area(Make());
    ASSERT_EQ(area->KeepWorkFiles(), 0);
    EXPECT_EQ(All(),
              (std::vector<std::string>{".kx-keep", "A.TXT", "B.BIN", "SUB", "a long name.txt"}));
    ASSERT_EQ(platform.Delete("*.*"), 0);
    ASSERT_EQ(area->RestoreWorkFiles(), 0);
    EXPECT_EQ(Read("d/work/B.BIN"), std::string(70000, 'b'));
    EXPECT_EQ(Read("d/work/a long name.txt"), "not in the view");
    area->DropWorkFiles();
    EXPECT_EQ(All(), (std::vector<std::string>{"A.TXT", "B.BIN", "SUB", "a long name.txt"}));
    ASSERT_EQ(area->KeepWorkFiles(), 0);
  }
  EXPECT_EQ(All(), (std::vector<std::string>{"A.TXT", "B.BIN", "SUB", "a long name.txt"}));
}

TEST_F(HostWorkAreaTest, ATreeAndItsCommentsAreKeptRestoredAndCleared) {
  Write("d/work/TOP.TXT", "top");
  Write("d/work/GAME/README", "readme");
  Write("d/work/GAME/LEVELS/HARD/L1.DAT", "level one");
  Write("d/work/.kx-comment", "BBS notice");
  Write("d/work/.kx-member-comments", "GAME\\README\t6869\n");
  // Not the run's: a link to a directory elsewhere is never walked.
  Write("d/outside/KEEP.ME", "not ours");
  ASSERT_EQ(symlink(Path("d/outside").c_str(), Path("d/work/LINKED").c_str()), 0);
  std::unique_ptr<HostWorkArea> area(Make());
  HostDosPlatform platform(Map());
  EXPECT_TRUE(area->FilesBelow());
  ASSERT_EQ(area->KeepWorkFiles(), 0);

  // A packer that keeps paths took the tree with it.
  std::filesystem::remove_all(Path("d/work/GAME"));
  ASSERT_EQ(platform.Delete("*.*"), 0);
  Write("d/work/GAME.ZIP", "packed");
  ASSERT_EQ(area->RestoreWorkFiles(), 0);
  EXPECT_EQ(Read("d/work/TOP.TXT"), "top");
  EXPECT_EQ(Read("d/work/GAME/README"), "readme");
  EXPECT_EQ(Read("d/work/GAME/LEVELS/HARD/L1.DAT"), "level one");
  EXPECT_EQ(Read("d/work/.kx-comment"), "BBS notice");
  EXPECT_EQ(Read("d/work/.kx-member-comments"), "GAME\\README\t6869\n");
  EXPECT_FALSE(std::filesystem::exists(Path("d/work/GAME.ZIP")));
  area->DropWorkFiles();

  // The end of the file: the tree and the comments go, a read-only file
  // stays with the directories on its way.
  Write("d/work/RO/ONLY.TXT", "read-only");
  ReadOnly("d/work/RO/ONLY.TXT");
  EXPECT_EQ(area->ClearWorkFiles(), 75);
  EXPECT_EQ(All(), (std::vector<std::string>{"LINKED", "RO"}));
  EXPECT_EQ(Read("d/outside/KEEP.ME"), "not ours");
  chmod(Path("d/work/RO/ONLY.TXT").c_str(), 0644);
  EXPECT_EQ(area->ClearWorkFiles(), 0);
  EXPECT_EQ(All(), (std::vector<std::string>{"LINKED"}));
  EXPECT_FALSE(area->FilesBelow()) << "a link's target is not below";
  EXPECT_EQ(area->ClearWorkFiles(), 53);
}

TEST_F(HostWorkAreaTest, KeepingOffEveryDriveFails) {
  const DriveMap offDrive({{'D', Path("d/work")}}, Path("elsewhere"));
  std::unique_ptr<HostWorkArea> area(new HostWorkArea(offDrive));
  EXPECT_EQ(HostDosPlatform(offDrive).CurrentDrive(), 0);
  EXPECT_NE(area->KeepWorkFiles(), 0);
}

// Only scratch of a dead owner goes: a live run's scratch, a dot entry
// without the marker and every visible file stay.
TEST_F(HostWorkAreaTest, RemoveStaleScratchTakesOnlyWhatDeadRunsLeft) {
  HostWorkArea area(Map());
  const std::string work = Path("d/work");
  const std::string live = MakeScratchDir(work, "work");
  ASSERT_FALSE(live.empty());
  const std::string dead = MakeScratchDir(work, "copy");
  ASSERT_FALSE(dead.empty());
  // A pid that cannot be alive: above the kernel's limit.
  Write("d/work/" + dead.substr(dead.rfind('/') + 1) + "/.kx-owner", "kolbex 99999999\n");
  Write("d/work/" + dead.substr(dead.rfind('/') + 1) + "/deep/a/b/MEMBER.TXT", "x");
  chmod((dead + "/deep/a").c_str(), 0);
  Write("d/work/.kx-nomarker-ABCDEF/SOMEONE.TXT", "not ours to judge");
  Write("d/work/.hidden", "user's");
  Write("d/work/VISIBLE.TXT", "v");
  int removed = -1;
  ASSERT_EQ(area.RemoveStaleScratch("D:\\WORK", removed), 0);
  EXPECT_EQ(removed, 1);
  EXPECT_FALSE(Exists("d/work/" + dead.substr(dead.rfind('/') + 1)));
  std::vector<std::string> kept = {".hidden", live.substr(live.rfind('/') + 1),
                                   ".kx-nomarker-ABCDEF", "VISIBLE.TXT"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(All(), kept);
  EXPECT_EQ(area.RemoveStaleScratch("D:\\NOWHERE", removed), 76);
}

// An owner by pid alone is not enough: a zombie that no one has reaped yet,
// or a live process that got the pid later (another start time), owns nothing.
TEST_F(HostWorkAreaTest, StaleScratchOwnerTable) {
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  usleep(100000);  // not reaped until the end of the test
  const std::string self = std::to_string(getpid());
  struct Case {
    const char* name;
    std::string marker;  // "-" for none
    bool stale;
    bool somethingElse = false;  // a file beside the marker
  };
  const Case cases[] = {
      {"dead pid", "kolbex 99999999\n", true},
      {"zombie", "kolbex " + std::to_string(zombie) + "\n", true},
      {"live pid, other start time", "kolbex " + self + " 1\n", true},
      {"live pid, no start time", "kolbex " + self + "\n", false},
      {"not ours", "someone 99999999\n", false},
      {"garbled", "kolbex x\n", false},
      {"marker never written", "-", true},
      {"marker cut short", "kolbex 12", true},
      {"empty marker", "", true},
      {"marker cut short, but files inside", "kolbex 12", false, true},
      {"no marker, but files inside", "-", false, true},
  };
  for (const Case& c : cases) {
    MakeDir("d/work/.kx-t-1");
    if (c.marker != "-") Write("d/work/.kx-t-1/.kx-owner", c.marker);
    if (c.somethingElse) Write("d/work/.kx-t-1/MEMBER.TXT", "x");
    EXPECT_EQ(IsStaleScratch(Path("d/work/.kx-t-1")), c.stale) << c.name;
    std::filesystem::remove_all(Path("d/work/.kx-t-1"));
  }
  // A directory we make ourselves is ours while we live.
  const std::string mine = MakeScratchDir(Path("d/work"), "t");
  EXPECT_FALSE(IsStaleScratch(mine));
  waitpid(zombie, nullptr, 0);
}

TEST_F(HostWorkAreaTest, ALockIsHeldOnceAndGoesWithItsHolder) {
  long holder = -1;
  {
    HostWorkArea first(Map());
    ASSERT_EQ(first.LockDirectory("D:\\WORK", holder), 0);
    // The same directory by another DOS path is held once, not refused.
    EXPECT_EQ(first.LockDirectory("..\\WORK\\.", holder), 0);
  }
  HostWorkArea second(Map());
  EXPECT_EQ(second.LockDirectory("D:\\WORK", holder), 0);
}

// Beyond the contract: the scratch of a live program stays, a dead one's
// goes, and so does what lies outside the 8.3 view.
TEST_F(HostWorkAreaTest, ClearWorkDirectoryTakesBackOnlyWhatCameAfterTheMark) {
  Write("d/work/.hidden", "the sysop's");
  MakeDir("d/work/EMPTY");
  HostWorkArea area(Map());
  EXPECT_EQ(area.ClearWorkDirectory(), 76) << "nothing marked yet";
  ASSERT_EQ(area.MarkWorkDirectory(), 0);
  Write("d/work/HALF.TXT", "unpacked");
  Write("d/work/GAME/LEVEL/L1.DAT", "tree");
  Write("d/work/a long name", "invisible but ours");
  const std::string live = MakeScratchDir(Path("d/work"), "live");
  const std::string dead = MakeScratchDir(Path("d/work"), "dead");
  Write("d/work/" + dead.substr(dead.rfind('/') + 1) + "/.kx-owner", "kolbex 99999999\n");
  ASSERT_EQ(area.KeepWorkFiles(), 0);
  ASSERT_EQ(area.ClearWorkDirectory(), 0);
  std::vector<std::string> left = {".hidden", "EMPTY", live.substr(live.rfind('/') + 1)};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(All(), left) << "the kept files went too";
}

}  // namespace
}  // namespace kolbex::host
