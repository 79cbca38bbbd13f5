/*
 * Checks drive mapping, case-insensitive name lookup and the 8.3 directory view against real files
 * in a temporary directory. The fixture builds one small tree before each test, and Map() lays
 * drives C: and D: over it; tests that need other roots or another working directory construct
 * their own DriveMap. Several tests add, link or remove files between two lookups, so the order of
 * statements within them matters.
 */
#include "host/drive_map_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "host/dos_names.h"
#include "testing/temp_dir_posix.h"

namespace kolbex::host {

using ::kolbex::testing::TempDirTest;
namespace {

// The root of C: contains that of D:, so every path below d lies on two drives and the
// longest-prefix rule has to choose.
class DriveMapTest : public TempDirTest {
 protected:
  // D: is <tmp>/d, the working directory <tmp>/d/Work/Sub, C: the host root.
  DriveMap Map() const { return DriveMap({{'C', "/"}, {'D', Path("d")}}, Path("d/Work/Sub")); }
  void SetUp() override {
    TempDirTest::SetUp();
    // Mixed case on purpose: an upper-case DOS path then reaches these names only through the
    // case-insensitive match.
    MakeDir("d/Work/Sub");
    MakeDir("d/Files");
    Write("d/Files/Game.Zip", "x");
  }
};

TEST_F(DriveMapTest, CurrentDriveIsTheLongestRootPrefix) {
  DriveMap map = Map();
  EXPECT_EQ(map.CurrentDrive(), 'D');
  EXPECT_EQ(map.CurrentDir(), "WORK\\SUB");

  // A working directory equal to the drive root gives an empty string, not a backslash.
  DriveMap atRoot({{'C', "/"}, {'D', Path("d")}}, Path("d"));
  EXPECT_EQ(atRoot.CurrentDrive(), 'D');
  EXPECT_EQ(atRoot.CurrentDir(), "");

  // <tmp>/dx starts with the text of <tmp>/d but is not inside it.
  MakeDir("dx");
  // A plain text prefix test would answer D: here. The match must end at a '/' or at the end of
  // the path, which leaves C:.
  DriveMap beside({{'C', "/"}, {'D', Path("d")}}, Path("dx"));
  EXPECT_EQ(beside.CurrentDrive(), 'C');
  // substr(1) drops the first '/', because CurrentDir has no leading backslash: /tmp/q/dx would
  // become TMP\Q\DX.
  std::string expected = UpperAscii(Path("dx").substr(1));  // the whole path below "/"
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(beside.CurrentDir(), expected);

  // On no drive, a path without a letter has nothing to be resolved against, while one that names
  // its drive still works.
  DriveMap nowhere({{'D', Path("d")}}, "/");
  EXPECT_EQ(nowhere.CurrentDrive(), 0);
  EXPECT_EQ(nowhere.Resolve("X"), std::nullopt);
  EXPECT_EQ(nowhere.Resolve("D:X"), Path("d/X"));
}

TEST_F(DriveMapTest, RootsAreComparedAsRealPaths) {
  // The root is given through a link and the working directory by its real path, so the prefix
  // matches only once the link is resolved. DosForm is likewise handed a path through the link.
  ASSERT_EQ(symlink(Path("d").c_str(), Path("link").c_str()), 0);
  DriveMap map({{'D', Path("link")}}, Path("d/Work"));
  EXPECT_EQ(map.CurrentDrive(), 'D');
  EXPECT_EQ(map.CurrentDir(), "WORK");
  EXPECT_EQ(map.Root('d'), Path("d"));
  EXPECT_EQ(map.DosForm(Path("link/Files")), "D:\\FILES");
}

TEST_F(DriveMapTest, ResolveTable) {
  // The climbing row traced: the current directory WORK\SUB is two levels deep, so the first two
  // of the five '..' reach the root of D:, the other three change nothing, and ETC lands in d/ETC.
  DriveMap map = Map();
  struct Case {
    const char* dos;
    std::string host;
  } cases[] = {
      {"D:\\FILES\\GAME.ZIP", Path("d/Files/Game.Zip")},  // case-insensitive match
      {"d:/files/game.zip", Path("d/Files/Game.Zip")},    // '/' separates too
      {"\\FILES\\NEW.ZIP", Path("d/Files/NEW.ZIP")},      // new name upper-cased
      {"\\files\\new.zip", Path("d/Files/NEW.ZIP")},
      {"\\NODIR\\x.zip", Path("d/NODIR/X.ZIP")},
      {"A.ARC", Path("d/Work/Sub/A.ARC")},  // relative to the current directory
      {"..\\..\\Files\\game.zip", Path("d/Files/Game.Zip")},
      {"..\\..\\..\\..\\..\\ETC", Path("d/ETC")},  // never above the drive root
      {"\\..\\..", Path("d")},
      {".\\.\\x", Path("d/Work/Sub/X")},
      {"D:\\FILES\\\\GAME.ZIP", Path("d/Files/Game.Zip")},  // doubled backslash
      {"D:", Path("d/Work/Sub")},
      {"", Path("d/Work/Sub")},
      {"D:\\", Path("d")},
      {"C:\\", "/"},
      {"C:X", "/X"},  // a non-current drive's current directory is its root
      {"c:..\\TMP", "/tmp"},
  };
  // The C: rows look at the real host root: "/tmp" comes out in lower case because that directory
  // exists there, while X is upper-cased for want of a match.
  for (const Case& c : cases) EXPECT_EQ(map.Resolve(c.dos), c.host) << c.dos;
  EXPECT_EQ(map.Resolve("E:\\X"), std::nullopt);
}

TEST_F(DriveMapTest, ExactNameWinsThenFirstInByteOrder) {
  // With Game.Zip from SetUp, three names now differ only in case. In byte order they are
  // GAME.ZIP, Game.Zip, game.zip, so a spelling that equals none of them gets GAME.ZIP.
  Write("d/Files/GAME.ZIP", "upper");
  Write("d/Files/game.zip", "lower");
  DriveMap map = Map();
  EXPECT_EQ(map.Resolve("\\FILES\\Game.Zip"), Path("d/Files/Game.Zip"));
  EXPECT_EQ(map.Resolve("\\FILES\\game.zip"), Path("d/Files/game.zip"));
  EXPECT_EQ(map.Resolve("\\FILES\\gAME.zip"), Path("d/Files/GAME.ZIP"));
  EXPECT_EQ(MatchHostName(Path("d/Files"), "GaMe.ZiP"), "GAME.ZIP");
  EXPECT_EQ(MatchHostName(Path("d/Files"), "NONE"), std::nullopt);
  // No directory entry can contain a '/', so such a name has no match.
  EXPECT_EQ(MatchHostName(Path("d/Files"), "a/b"), std::nullopt);
}

// Short names are settled by looking up their few spellings, long ones by
// reading the directory; the answer must not depend on which was done.
TEST_F(DriveMapTest, CaseInsensitiveMatchIsTheFirstInByteOrderHoweverFound) {
  // The number of spellings doubles with each letter, while digits and punctuation add none: AB
  // and A1-B have 2^2 = 4, README.TXT with its nine letters 2^9 = 512.
  struct Case {
    std::vector<std::string> present;
    std::string asked;
    std::optional<std::string> found;
  } cases[] = {
      {{"ab"}, "AB", "ab"},                  // probed: 4 spellings
      {{"aB", "Ab", "ab"}, "AB", "Ab"},      // 'A' sorts before 'a'
      {{"aB", "Ab", "ab"}, "ab", "ab"},      // the exact name first
      {{"aB", "ab"}, "Ab", "aB"},            // neither exact nor upper case
      {{"AB", "ab"}, "aB", "AB"},            // upper case exists: first in byte order
      {{"a1-b"}, "A1-B", "a1-b"},            // only letters change case
      {{"x\xe9y"}, "X\xe9Y", "x\xe9y"},      // bytes above 127 compare as they are
      {{"x\xe9y"}, "X\xc9Y", std::nullopt},  // ... and are never folded
      {{"ab"}, "ABC", std::nullopt},
      {{"readme.txt"}, "README.TXT", "readme.txt"},  // read: 512 spellings
      {{"ReadMe.txt", "readMe.TXT", "readme.txt"}, "readme.TXT", "ReadMe.txt"},
      {{"readme.txt", "README.TXT"}, "readme.TXT", "README.TXT"},
      {{"readme.txt"}, "README.TXX", std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    // One directory for each row, m0, m1 and so on, keeps the files of one row from answering for
    // another.
    const std::string dir = "m" + std::to_string(n++);
    MakeDir(dir);
    for (const std::string& name : c.present) Write(dir + "/" + name, name);
    EXPECT_EQ(MatchHostName(Path(dir), c.asked), c.found) << dir << " " << c.asked;
    // The same question again, with the choice between probing and reading weighted differently;
    // the answer has to stay the same.
    SearchListings listings;
    listings.namesPerDirectory = 3;  // as the interpreter asks: reads sooner
    EXPECT_EQ(MatchHostName(Path(dir), c.asked, &listings), c.found) << dir << " " << c.asked;
  }
  // A link that leads nowhere is still the entry of that name.
  ASSERT_EQ(symlink("nowhere", Path("m0/Ab").c_str()), 0);
  // m0 held only "ab" from the first row. The new link sorts before it and is found by its name
  // alone, though following it would fail.
  EXPECT_EQ(MatchHostName(Path("m0"), "AB"), "Ab");
  EXPECT_EQ(MatchHostName(Path("none"), "AB"), std::nullopt);
}

// A directory changed within the last seconds is read afresh by every
// lookup that needs it: the file area changes while Kolbex runs.
TEST_F(DriveMapTest, NoListingOutlivesItsSearch) {
  // One map serves every lookup below, so a listing kept inside it would show up as a stale
  // answer.
  DriveMap map = Map();
  EXPECT_EQ(map.Resolve("\\FILES\\LATEFILE.TXT"), Path("d/Files/LATEFILE.TXT"));
  Write("d/Files/latefile.txt", "x");
  EXPECT_EQ(map.Resolve("\\FILES\\LATEFILE.TXT"), Path("d/Files/latefile.txt"));
  EXPECT_EQ(MatchHostName(Path("d/Files"), "LATEFILE.TXT"), "latefile.txt");
  // 'L' sorts before 'l', so this file takes over from latefile.txt for the same question.
  Write("d/Files/LateFile.txt", "x");
  EXPECT_EQ(map.Resolve("\\FILES\\LATEFILE.TXT"), Path("d/Files/LateFile.txt"));
  std::filesystem::remove(Path("d/Files/LateFile.txt"));
  std::filesystem::remove(Path("d/Files/latefile.txt"));
  // With both files gone the name counts as new again and is upper-cased, although asked for in
  // lower case.
  EXPECT_EQ(map.Resolve("\\FILES\\latefile.txt"), Path("d/Files/LATEFILE.TXT"));
}

TEST_F(DriveMapTest, ResolveParentSplitsOffThePattern) {
  DriveMap map = Map();
  auto s = map.ResolveParent("D:\\files\\*.ZIP");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->hostDir, Path("d/Files"));
  EXPECT_EQ(s->pattern, "*.ZIP");
  // Without a directory part the parent is the drive's current directory: Work/Sub on D: here, the
  // root for C: below.
  s = map.ResolveParent("*.*");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->hostDir, Path("d/Work/Sub"));
  EXPECT_EQ(s->pattern, "*.*");
  s = map.ResolveParent("C:*.ARC");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->hostDir, "/");
  EXPECT_EQ(s->pattern, "*.ARC");
  // After a trailing backslash the pattern is empty, and FILES is the directory rather than the
  // last component.
  s = map.ResolveParent("\\FILES\\");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->hostDir, Path("d/Files"));
  EXPECT_EQ(s->pattern, "");
  EXPECT_FALSE(map.ResolveParent("Q:\\*.*"));
}

TEST_F(DriveMapTest, DosFormUsesTheLongestRoot) {
  DriveMap map = Map();
  EXPECT_EQ(map.DosForm(Path("d")), "D:\\");
  EXPECT_EQ(map.DosForm(Path("d/Files/bin")), "D:\\FILES\\BIN");
  // Neither x nor bin exists, so '.' and '..' must be worked out without the file system; the
  // trailing '/' adds no backslash.
  EXPECT_EQ(map.DosForm(Path("d/Files/./x/../bin/")), "D:\\FILES\\BIN");
  EXPECT_EQ(map.DosForm("/usr/bin"), "C:\\USR\\BIN");
  EXPECT_EQ(map.DosForm("/"), "C:\\");
  EXPECT_EQ(map.DosForm("Tool"), "D:\\WORK\\SUB\\TOOL");  // relative: from the cwd
  DriveMap onlyD({{'D', Path("d")}}, Path("d"));
  EXPECT_EQ(onlyD.DosForm("/usr/bin"), std::nullopt);
}

TEST_F(DriveMapTest, FromEnvironmentReadsKolbexDriveVariables) {
  // The environment is shared by the whole process, so the value of C: is put back at the end. It
  // is copied because the pointer from getenv may not survive a later setenv or unsetenv.
  const char* oldC = getenv("KOLBEX_DRIVE_C");
  std::string savedC = oldC ? oldC : "";
  unsetenv("KOLBEX_DRIVE_C");
  setenv("KOLBEX_DRIVE_D", Path("d").c_str(), 1);
  setenv("KOLBEX_DRIVE_Z", Path("d/Files").c_str(), 1);
  DriveMap map = DriveMap::FromEnvironment();
  EXPECT_EQ(map.Root('C'), "/");
  EXPECT_EQ(map.Root('D'), Path("d"));
  EXPECT_EQ(map.Root('z'), Path("d/Files"));
  EXPECT_EQ(map.Root('E'), std::nullopt);
  EXPECT_EQ(map.Resolve("D:\\FILES\\GAME.ZIP"), Path("d/Files/Game.Zip"));
  EXPECT_EQ(map.Resolve("Z:GAME.ZIP"), Path("d/Files/Game.Zip"));

  setenv("KOLBEX_DRIVE_C", Path("d/Work").c_str(), 1);
  EXPECT_EQ(DriveMap::FromEnvironment().Root('C'), Path("d/Work"));
  unsetenv("KOLBEX_DRIVE_D");
  unsetenv("KOLBEX_DRIVE_Z");
  // Unset and empty are different states, hence two branches. oldC only tells which one applied;
  // the text comes from the copy.
  if (oldC) {
    setenv("KOLBEX_DRIVE_C", savedC.c_str(), 1);
  } else {
    unsetenv("KOLBEX_DRIVE_C");
  }
}

TEST_F(DriveMapTest, DosViewShowsOnlyValidEightThreeNames) {
  // Five bytes, the size expected below both for this file and for the link to it.
  Write("v/readme.txt", "12345");
  Write("v/A.ARC", "a");
  Write("v/Long File Name.zip", "x");
  Write("v/waytoolongname.zip", "x");
  Write("v/.hidden", "x");
  Write("v/semi;colon", "x");
  // Two dots, where an 8.3 name has one at most.
  Write("v/x.tar.gz", "x");
  Write("v/PKZIP.EXE", "upper");
  Write("v/pkzip.exe", "lower");  // differs only in case: later in byte order
  Write("v/ro.dat", "r");
  ReadOnly("v/ro.dat");
  MakeDir("v/SubDir");
  MakeDir("v/a_long_directory");
  ASSERT_EQ(symlink("readme.txt", Path("v/LINK.TXT").c_str()), 0);
  // Following this link fails, so the view leaves the entry out.
  ASSERT_EQ(symlink("nowhere", Path("v/BROKEN").c_str()), 0);
  SetMtime("v/readme.txt", 946684798);

  auto view = ListDosView(Path("v"));
  std::vector<std::string> names, hosts;
  for (const auto& e : view) {
    names.push_back(e.dosName);
    hosts.push_back(e.hostName);
  }
  // The order is that of the DOS names. By host name SubDir would come before readme.txt, since
  // 'S' sorts before 'r'.
  EXPECT_EQ(names, (std::vector<std::string>{"A.ARC", "LINK.TXT", "PKZIP.EXE", "README.TXT",
                                             "RO.DAT", "SUBDIR"}));
  EXPECT_EQ(hosts, (std::vector<std::string>{"A.ARC", "LINK.TXT", "PKZIP.EXE", "readme.txt",
                                             "ro.dat", "SubDir"}));
  // Stops the test on a wrong count, because the checks below index up to view[5].
  ASSERT_EQ(view.size(), 6u);
  EXPECT_FALSE(view[1].isDirectory);
  EXPECT_EQ(view[1].size, 5u);  // the link is followed
  EXPECT_EQ(view[3].size, 5u);
  EXPECT_EQ(view[3].mtime, 946684798);
  EXPECT_FALSE(view[3].readOnly);
  EXPECT_TRUE(view[4].readOnly);
  EXPECT_TRUE(view[5].isDirectory);
  EXPECT_TRUE(ListDosView(Path("missing")).empty());
}

}  // namespace
}  // namespace kolbex::host
