/*
 * Runs HostDosPlatform and HostEnvironment against real files in a temporary directory and checks
 * both the DOS results and what is left on the host. Two fixtures build small drive trees there;
 * the tests make host files, call through DOS paths, then look at the host names, contents, modes
 * and times. The numbers compared are DOS error codes: 2 and 3 come from a search, 53, 70 to 76
 * style codes from file calls, and 0 is success. Later tests follow staged replacements and
 * scratch directories, whose ownership hangs on process ids, so they fork and rewrite owner
 * markers.
 */
#include "dosapi/dos_platform_posix.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "dosapi/dos_rules.h"
#include "dosapi/dos_services.h"
#include "dosapi/environment_posix.h"
#include "host/scratch_posix.h"
#include "testing/temp_dir_posix.h"

namespace kolbex::host {

using ::kolbex::testing::TempDirTest;
namespace {

// Gives each test an empty current directory, D:\WORK, and a separate D:\FILES, so that relative
// and absolute DOS paths reach different places.
class HostPlatformTest : public TempDirTest {
 protected:
  // The base class goes first, because the directories are made below the temporary directory.
  void SetUp() override {
    TempDirTest::SetUp();
    MakeDir("d/work");
    MakeDir("d/files");
  }
  // D: is <tmp>/d and current, with <tmp>/d/work as the current directory.
  HostDosPlatform Platform() const {
    // Returned as an unnamed temporary because HostDosPlatform has its copy constructor deleted: a
    // named local could not be returned.
    return HostDosPlatform(DriveMap({{'C', "/"}, {'D', Path("d")}}, Path("d/work")));
  }
  // Keeps the order of the search, so a comparison checks the sorting as well as the set of names.
  static std::vector<std::string> Names(const std::vector<DirEntry>& found) {
    std::vector<std::string> out;
    for (const DirEntry& e : found) out.push_back(e.name);
    return out;
  }
};

TEST_F(HostPlatformTest, FindReturnsExactlyTheVisibleFilesInOrder) {
  Write("d/files/zeta.arc", "zzz");
  // 70000 bytes is more than 16 bits can hold, so a size cut to a word would show up below as
  // 4464.
  Write("d/files/Alpha.ARC", std::string(70000, 'a'));
  Write("d/files/MiXeD.Arc", "m");
  Write("d/files/a long name.arc", "x");
  Write("d/files/toolongname.arc", "x");
  Write("d/files/.dot.arc", "x");
  Write("d/files/game.zip", "x");
  Write("d/files/RO.ARC", "r");
  ReadOnly("d/files/RO.ARC");
  MakeDir("d/files/SUB.ARC");                // a directory is never found
  Write("d/files/zeta.ARC", "dup");          // byte order puts it before zeta.arc
  SetMtime("d/files/Alpha.ARC", 946684799);  // odd second: reads as :58
  SetMtime("d/files/MiXeD.Arc", 100);        // before 1980: clamped

  HostDosPlatform dos = Platform();
  std::vector<DirEntry> found;
  // The pattern is matched against the upper-case 8.3 view, not the host names, which is why
  // Alpha.ARC and MiXeD.Arc are found.
  ASSERT_EQ(dos.Find("D:\\FILES\\*.ARC", found), 0);
  EXPECT_EQ(Names(found),
            (std::vector<std::string>{"ALPHA.ARC", "MIXED.ARC", "RO.ARC", "ZETA.ARC"}));
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].size, 70000u);
  // Date word for 31 December 1999: 19 years after 1980 times 512, plus 12 times 32, plus 31,
  // which is 9728 + 384 + 31 = 10143.
  EXPECT_EQ(found[0].date, 10143);
  // Time word for 23:59:58: 23 times 2048, plus 59 times 32, plus 29 two-second units, which is
  // 47104 + 1888 + 29 = 49021.
  EXPECT_EQ(found[0].time, 49021);
  EXPECT_EQ(found[0].attr, 0);
  // 0x21 is year 0, month 1, day 1: the first of January 1980, the earliest date the word can
  // hold.
  EXPECT_EQ(found[1].date, 0x21);
  EXPECT_EQ(found[1].time, 0);
  EXPECT_EQ(found[2].attr, 0x01);
  EXPECT_EQ(found[3].size, 3u);  // "zeta.ARC" is the visible one

  ASSERT_EQ(dos.Find("..\\files\\game.*", found), 0);
  EXPECT_EQ(Names(found), std::vector<std::string>{"GAME.ZIP"});
  EXPECT_EQ(dos.Find("D:\\FILES\\*", found), 2);  // no name without an extension
  EXPECT_EQ(dos.Find("*.*", found), 2);           // the work directory is empty
  EXPECT_EQ(dos.Find("D:\\NONE\\*.*", found), 3);
  EXPECT_EQ(dos.Find("D:\\FILES\\GAME.ZIP\\*.*", found), 3);  // a file, not a directory
  EXPECT_EQ(dos.Find("Q:\\*.*", found), 3);
  // Find empties the list before it resolves the pattern, so a failed search cannot leave earlier
  // matches behind.
  EXPECT_TRUE(found.empty());
}

TEST_F(HostPlatformTest, OpenForInput) {
  Write("d/files/Readme.Txt", "hello");
  HostDosPlatform dos = Platform();
  std::unique_ptr<DosFile> f;
  ASSERT_EQ(dos.Open("D:\\FILES\\README.TXT", OpenMode::Input, f), 0);
  EXPECT_EQ(f->Length(), 5);
  char buf[16];
  size_t got = 0;
  EXPECT_EQ(f->Read(buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(buf, got), "hello");
  // The end of the file is no error: the call succeeds and the count of 0 tells the caller.
  EXPECT_EQ(f->Read(buf, sizeof buf, got), 0);
  EXPECT_EQ(got, 0u);
  // The file object checks its own open mode and refuses before any system call is made.
  EXPECT_EQ(f->Write("x", 1), 75);
  EXPECT_EQ(f->Close(), 0);

  struct Case {
    const char* name;
    int error;
  } cases[] = {
      {"D:\\FILES\\NONE.TXT", 53},
      {"D:\\FILES", 53},  // a directory
      {"D:\\NODIR\\X.TXT", 76},
      {"Q:\\X.TXT", 76},
  };
  // 76 means the drive or the parent directory did not resolve, 53 that the directory is there but
  // holds no such regular file. f still holds the closed file on the first pass; Open resets it
  // before anything can fail, hence the null check after each error.
  for (const Case& c : cases) {
    EXPECT_EQ(dos.Open(c.name, OpenMode::Input, f), c.error) << c.name;
    EXPECT_EQ(f, nullptr);
  }
}

TEST_F(HostPlatformTest, OpenForOutputCreatesUpperCaseOrTruncates) {
  Write("d/files/old.txt", "old content");
  HostDosPlatform dos = Platform();
  std::unique_ptr<DosFile> f;
  ASSERT_EQ(dos.Open("D:\\FILES\\OLD.TXT", OpenMode::Output, f), 0);
  EXPECT_EQ(f->Write("new", 3), 0);
  EXPECT_EQ(f->Close(), 0);
  EXPECT_EQ(Read("d/files/old.txt"), "new");  // the existing file, not a second one
  EXPECT_FALSE(Exists("d/files/OLD.TXT"));

  // The mask belongs to the whole process. It is fixed at 022 so that the 0644 asked for by Open
  // arrives unchanged, and put back at once for the other tests.
  mode_t mask = umask(022);
  ASSERT_EQ(dos.Open("new.txt", OpenMode::Output, f), 0);
  umask(mask);
  EXPECT_EQ(f->Write("abc", 3), 0);
  f.reset();  // closed by the destructor
  EXPECT_EQ(Read("d/work/NEW.TXT"), "abc");
  struct stat st;
  ASSERT_EQ(stat(Path("d/work/NEW.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  Write("d/files/RO.TXT", "keep");
  ReadOnly("d/files/RO.TXT");
  // The owner-write bit is tested before the open, since O_TRUNC would already have emptied the
  // file.
  EXPECT_EQ(dos.Open("D:\\FILES\\RO.TXT", OpenMode::Output, f), 75);  // even as root
  EXPECT_EQ(Read("d/files/RO.TXT"), "keep");
  // A directory gives 75 for output but 53 for input: the two open paths check for a regular file
  // separately.
  EXPECT_EQ(dos.Open("D:\\FILES", OpenMode::Output, f), 75);
  EXPECT_EQ(dos.Open("D:\\NODIR\\X.TXT", OpenMode::Output, f), 76);
  EXPECT_FALSE(Exists("d/NODIR"));
}

TEST_F(HostPlatformTest, SetStampChangesOnlyWritableFiles) {
  Write("d/files/a.arc", "content");
  Write("d/files/ro.arc", "r");
  SetMtime("d/files/ro.arc", 700000000);
  ReadOnly("d/files/ro.arc");
  HostDosPlatform dos = Platform();
  EXPECT_EQ(dos.SetStamp("D:\\FILES\\A.ARC", 10143, 49021), 0);
  // One second less than an odd 946684799 would be: the time word counts in twos, so 29 units give
  // second 58.
  EXPECT_EQ(Mtime("d/files/a.arc"), 946684798);
  EXPECT_EQ(Read("d/files/a.arc"), "content");
  EXPECT_NE(dos.SetStamp("D:\\FILES\\RO.ARC", 10143, 49021), 0);
  EXPECT_EQ(Mtime("d/files/ro.arc"), 700000000);
  EXPECT_NE(dos.SetStamp("D:\\FILES\\NONE.ARC", 10143, 49021), 0);
  // SetStamp opens without O_CREAT, and a missing name fails even before that, so no empty file
  // appears.
  EXPECT_FALSE(Exists("d/files/NONE.ARC"));
  EXPECT_NE(dos.SetStamp("D:\\FILES", 10143, 49021), 0);
}

TEST_F(HostPlatformTest, DeleteRefusesReadOnlyEvenAsRoot) {
  Write("d/work/a.arc", "");
  Write("d/work/B.ARC", "");
  Write("d/work/keep.zip", "");
  Write("d/work/long name.arc", "");  // invisible, so never deleted
  MakeDir("d/work/DIR.ARC");
  ReadOnly("d/work/B.ARC");
  HostDosPlatform dos = Platform();
  // A read-only match does not stop the loop. The remaining matches are still deleted, and the
  // refusal is reported once at the end.
  EXPECT_EQ(dos.Delete("*.ARC"), 75);
  EXPECT_FALSE(Exists("d/work/a.arc"));  // deleted all the same
  EXPECT_TRUE(Exists("d/work/B.ARC"));
  EXPECT_TRUE(Exists("d/work/long name.arc"));
  EXPECT_TRUE(Exists("d/work/DIR.ARC"));
  EXPECT_EQ(dos.Delete("*.LZH"), 53);
  EXPECT_EQ(dos.Delete("D:\\WORK\\KEEP.ZIP"), 0);
  EXPECT_FALSE(Exists("d/work/keep.zip"));
  EXPECT_EQ(dos.Delete("D:\\NODIR\\*.*"), 76);
}

TEST_F(HostPlatformTest, FreeSpaceFromStatvfs) {
  HostDosPlatform dos = Platform();
  DiskSpace d = dos.FreeSpace('d');
  EXPECT_EQ(d.bytesPerSector, 512u);
  ASSERT_GE(d.sectorsPerCluster, 1u);
  // 65535 sectors per cluster is the mark for a drive that cannot be measured, as drive Q shows at
  // the end.
  ASSERT_NE(d.sectorsPerCluster, 65535u);
  struct statvfs vfs;
  ASSERT_EQ(statvfs(Path("d").c_str(), &vfs), 0);
  uint64_t bytes = uint64_t{vfs.f_bavail} * vfs.f_frsize;
  // With blocks of 4096 bytes a cluster is 8 sectors, and the cluster count times 8 times 512
  // gives back the free bytes.
  uint64_t cluster = uint64_t{d.sectorsPerCluster} * 512;
  // The other tests running meanwhile may move the figure by a little.
  EXPECT_NEAR(static_cast<double>(d.freeClusters * cluster), static_cast<double>(bytes),
              64.0 * 1024 * 1024);
  EXPECT_EQ(dos.FreeSpace('Q').sectorsPerCluster, 65535u);
}

TEST_F(HostPlatformTest, ServicesOverTheHost) {
  Write("d/files/game.zip", "12345");
  HostDosPlatform dos = Platform();
  DosServices svc(dos);
  std::string drive = " ";
  svc.GETDRIVE(drive);
  EXPECT_EQ(drive, "D");
  std::string buffer(64, ' ');
  int16_t length = 0;
  svc.GETCDIR(buffer, length);
  // The directory comes without drive letter or leading backslash. The buffer keeps its 64
  // characters, so only length tells where the name ends.
  EXPECT_EQ(buffer.substr(0, length), "WORK");

  int16_t month = 12;
  // The explicit length 18 counts the 17 characters of the path and the closing NUL; without it
  // the string constructor would stop before the NUL. Second 59 is odd and is read back as 58
  // below.
  svc.SETSTAMP(std::string("D:\\FILES\\GAME.ZIP\0", 18), month, 31, 99, 23, 59, 59);
  EXPECT_EQ(month, 12);
  int16_t result = 0;
  svc.FINDFRST(std::string("D:\\FILES\\*.ZIP\0", 15), 0, result);
  ASSERT_EQ(result, 0);
  int16_t day, year, hour, minute, second;
  // The date and time calls take no name: they report on the file that FINDFRST has just found.
  svc.GETDATEF(month, day, year);
  svc.GETTIMEF(hour, minute, second);
  EXPECT_EQ((std::vector<int>{month, day, year, hour, minute, second}),
            (std::vector<int>{12, 31, 1999, 23, 59, 58}));
  int16_t found = 0;
  svc.FEXISTS(std::string("d:\\files\\GAME.ZIP\0", 18), found);
  // -1 stands for found and 0 for not found; a directory does not count as a file.
  EXPECT_EQ(found, -1);
  svc.FEXISTS(std::string("D:\\FILES\0", 9), found);
  EXPECT_EQ(found, 0);
}

// Changes to PATH and COMSPEC reach the whole process, so this fixture saves both before a test
// and restores them afterwards. Its C drive is a directory of its own, which leaves host paths
// outside the tree without a drive.
class HostEnvironmentTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Save("PATH");
    Save("COMSPEC");
    MakeDir("c/usr/bin");
    MakeDir("d/Tools");
    MakeDir("d/dos");
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) {
        // A variable that was unset at the start is removed again rather than set to an empty
        // string, hence the optional.
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    TempDirTest::TearDown();
  }
  void Save(const std::string& name) {
    const char* v = getenv(name.c_str());
    // The text is copied, as the pointer from getenv may no longer be valid after a later setenv.
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  HostEnvironment Env() const {
    return HostEnvironment(DriveMap({{'C', Path("c")}, {'D', Path("d")}}, Path("d")),
                           Path("d/dos"));
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(HostEnvironmentTest, PathIsTheDosViewWithTheBundledDirectoryLast) {
  std::string hostPath =
      Path("d/Tools") + ":/opt/elsewhere:" + Path("c/usr/bin/") + "::relative/bin:.:" + Path("c");
  setenv("PATH", hostPath.c_str(), 1);
  HostEnvironment env = Env();
  EXPECT_TRUE(env.Has("PATH"));
  // /opt/elsewhere lies on neither drive, and the empty, relative and dot entries have no DOS
  // form, so four of the seven entries drop out. The trailing slash of usr/bin/ goes too.
  EXPECT_EQ(env.Get("PATH"), "D:\\TOOLS;C:\\USR\\BIN;C:\\;D:\\DOS");
  unsetenv("PATH");
  // The same object gives a new answer, so PATH is read at each call and not kept from
  // construction.
  EXPECT_EQ(env.Get("PATH"), "D:\\DOS");
}

TEST_F(HostEnvironmentTest, ComspecDefaultsToTheBundledInterpreter) {
  unsetenv("COMSPEC");
  HostEnvironment env = Env();
  EXPECT_TRUE(env.Has("COMSPEC"));
  EXPECT_EQ(env.Get("COMSPEC"), "D:\\DOS\\COMMAND.COM");
  setenv("COMSPEC", "C:\\BIN\\SHELL.COM", 1);
  // A COMSPEC that is set passes through as it stands, although no such file exists on this C
  // drive.
  EXPECT_EQ(env.Get("COMSPEC"), "C:\\BIN\\SHELL.COM");
}

TEST_F(HostEnvironmentTest, OtherNamesAreTheHostsOwn) {
  HostEnvironment env = Env();
  setenv("KOLBEX_TEST_VAR", "a:b", 1);
  EXPECT_TRUE(env.Has("KOLBEX_TEST_VAR"));
  // The colon stays: only PATH is treated as a list to convert.
  EXPECT_EQ(env.Get("KOLBEX_TEST_VAR"), "a:b");
  unsetenv("KOLBEX_TEST_VAR");
  EXPECT_FALSE(env.Has("KOLBEX_TEST_VAR"));
  EXPECT_EQ(env.Get("KOLBEX_TEST_VAR"), "");
}

// Names of the entries of a host directory, dot names included.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  // directory_iterator promises no order. After a byte-wise sort names that begin with a dot come
  // before those that begin with a letter, which the tests rely on.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(HostPlatformTest, ReplacementAppearsWholeOnlyAtCommit) {
  Write("d/files/FILES.BBS", "old\r\n");
  // 0640 differs from the 0644 default, so the check at the end can tell a kept mode from a fresh
  // one.
  chmod(Path("d/files/FILES.BBS").c_str(), 0640);
  HostDosPlatform dos = Platform();
  std::unique_ptr<DosReplacement> r;
  ASSERT_EQ(dos.Replace("D:\\FILES\\files.bbs", r), 0);
  ASSERT_EQ(r->Write("new", 3), 0);
  // Until the commit the old listing stands, and the new one is hidden.
  EXPECT_EQ(Read("d/files/FILES.BBS"), "old\r\n");
  std::vector<std::string> during = Entries(Path("d/files"));
  ASSERT_EQ(during.size(), 2u);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(during[0].rfind(".kx-new-", 0), 0u) << during[0];
  EXPECT_FALSE(IsStaleScratch(Path("d/files/" + during[0])));  // we are alive
  ASSERT_EQ(r->Commit(), 0);
  r.reset();
  EXPECT_EQ(Read("d/files/FILES.BBS"), "new");
  EXPECT_EQ(Entries(Path("d/files")), (std::vector<std::string>{"FILES.BBS"}));
  struct stat st;
  ASSERT_EQ(stat(Path("d/files/FILES.BBS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old access rights are kept
}

TEST_F(HostPlatformTest, ReplacementDroppedLeavesTheOldFileAndNoTrace) {
  Write("d/files/FILES.BBS", "old");
  HostDosPlatform dos = Platform();
  std::unique_ptr<DosReplacement> r;
  ASSERT_EQ(dos.Replace("D:\\FILES\\FILES.BBS", r), 0);
  ASSERT_EQ(r->Write("half", 4), 0);
  // Without Commit, destroying the replacement must also remove its staged file.
  r.reset();
  EXPECT_EQ(Read("d/files/FILES.BBS"), "old");
  EXPECT_EQ(Entries(Path("d/files")), (std::vector<std::string>{"FILES.BBS"}));
}

TEST_F(HostPlatformTest, ReplacementRefusals) {
  Write("d/files/RO.BBS", "ro");
  ReadOnly("d/files/RO.BBS");
  MakeDir("d/files/DIR.BBS");
  HostDosPlatform dos = Platform();
  std::unique_ptr<DosReplacement> r;
  EXPECT_EQ(dos.Replace("D:\\FILES\\RO.BBS", r), 75);
  EXPECT_EQ(dos.Replace("D:\\FILES\\DIR.BBS", r), 75);
  EXPECT_EQ(dos.Replace("D:\\NONE\\X.BBS", r), 76);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(Read("d/files/RO.BBS"), "ro");
  // The refusals come before anything is staged, so no scratch name is left beside the two
  // entries.
  EXPECT_EQ(Entries(Path("d/files")), (std::vector<std::string>{"DIR.BBS", "RO.BBS"}));
  // A new file is made as well.
  ASSERT_EQ(dos.Replace("D:\\FILES\\NEW.BBS", r), 0);
  ASSERT_EQ(r->Commit(), 0);
  EXPECT_TRUE(Exists("d/files/NEW.BBS"));
}

TEST_F(HostPlatformTest, ReplacementThroughALinkKeepsTheLink) {
  Write("d/real/LISTING.TXT", "old");
  ASSERT_EQ(symlink(Path("d/real/LISTING.TXT").c_str(), Path("d/files/FILES.BBS").c_str()), 0);
  HostDosPlatform dos = Platform();
  std::unique_ptr<DosReplacement> r;
  ASSERT_EQ(dos.Replace("D:\\FILES\\FILES.BBS", r), 0);
  ASSERT_EQ(r->Write("new", 3), 0);
  // The staged file is made beside the resolved target, in d/real, and takes its place there; the
  // link itself is never replaced.
  ASSERT_EQ(r->Commit(), 0);
  struct stat st;
  // lstat looks at the link itself, where stat would follow it and report the regular file behind.
  ASSERT_EQ(lstat(Path("d/files/FILES.BBS").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read("d/real/LISTING.TXT"), "new");
}

// Only scratch of a dead owner goes: a live run's scratch, a dot entry
// without the marker and every visible file stay.
TEST_F(HostPlatformTest, RemoveStaleScratchTakesOnlyWhatDeadRunsLeft) {
  HostDosPlatform dos = Platform();
  const std::string work = Path("d/work");
  const std::string live = MakeScratchDir(work, "work");
  ASSERT_FALSE(live.empty());
  // This one is made by the living test as well; it becomes a dead run's only when its owner
  // marker is overwritten.
  const std::string dead = MakeScratchDir(work, "copy");
  ASSERT_FALSE(dead.empty());
  // A pid that cannot be alive: above the kernel's limit.
  Write("d/work/" + dead.substr(dead.rfind('/') + 1) + "/.kx-owner", "kolbex 99999999\n");
  Write("d/work/" + dead.substr(dead.rfind('/') + 1) + "/deep/a/b/MEMBER.TXT", "x");
  // With mode 0 an ordinary user cannot enter the directory, so the removal has to regain access
  // before it can delete what lies below.
  chmod((dead + "/deep/a").c_str(), 0);
  Write("d/work/.kx-nomarker-ABCDEF/SOMEONE.TXT", "not ours to judge");
  Write("d/work/.hidden", "user's");
  Write("d/work/VISIBLE.TXT", "v");
  int removed = -1;
  ASSERT_EQ(dos.RemoveStaleScratch("D:\\WORK", removed), 0);
  EXPECT_EQ(removed, 1);
  EXPECT_FALSE(Exists("d/work/" + dead.substr(dead.rfind('/') + 1)));
  std::vector<std::string> kept = {".hidden", live.substr(live.rfind('/') + 1),
                                   ".kx-nomarker-ABCDEF", "VISIBLE.TXT"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Entries(work), kept);
  EXPECT_EQ(dos.RemoveStaleScratch("D:\\NOWHERE", removed), 76);
}

// An owner by pid alone is not enough: a zombie that no one has reaped yet,
// or a live process that got the pid later (another start time), owns nothing.
TEST_F(HostPlatformTest, StaleScratchOwnerTable) {
  const pid_t zombie = fork();
  // The child leaves through _exit, so it runs neither the rest of the tests nor the exit handlers
  // copied from the parent.
  if (zombie == 0) _exit(0);
  usleep(100000);  // not reaped until the end of the test
  const std::string self = std::to_string(getpid());
  struct Case {
    const char* name;
    std::string marker;  // "-" for none
    bool stale;
    bool somethingElse = false;  // a file beside the marker
  };
  // The rule behind the table: a complete marker is judged by its process, with the start time
  // compared when it is given. A missing or unfinished marker, such as one without its newline,
  // counts as stale only while the directory holds nothing else; with a file inside, the directory
  // stays.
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
    // The cases share one directory name, so a marker left over would decide the next case.
    std::filesystem::remove_all(Path("d/work/.kx-t-1"));
  }
  // A directory we make ourselves is ours while we live.
  const std::string mine = MakeScratchDir(Path("d/work"), "t");
  EXPECT_FALSE(IsStaleScratch(mine));
  // Reaped last: an earlier wait would free the pid and turn the zombie case into a plain dead
  // one.
  waitpid(zombie, nullptr, 0);
}

}  // namespace
}  // namespace kolbex::host
