// The simulated machine is what the behaviour tests stand on, so its own
// rules (paths, errors, the operation log) are pinned here.
#include "testing/sim_dos.h"

#include <gtest/gtest.h>

namespace kolbex::testing {
namespace {

// Both version variables start at values other than the expected 5 and 0, so a Version() that left
// either one untouched would fail here.
TEST(SimDosTest, StartsAsDocumented) {
  SimDos dos;
  int major = 0, minor = 9;
  dos.Version(major, minor);
  EXPECT_EQ(major, 5);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(dos.CurrentDrive(), 'C');
  EXPECT_EQ(dos.CurrentDir(), "WORK");
  DiskSpace c = dos.FreeSpace('c');
  EXPECT_EQ(c.sectorsPerCluster, 4u);
  EXPECT_EQ(c.freeClusters, 40000u);
  EXPECT_EQ(c.bytesPerSector, 512u);
  // A drive that was never added reports 65535 sectors per cluster instead of an error code, so a
  // caller has to test for that before multiplying the fields.
  EXPECT_EQ(dos.FreeSpace('Q').sectorsPerCluster, 65535u);
  EXPECT_TRUE(dos.Exists("C:\\"));
  EXPECT_TRUE(dos.Exists("C:\\WORK"));
  // None of the queries above leaves a log entry, which lets other tests compare the whole log
  // without allowing for them.
  EXPECT_TRUE(dos.log.empty());
}

// Resolution is textual: E: was never added and still resolves. A drive letter without a backslash
// starts from that drive's own directory, so "D:NEW\..\..\Y" becomes FILES\NEW, climbs two levels
// to the root and ends as D:\Y. A trailing backslash is dropped except at a root.
TEST(SimDosTest, FullPathResolvesAgainstEachDrivesCurrentDirectory) {
  SimDos dos;
  dos.AddDrive('D', DiskSpace{8, 100, 512});
  dos.MakeDir("D:\\FILES\\NEW");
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
      {"..\\..\\..\\x", "C:\\X"},  // never above the root
      {".\\sub\\.\\y", "C:\\WORK\\SUB\\Y"},
      {"C:\\BIN\\\\PAK.EXE", "C:\\BIN\\PAK.EXE"},  // doubled backslash
      {"d:x.zip", "D:\\FILES\\X.ZIP"},
      {"D:NEW\\..\\..\\Y", "D:\\Y"},
      {"D:\\", "D:\\"},
      {"C:", "C:\\WORK"},
      {"C:\\WORK\\", "C:\\WORK"},
      {"E:\\X", "E:\\X"},
  };
  for (const Case& c : cases) EXPECT_EQ(dos.FullPath(c.in), c.out) << c.in;
}

// Find answers 2 when the directory exists but nothing matches, and 3 when the directory or the
// drive is missing. Names come back in upper case and sorted, whatever the order and case in which
// they were added.
TEST(SimDosTest, FindMatchesSortsAndReportsErrors) {
  SimDos dos;
  dos.AddFile("C:\\IN\\b.arc", "bbbb", 0x1A21, 0x6000, true);
  dos.AddFile("C:\\IN\\A.ARC", "a");
  dos.AddFile("C:\\IN\\A.ZIP", "zz");
  dos.AddFile("C:\\IN\\SUB\\C.ARC", "c");  // not directly in C:\IN
  std::vector<DirEntry> found;
  ASSERT_EQ(dos.Find("c:\\in\\*.arc", found), 0);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "A.ARC");
  EXPECT_EQ(found[0].size, 1u);
  EXPECT_EQ(found[0].attr, 0);
  EXPECT_EQ(found[1].name, "B.ARC");
  EXPECT_EQ(found[1].size, 4u);
  // The final true given to AddFile for this file shows up as attribute 1, the DOS read-only bit.
  EXPECT_EQ(found[1].attr, 1);
  EXPECT_EQ(found[1].date, 0x1A21);
  EXPECT_EQ(found[1].time, 0x6000);

  // The vector still holds two entries from the search before; a failed search must empty it
  // rather than leave old matches.
  EXPECT_EQ(dos.Find("C:\\IN\\*.LZH", found), 2);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(dos.Find("C:\\NONE\\*.*", found), 3);
  EXPECT_EQ(dos.Find("Q:\\*.*", found), 3);
  EXPECT_EQ(dos.Find("*.*", found), 2);      // C:\WORK is empty
  EXPECT_EQ(dos.Find("\\IN\\*", found), 2);  // '*' alone: no extension
  // Patterns are logged after resolution and in upper case, failed searches included.
  EXPECT_EQ(dos.log, (std::vector<std::string>{"find C:\\IN\\*.ARC", "find C:\\IN\\*.LZH",
                                               "find C:\\NONE\\*.*", "find Q:\\*.*",
                                               "find C:\\WORK\\*.*", "find C:\\IN\\*"}));
}

// Open has its own codes, unlike Find: 53 for a missing file in an existing directory, 76 for a
// missing directory in either mode. A refused output open must neither create nor truncate the
// file.
TEST(SimDosTest, OpenErrorsInOrder) {
  SimDos dos;
  dos.AddFile("RO.TXT", "x", 0x1A21, 0x6000, true);
  dos.AddFile("FAIL.TXT", "x");
  dos.FailOpen("fail.txt", 70);
  std::unique_ptr<DosFile> f;
  EXPECT_EQ(dos.Open("MISSING.TXT", OpenMode::Input, f), 53);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(dos.Open("C:\\WORK", OpenMode::Input, f), 53);  // a directory
  EXPECT_EQ(dos.Open("C:\\NODIR\\X", OpenMode::Input, f), 76);
  EXPECT_EQ(dos.Open("C:\\NODIR\\X", OpenMode::Output, f), 76);
  EXPECT_FALSE(dos.Exists("C:\\NODIR\\X"));
  EXPECT_EQ(dos.Open("RO.TXT", OpenMode::Output, f), 75);
  EXPECT_EQ(dos.Content("RO.TXT"), "x");
  EXPECT_EQ(dos.Open("RO.TXT", OpenMode::Input, f), 0);  // reading is allowed
  EXPECT_EQ(dos.Open("FAIL.TXT", OpenMode::Input, f), 70);
  EXPECT_EQ(dos.Open("FAIL.TXT", OpenMode::Output, f), 70);
  EXPECT_EQ(dos.Content("FAIL.TXT"), "x");
  // The same directory that gave 53 for input gives 75 for output.
  EXPECT_EQ(dos.Open("C:\\WORK", OpenMode::Output, f), 75);
  EXPECT_EQ(dos.log[0], "open C:\\WORK\\MISSING.TXT input");
  // Index 3 is the fourth Open call, so failed opens are logged too, each with its mode.
  EXPECT_EQ(dos.log[3], "open C:\\NODIR\\X output");
}

TEST(SimDosTest, WriteTruncatesThenReadsBack) {
  SimDos dos;
  dos.AddFile("OUT.TXT", "old content", 0x1111, 0x2222);
  std::unique_ptr<DosFile> f;
  ASSERT_EQ(dos.Open("out.txt", OpenMode::Output, f), 0);
  EXPECT_EQ(dos.Content("OUT.TXT"), "");  // truncated at open
  EXPECT_EQ(f->Write("hello ", 6), 0);
  EXPECT_EQ(f->Write("world", 5), 0);
  EXPECT_EQ(f->Length(), 11);
  size_t got = 0;
  char buf[4];
  EXPECT_EQ(f->Read(buf, sizeof buf, got), 75);  // output handle
  EXPECT_EQ(f->Close(), 0);
  EXPECT_EQ(dos.Content("OUT.TXT"), "hello world");

  ASSERT_EQ(dos.Open("OUT.TXT", OpenMode::Input, f), 0);
  EXPECT_EQ(f->Write("x", 1), 75);  // input handle
  // With a 4-byte buffer the 11 bytes need at least three reads, so this also checks that the
  // handle keeps its position between them.
  std::string all;
  while (f->Read(buf, sizeof buf, got) == 0 && got > 0) all.append(buf, got);
  EXPECT_EQ(all, "hello world");
  EXPECT_EQ(f->Close(), 0);

  // A new file needs its directory only.
  ASSERT_EQ(dos.Open("C:\\NEW.TXT", OpenMode::Output, f), 0);
  // Checked while the handle is still open: the entry appears at open, not at close.
  EXPECT_TRUE(dos.Exists("C:\\NEW.TXT"));
  EXPECT_EQ(dos.FilesIn("C:\\"), std::vector<std::string>{"NEW.TXT"});
}

// The limit counts bytes over all writes to the file. After "abc" two of the five are left, so
// "defg" stores "de" and returns 61, and the next write adds nothing.
TEST(SimDosTest, FailingWritesKeepWhatFitted) {
  SimDos dos;
  dos.FailWritesAfter("FULL.TXT", 5);
  std::unique_ptr<DosFile> f;
  ASSERT_EQ(dos.Open("FULL.TXT", OpenMode::Output, f), 0);
  EXPECT_EQ(f->Write("abc", 3), 0);
  EXPECT_EQ(f->Write("defg", 4), 61);
  EXPECT_EQ(f->Write("h", 1), 61);
  EXPECT_EQ(dos.Content("FULL.TXT"), "abcde");
  // A third argument replaces the default code 61; a limit of 0 lets the open succeed and fails
  // the first byte.
  dos.FailWritesAfter("OTHER.TXT", 0, 75);
  ASSERT_EQ(dos.Open("OTHER.TXT", OpenMode::Output, f), 0);
  EXPECT_EQ(f->Write("a", 1), 75);
  EXPECT_EQ(dos.Content("OTHER.TXT"), "");
}

// One refused file decides the result for the whole pattern, so 75 does not mean that nothing was
// deleted. A pattern does not reach into subdirectories.
TEST(SimDosTest, DeleteByPatternRefusesReadOnly) {
  SimDos dos;
  dos.AddFile("A.ARC", "");
  dos.AddFile("B.ARC", "", 0x1A21, 0x6000, true);
  dos.AddFile("C.ZIP", "");
  dos.AddFile("SUB\\D.ARC", "");
  EXPECT_EQ(dos.Delete("*.ARC"), 75);  // B is kept, A goes all the same
  EXPECT_EQ(dos.FilesIn("C:\\WORK"), (std::vector<std::string>{"B.ARC", "C.ZIP"}));
  EXPECT_TRUE(dos.Exists("SUB\\D.ARC"));
  EXPECT_EQ(dos.Delete("*.LZH"), 53);
  EXPECT_EQ(dos.Delete("c.zip"), 0);
  EXPECT_EQ(dos.Delete("C:\\NODIR\\*.*"), 76);
  EXPECT_EQ(dos.FilesIn("."), std::vector<std::string>{"B.ARC"});
  // The log has one entry for each call, with the pattern, not one for each file deleted.
  EXPECT_EQ(dos.log, (std::vector<std::string>{"delete C:\\WORK\\*.ARC", "delete C:\\WORK\\*.LZH",
                                               "delete C:\\WORK\\C.ZIP", "delete C:\\NODIR\\*.*"}));
}

TEST(SimDosTest, SetStampChangesOnlyWritableFiles) {
  SimDos dos;
  dos.AddFile("A.ARC", "a");
  dos.AddFile("RO.ARC", "r", 0x1A21, 0x6000, true);
  EXPECT_EQ(dos.SetStamp("A.ARC", 0x279F, 0xBF7D), 0);
  EXPECT_EQ(dos.File("A.ARC")->date, 0x279F);
  EXPECT_EQ(dos.File("A.ARC")->time, 0xBF7D);
  EXPECT_NE(dos.SetStamp("RO.ARC", 0x279F, 0xBF7D), 0);
  EXPECT_EQ(dos.File("RO.ARC")->date, 0x1A21);
  EXPECT_NE(dos.SetStamp("NONE.ARC", 1, 2), 0);
  EXPECT_FALSE(dos.Exists("NONE.ARC"));
  EXPECT_EQ(dos.log[0], "stamp C:\\WORK\\A.ARC 279F BF7D");
  // Date and time are logged as four hex digits with leading zeros. Index 2 shows that the refused
  // stamp of RO.ARC took an entry as well.
  EXPECT_EQ(dos.log[2], "stamp C:\\WORK\\NONE.ARC 0001 0002");
}

}  // namespace
}  // namespace kolbex::testing
