// What every WorkArea promises the program logic, run against the host's on
// a temporary directory and the simulated one the behaviour tests use.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/machines.h"
#include "workarea/work_area.h"

namespace kolbex {
namespace {

using testing::MachineNames;
using testing::Machines;

template <typename M>
class WorkAreaContract : public ::testing::Test {
 protected:
  void SetUp() override { m.emplace(); }
  WorkArea& area() { return m->Area(); }
  std::vector<std::string> Visible() {
    std::vector<DirEntry> found;
    m->Dos().Find("*.*", found);
    std::vector<std::string> out;
    for (const DirEntry& e : found) out.push_back(e.name);
    return out;
  }
  std::optional<M> m;
};

TYPED_TEST_SUITE(WorkAreaContract, Machines, MachineNames);

// Every target packs the same unpacked tree, however the packer before it
// left the work directory.
TYPED_TEST(WorkAreaContract, KeptFilesComeBackExactlyForEachTarget) {
  auto& m = *this->m;
  m.AddFile("D:\\WORK\\A.TXT", "alpha");
  m.AddFile("D:\\WORK\\GAME\\LEVELS\\L1.DAT", "level one");
  EXPECT_TRUE(this->area().FilesBelow());
  ASSERT_EQ(this->area().KeepWorkFiles(), 0);
  EXPECT_EQ(this->Visible(), std::vector<std::string>{"A.TXT"}) << "the kept copy is out of view";

  // A move-form packer took the files and left its archive and a read-only
  // leftover.
  ASSERT_EQ(m.Dos().Delete("*.*"), 0);
  m.RemoveTree("D:\\WORK\\GAME");
  m.AddFile("D:\\WORK\\GAME.ZIP", "packed");
  m.AddFile("D:\\WORK\\LEFT.TMP", "left");
  m.SetReadOnly("D:\\WORK\\LEFT.TMP");
  ASSERT_EQ(this->area().RestoreWorkFiles(), 0);
  EXPECT_EQ(this->Visible(), std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(m.Content("D:\\WORK\\A.TXT"), "alpha");
  EXPECT_EQ(m.Content("D:\\WORK\\GAME\\LEVELS\\L1.DAT"), "level one");

  // Again, for a third target.
  ASSERT_EQ(m.Dos().Delete("A.TXT"), 0);
  ASSERT_EQ(this->area().RestoreWorkFiles(), 0);
  EXPECT_EQ(m.Content("D:\\WORK\\A.TXT"), "alpha");

  this->area().DropWorkFiles();
  EXPECT_EQ(this->area().RestoreWorkFiles(), 53) << "nothing kept any more";
  EXPECT_EQ(m.Content("D:\\WORK\\A.TXT"), "alpha") << "dropping touches no work file";
}

TYPED_TEST(WorkAreaContract, KeepingAgainReplacesWhatWasKept) {
  auto& m = *this->m;
  m.AddFile("D:\\WORK\\A.TXT", "first");
  ASSERT_EQ(this->area().KeepWorkFiles(), 0);
  ASSERT_EQ(m.Dos().Delete("*.*"), 0);
  m.AddFile("D:\\WORK\\C.TXT", "second");
  ASSERT_EQ(this->area().KeepWorkFiles(), 0);
  ASSERT_EQ(m.Dos().Delete("*.*"), 0);
  ASSERT_EQ(this->area().RestoreWorkFiles(), 0);
  EXPECT_EQ(this->Visible(), std::vector<std::string>{"C.TXT"});
}

// The end of a file: the whole tree goes but a read-only file, which stays
// with the directories on its way.
TYPED_TEST(WorkAreaContract, ClearWorkFilesEmptiesTheTreeButForReadOnlyFiles) {
  auto& m = *this->m;
  EXPECT_EQ(this->area().ClearWorkFiles(), 53) << "nothing there";
  EXPECT_FALSE(this->area().FilesBelow());
  m.AddFile("D:\\WORK\\TOP.TXT", "top");
  m.AddFile("D:\\WORK\\DEEP\\ER\\Y.TXT", "y");
  m.AddFile("D:\\WORK\\RO\\ONLY.TXT", "read-only");
  m.SetReadOnly("D:\\WORK\\RO\\ONLY.TXT");
  m.AddFile("D:\\FILES\\UPLOAD.ARC", "not in the work directory");
  EXPECT_EQ(this->area().ClearWorkFiles(), 75);
  EXPECT_FALSE(m.Exists("D:\\WORK\\TOP.TXT"));
  EXPECT_FALSE(m.Exists("D:\\WORK\\DEEP"));
  EXPECT_EQ(m.Content("D:\\WORK\\RO\\ONLY.TXT"), "read-only");
  EXPECT_EQ(m.Content("D:\\FILES\\UPLOAD.ARC"), "not in the work directory");
  EXPECT_TRUE(this->area().FilesBelow());
}

// A stopped run takes back what it made in the work directory, and only that.
TYPED_TEST(WorkAreaContract, ClearWorkDirectoryTakesBackWhatCameAfterTheMark) {
  auto& m = *this->m;
  m.AddFile("D:\\WORK\\PRE.TXT", "the sysop's");
  EXPECT_EQ(this->area().ClearWorkDirectory(), 76) << "nothing marked";
  ASSERT_EQ(this->area().MarkWorkDirectory(), 0);
  m.AddFile("D:\\WORK\\HALF.TXT", "unpacked");
  m.AddFile("D:\\WORK\\TREE\\M.DAT", "tree");
  ASSERT_EQ(this->area().KeepWorkFiles(), 0);
  ASSERT_EQ(this->area().ClearWorkDirectory(), 0);
  EXPECT_EQ(this->Visible(), std::vector<std::string>{"PRE.TXT"});
  EXPECT_FALSE(m.Exists("D:\\WORK\\TREE"));
  EXPECT_EQ(this->area().RestoreWorkFiles(), 53) << "the kept files went too";
}

TYPED_TEST(WorkAreaContract, LocksAndTheScratchOfDeadRuns) {
  auto& m = *this->m;
  long holder = -1;
  EXPECT_EQ(this->area().LockDirectory("D:\\WORK", holder), 0);
  EXPECT_EQ(holder, 0);
  EXPECT_EQ(this->area().LockDirectory("D:\\NONE", holder), 76);
  const long other = m.HoldElsewhere("D:\\FILES");
  EXPECT_EQ(this->area().LockDirectory("D:\\FILES", holder), 70);
  EXPECT_EQ(holder, other);
  EXPECT_EQ(m.HiddenEntries("D:\\WORK"), 0) << "a lock leaves no file";

  m.AddScratch("D:\\WORK", true);
  m.AddScratch("D:\\WORK", true);
  m.AddScratch("D:\\WORK", false);  // a live run's
  int removed = -1;
  ASSERT_EQ(this->area().RemoveStaleScratch("D:\\WORK", removed), 0);
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(m.HiddenEntries("D:\\WORK"), 1);
  EXPECT_EQ(this->area().RemoveStaleScratch("D:\\NONE", removed), 76);
}

}  // namespace
}  // namespace kolbex
