/*
 * Runs the services against a simulated DOS machine and checks what they leave in the caller's
 * variables. A test first sets up drives, files or a version in the simulator, then calls the
 * service and compares the outputs. Output variables often start with a value that is no valid
 * answer, so a service that forgets to write one is caught. The simulator's log of calls serves as
 * a second witness: it shows whether a request reached DOS, and how often. Search tests depend on
 * order, since the GET...F calls read the file left by the last successful FINDFRST or FINDNEXT.
 */
#include "dosapi/dos_services.h"

#include <gtest/gtest.h>

#include "testing/sim_dos.h"

namespace kolbex {
namespace {

using testing::SimDos;

class DosServicesTest : public ::testing::Test {
 protected:
  SimDos dos;
  // Must stay below dos: svc is built from a reference to it, and members are constructed in
  // declaration order.
  DosServices svc{dos};
};

TEST_F(DosServicesTest, DosverReportsDos1AsOnePointZero) {
  // Major 0 becomes 1.0 whatever the minor number, so 0.99 also gives 1.0; other versions pass
  // through unchanged.
  struct Case {
    int major, minor, wantMajor, wantMinor;
  } cases[] = {{5, 0, 5, 0}, {3, 30, 3, 30}, {0, 0, 1, 0}, {0, 99, 1, 0}};
  for (const Case& c : cases) {
    dos.SetVersion(c.major, c.minor);
    int16_t major = -7, minor = -7;
    svc.DOSVER(major, minor);
    EXPECT_EQ(major, c.wantMajor);
    EXPECT_EQ(minor, c.wantMinor);
  }
}

TEST_F(DosServicesTest, GetdriveReplacesOnlyTheFirstCharacter) {
  dos.AddDrive('D', DiskSpace{1, 1, 512});
  dos.SetCurrent('D', "");
  std::string drive = "xyz";
  svc.GETDRIVE(drive);
  EXPECT_EQ(drive, "Dyz");
}

TEST_F(DosServicesTest, GetcdirWritesFromTheStartOfTheBuffer) {
  std::string buffer(64, ' ');
  int16_t length = -5;
  svc.GETCDIR(buffer, length);
  EXPECT_EQ(length, 4);
  // The length leaves out the NUL: WORK gives 4, the NUL sits at index 4, and the 59 characters
  // after it keep their blanks.
  EXPECT_EQ(buffer.substr(0, 5), std::string("WORK\0", 5));
  EXPECT_EQ(buffer.size(), 64u);
  EXPECT_EQ(buffer.substr(5), std::string(59, ' '));

  dos.SetCurrent('C', "WORK\\SUB");
  svc.GETCDIR(buffer, length);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(buffer.substr(0, 8), "WORK\\SUB");

  dos.SetCurrent('C', "");
  buffer.assign(64, ' ');
  svc.GETCDIR(buffer, length);
  EXPECT_EQ(length, 0);  // the root
  EXPECT_EQ(buffer[0], '\0');
}

TEST_F(DosServicesTest, DiskfreeUsesTheLowFiveBitsOfTheDriveCharacter) {
  dos.AddDrive('D', DiskSpace{8, 1234, 512});
  dos.AddDrive('A', DiskSpace{1, 700, 512});
  // C is 67 and c is 99, and both AND 31 give 3, so case does not matter. Q gives 17, a drive that
  // was not added, and is reported as 65535 sectors per cluster.
  struct Case {
    std::string drive;
    uint32_t spc;
  } cases[] = {
      {"C", 4},     {"c", 4}, {"D:\\X", 8}, {"d", 8},
      {"A", 1},     {"a", 1}, {"@", 4},  // code 64 is drive 0: the current drive
      {"`", 4},                          // so is code 96
      {"!", 1},                          // 33 AND 31 = 1: drive A
      {"$", 8},                          // 36 AND 31 = 4: drive D
      {"Q", 65535},                      // no such drive
  };
  for (const Case& c : cases) {
    uint32_t spc = 0, bps = 0;
    uint64_t free = 0;
    svc.DISKFREE(c.drive, spc, free, bps);
    EXPECT_EQ(spc, c.spc) << c.drive;
  }
  uint32_t spc = 0, bps = 0;
  uint64_t free = 0;
  svc.DISKFREE("D", spc, free, bps);
  EXPECT_EQ(free, 1234u);
  EXPECT_EQ(bps, 512u);
  // The count does not fit in 32 bits either, so it has to stay 64 bits wide all the way to the
  // caller.
  dos.SetFreeSpace('D', DiskSpace{64, 5000000000ULL, 512});  // more than 16 bits hold
  svc.DISKFREE("D", spc, free, bps);
  EXPECT_EQ(free, 5000000000ULL);
}

TEST_F(DosServicesTest, SearchWalksASnapshot) {
  // The date word is 19 * 512 + 12 * 32 + 31, or 31 December 1999; the time word is 23 * 2048 + 59
  // * 32 + 29, with seconds stored halved, or 23:59:58.
  dos.AddFile("C:\\IN\\B.ZIP", std::string(70000, 'b'), 10143, 49021);
  dos.AddFile("C:\\IN\\A.ZIP", "a", 0x1A21, 0x6000);
  dos.AddFile("C:\\IN\\C.ARC", "c");
  int16_t result = 99;
  // The explicit length 12 keeps the NUL in the string; built from the bare literal, it would stop
  // before it.
  svc.FINDFRST(std::string("C:\\IN\\*.ZIP\0", 12), 0, result);
  ASSERT_EQ(result, 0);
  std::string name(12, ' ');
  int16_t length = 0;
  svc.GETNAMEF(name, length);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(name, "A.ZIP       ");  // the rest of the buffer unchanged

  // Files added after FINDFRST are not part of this search.
  dos.AddFile("C:\\IN\\AA.ZIP", "x");
  // B.ZIP must still be found with its size and date, because these come from the snapshot and not
  // from the disk.
  dos.RemoveFile("C:\\IN\\B.ZIP");
  svc.FINDNEXT(result);
  ASSERT_EQ(result, 0);
  name.assign(12, ' ');
  svc.GETNAMEF(name, length);
  EXPECT_EQ(name.substr(0, length), "B.ZIP");
  int16_t low = 0, high = 0;
  svc.GETSIZEF(low, high);
  // 70000 is 1 * 65536 + 4464, so the high word is 1 and the low word 4464.
  EXPECT_EQ(static_cast<uint16_t>(low), 70000 & 0xFFFF);
  EXPECT_EQ(high, 1);
  int16_t month, day, year, hour, minute, second;
  svc.GETDATEF(month, day, year);
  svc.GETTIMEF(hour, minute, second);
  EXPECT_EQ(month, 12);
  EXPECT_EQ(day, 31);
  EXPECT_EQ(year, 1999);
  EXPECT_EQ(hour, 23);
  EXPECT_EQ(minute, 59);
  EXPECT_EQ(second, 58);

  svc.FINDNEXT(result);
  EXPECT_EQ(result, 18);
  svc.FINDNEXT(result);
  EXPECT_EQ(result, 18);
  // A failed FINDNEXT leaves the last file's fields in place.
  svc.GETNAMEF(name, length);
  EXPECT_EQ(name.substr(0, length), "B.ZIP");
  // A single find in the log shows that FINDNEXT did not go back to DOS.
  EXPECT_EQ(dos.log, std::vector<std::string>{"find C:\\IN\\*.ZIP"});
}

TEST_F(DosServicesTest, SizeWordsAreRawBitPatterns) {
  dos.AddFile("BIG.ARC", std::string(0x18000, 'x'));  // low word 0x8000
  int16_t result = 0;
  svc.FINDFRST(std::string("BIG.ARC\0", 8), 0, result);
  ASSERT_EQ(result, 0);
  int16_t low = 0, high = 0;
  svc.GETSIZEF(low, high);
  EXPECT_EQ(low, -32768);
  EXPECT_EQ(high, 1);
}

TEST_F(DosServicesTest, FindfrstErrors) {
  int16_t result = 0;
  svc.FINDFRST("", 0, result);
  // -1 marks the refused empty pattern, distinct from the positive DOS error codes below, where 2
  // is file not found and 3 is path not found.
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(dos.log.empty());  // an empty pattern never reaches DOS

  svc.FINDFRST(std::string("\0", 1), 0, result);
  EXPECT_GT(result, 0);  // a lone NUL is asked for, and fails
  EXPECT_EQ(dos.log.size(), 1u);

  svc.FINDFRST(std::string("*.ARC\0", 6), 0, result);
  EXPECT_EQ(result, 2);
  svc.FINDFRST(std::string("C:\\NONE\\*.ARC\0", 14), 0, result);
  EXPECT_EQ(result, 3);
  svc.FINDFRST(std::string("Q:\\*.*\0", 7), 0, result);
  EXPECT_EQ(result, 3);
  // A failed FINDFRST abandons the previous search.
  dos.AddFile("A.ARC", "a");
  dos.AddFile("B.ARC", "b");
  // Two files match, so B.ARC is still waiting when the next search fails; the 18 from FINDNEXT
  // shows it was dropped.
  svc.FINDFRST(std::string("*.ARC\0", 6), 0, result);
  ASSERT_EQ(result, 0);
  svc.FINDFRST(std::string("*.ZIP\0", 6), 0, result);
  EXPECT_EQ(result, 2);
  svc.FINDNEXT(result);
  EXPECT_EQ(result, 18);
}

TEST_F(DosServicesTest, GetnamefNeedsTwelveCharacters) {
  dos.AddFile("ABCDEFGH.ZIP", "a");
  int16_t result = 0;
  svc.FINDFRST(std::string("*.*\0", 4), 0, result);
  ASSERT_EQ(result, 0);
  // One short of the longest DOS name, 8 + 1 + 3 characters. The call then reports -1 and leaves
  // the buffer alone.
  std::string shortBuf(11, '#');
  int16_t length = 0;
  svc.GETNAMEF(shortBuf, length);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(shortBuf, std::string(11, '#'));
  std::string buf(15, '#');
  svc.GETNAMEF(buf, length);
  EXPECT_EQ(length, 12);
  EXPECT_EQ(buf, "ABCDEFGH.ZIP###");
}

TEST_F(DosServicesTest, FexistsProbesByOpeningForInput) {
  dos.AddFile("C:\\BIN\\PAK.EXE", "MZ");
  dos.AddFile("C:\\BIN\\LOCKED.EXE", "MZ");
  // The file exists but cannot be opened, so it counts as not found: the answer rests on the open,
  // not on the directory entry.
  dos.FailOpen("C:\\BIN\\LOCKED.EXE", 70);
  struct Case {
    std::string name;
    int16_t found;
  } cases[] = {
      {std::string("C:\\BIN\\PAK.EXE\0", 15), -1},
      {std::string("c:\\bin\\pak.exe\0junk", 19), -1},  // text after the NUL ignored
      {std::string("C:\\BIN\\\\PAK.EXE\0", 16), -1},    // doubled backslash
      {std::string("C:\\BIN\\PAK.COM\0", 15), 0},
      {std::string("C:\\BIN\0", 7), 0},  // a directory
      {std::string("C:\\BIN\\LOCKED.EXE\0", 18), 0},
      {std::string("Q:\\PAK.EXE\0", 11), 0},
  };
  for (const Case& c : cases) {
    int16_t found = 5;
    svc.FEXISTS(c.name, found);
    EXPECT_EQ(found, c.found) << c.name;
  }
  EXPECT_EQ(dos.log[0], "open C:\\BIN\\PAK.EXE input");
}

TEST_F(DosServicesTest, SetstampWordsAsDosBuildsThem) {
  dos.AddFile("A.ARC", "a");
  // The words are sums: (year - 1980) * 512 + month * 32 + day, and hour * 2048 + minute * 32 +
  // second / 2, kept to 16 bits. Day 32 in month 1 gives 32 + 32, read back as month 2, day 0.
  // Year 79 gives -512 + 33 = -479, which wraps to 0xFE21.
  struct Case {
    int16_t month, day, year, hour, minute, second;
    uint16_t date, time;
    const char* what;
  } cases[] = {
      {12, 31, 1999, 23, 59, 58, 10143, 49021, "the last second of 1999"},
      {12, 31, 1999, 23, 59, 59, 10143, 49021, "odd second stored as 58"},
      {12, 31, 99, 23, 59, 58, 10143, 49021, "two-digit year"},
      {1, 1, 80, 0, 0, 0, 0x21, 0, "year 80 is 1980"},
      {1, 1, 1980, 0, 0, 0, 0x21, 0, "1980"},
      {13, 1, 1990, 0, 0, 0, 10 * 512 + 13 * 32 + 1, 0, "month 13 spills into the year"},
      {1, 32, 1990, 0, 64, 0, 10 * 512 + 2 * 32, 1 << 11, "day 32 and minute 64 spill"},
      {1, 1, 2108, 0, 0, 0, 0x21, 0, "year 2108 wraps to 1980"},
      {1, 1, 79, 0, 0, 0, 0xFE21, 0, "year 79 gives -1, wrapped"},
      {1, 1, 1980, 32, 0, 0, 0x21, 0, "hour 32 wraps out of the word"},
  };
  for (const Case& c : cases) {
    dos.log.clear();
    // SETSTAMP takes the month by reference and reports failure through it, so an unchanged month
    // means success.
    int16_t month = c.month;
    svc.SETSTAMP(std::string("A.ARC\0", 6), month, c.day, c.year, c.hour, c.minute, c.second);
    EXPECT_EQ(month, c.month) << c.what;
    ASSERT_EQ(dos.log.size(), 1u);
    EXPECT_EQ(dos.File("A.ARC")->date, c.date) << c.what;
    EXPECT_EQ(dos.File("A.ARC")->time, c.time) << c.what;
  }
}

TEST_F(DosServicesTest, SetstampOnUnwritableFileSetsMonthMinusOne) {
  dos.AddFile("RO.ARC", "r", 0x1A21, 0x6000, true);
  int16_t month = 12;
  svc.SETSTAMP(std::string("RO.ARC\0", 7), month, 31, 1999, 23, 59, 58);
  EXPECT_EQ(month, -1);
  EXPECT_EQ(dos.File("RO.ARC")->date, 0x1A21);
  EXPECT_EQ(dos.File("RO.ARC")->time, 0x6000);
  // Reset, or the -1 left by the first call would satisfy the next check by itself.
  month = 12;
  svc.SETSTAMP(std::string("NONE.ARC\0", 9), month, 31, 1999, 23, 59, 58);
  EXPECT_EQ(month, -1);
  // A failed stamp must not create the file as a side effect.
  EXPECT_FALSE(dos.Exists("NONE.ARC"));
}

}  // namespace
}  // namespace kolbex
