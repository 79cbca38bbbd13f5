// The simulated machine is what the behaviour tests stand on, so its own
// rules (paths, errors, the operation log) are pinned here.
#include "testing/sim_dos.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kolbex::testing {
namespace {

TEST(SimDosTest, StartsAsDocumented) {
  SimDos dos;
  // The minor number starts at 9 so that the 0 expected below can only come from Version writing
  // it.
  int major = 0, minor = 9;
  dos.Version(major, minor);
  EXPECT_EQ(major, 5);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(dos.CurrentDrive(), 'C');
  EXPECT_EQ(dos.CurrentDir(), "WORK");
  // A lower-case letter must reach the same drive as 'C'. Drive Q was never added, and its 65535
  // sectors per cluster is how a drive that does not exist is reported.
  DiskSpace c = dos.FreeSpace('c');
  EXPECT_EQ(c.sectorsPerCluster, 4u);
  EXPECT_EQ(c.freeClusters, 40000u);
  EXPECT_EQ(c.bytesPerSector, 512u);
  EXPECT_EQ(dos.FreeSpace('Q').sectorsPerCluster, 65535u);
  EXPECT_TRUE(dos.Exists("C:\\"));
  EXPECT_TRUE(dos.Exists("C:\\WORK"));
  // Must stay last: it shows that none of the queries above, Exists and FreeSpace included, leaves
  // a log entry.
  EXPECT_TRUE(dos.log.empty());
}

TEST(SimDosTest, FullPathResolvesAgainstEachDrivesCurrentDirectory) {
  SimDos dos;
  dos.AddDrive('D', DiskSpace{8, 100, 512});
  dos.MakeDir("D:\\FILES\\NEW");
  // D:NEW\..\..\Y starts from this directory: FILES\NEW, up to FILES, up to the root, then Y,
  // giving D:\Y.
  dos.SetCurrent('D', "FILES");
  dos.SetCurrent('C', "WORK");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"x.arc", "C:\\WORK\\X.ARC"},
      {"\\x.arc", "C:\\X.ARC"},
      {"/bin/pak.exe", "C:\\BIN\\PAK.EXE"},
      {"..\\x", "C:\\X"},
      {".\\sub\\.\\y", "C:\\WORK\\SUB\\Y"},
      {"D:NEW\\..\\..\\Y", "D:\\Y"},
      {"D:\\", "D:\\"},
      {"C:", "C:\\WORK"},
      {"C:\\WORK\\", "C:\\WORK"},
      {"E:\\X", "E:\\X"},
  };
  // Resolution is by text alone: E: was never added, yet E:\X comes back unchanged.
  for (const Case& c : cases) EXPECT_EQ(dos.FullPath(c.in), c.out) << c.in;
}

// What it does as a DOS machine is pinned with the host's by the platform
// contract; its own are the log and the scripted failures.
TEST(SimDosTest, LogNamesEachCallByItsFullPath) {
  SimDos dos;
  dos.AddFile("C:\\IN\\A.ARC", "a");
  std::vector<DirEntry> found;
  std::unique_ptr<DosFile> f;
  dos.Find("c:\\in\\*.arc", found);
  dos.Find("\\IN\\*", found);
  dos.Find("Q:\\*.*", found);
  dos.Open("missing.txt", OpenMode::Input, f);
  dos.Open("C:\\NODIR\\X", OpenMode::Output, f);
  // Relative to C:\WORK, so the log shows C:\IN\A.ARC. Stamps are logged as four hex digits, hence
  // 0001 and 0002 for the next call.
  dos.SetStamp("..\\in\\a.arc", 0x279F, 0xBF7D);
  dos.SetStamp("NONE.ARC", 1, 2);
  dos.Delete("*.LZH");
  dos.Delete("C:\\IN\\A.ARC");
  // Calls are logged in order whether or not they find anything, but the AddFile setup is not.
  EXPECT_EQ(dos.log, (std::vector<std::string>{
                         "find C:\\IN\\*.ARC", "find C:\\IN\\*", "find Q:\\*.*",
                         "open C:\\WORK\\MISSING.TXT input", "open C:\\NODIR\\X output",
                         "stamp C:\\IN\\A.ARC 279F BF7D", "stamp C:\\WORK\\NONE.ARC 0001 0002",
                         "delete C:\\WORK\\*.LZH", "delete C:\\IN\\A.ARC"}));
}

TEST(SimDosTest, AScriptedOpenFailureComesBeforeEveryRule) {
  SimDos dos;
  dos.AddFile("FAIL.TXT", "x");
  dos.FailOpen("fail.txt", 70);
  std::unique_ptr<DosFile> f;
  EXPECT_EQ(dos.Open("FAIL.TXT", OpenMode::Input, f), 70);
  // Output would normally empty the file; the scripted failure must come first, so the content is
  // still "x" below.
  EXPECT_EQ(dos.Open("FAIL.TXT", OpenMode::Output, f), 70);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(dos.Content("FAIL.TXT"), "x");
}

TEST(SimDosTest, FailingWritesKeepWhatFitted) {
  SimDos dos;
  dos.FailWritesAfter("FULL.TXT", 5);
  std::unique_ptr<DosFile> f;
  ASSERT_EQ(dos.Open("FULL.TXT", OpenMode::Output, f), 0);
  EXPECT_EQ(f->Write("abc", 3), 0);
  // Three of the five bytes are used, so only "de" fits: the write fails but keeps that part, and
  // the next one adds nothing.
  EXPECT_EQ(f->Write("defg", 4), 61);
  EXPECT_EQ(f->Write("h", 1), 61);
  EXPECT_EQ(dos.Content("FULL.TXT"), "abcde");
  // The third argument replaces the default error 61, and a limit of 0 makes the very first byte
  // fail.
  dos.FailWritesAfter("OTHER.TXT", 0, 75);
  ASSERT_EQ(dos.Open("OTHER.TXT", OpenMode::Output, f), 0);
  EXPECT_EQ(f->Write("a", 1), 75);
  EXPECT_EQ(dos.Content("OTHER.TXT"), "");
}

}  // namespace
}  // namespace kolbex::testing
