#include "dosapi/dos_platform_posix.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "dosapi/dos_rules.h"
#include "dosapi/environment_posix.h"
#include "host/scratch_posix.h"
#include "testing/temp_dir_posix.h"

namespace kolbex::host {

using ::kolbex::testing::TempDirTest;
namespace {

class HostPlatformTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    MakeDir("d/work");
    MakeDir("d/files");
  }
  // D: is <tmp>/d and current, with <tmp>/d/work as the current directory.
  HostDosPlatform Platform() const {
    return HostDosPlatform(DriveMap({{'C', "/"}, {'D', Path("d")}}, Path("d/work")));
  }
  static std::vector<std::string> Names(const std::vector<DirEntry>& found) {
    std::vector<std::string> out;
    for (const DirEntry& e : found) out.push_back(e.name);
    return out;
  }
};

// Beyond the platform contract: the 8.3 view of a host directory and the
// modification time as DOS words.
TEST_F(HostPlatformTest, FindSeesTheEightThreeViewAndDosDates) {
  Write("d/files/zeta.arc", "zzz");
  Write("d/files/Alpha.ARC", "a");
  Write("d/files/MiXeD.Arc", "m");
  Write("d/files/a long name.arc", "x");
  Write("d/files/toolongname.arc", "x");
  Write("d/files/.dot.arc", "x");
  Write("d/files/zeta.ARC", "dup");          // byte order puts it before zeta.arc
  SetMtime("d/files/Alpha.ARC", 946684799);  // odd second: reads as :58
  SetMtime("d/files/MiXeD.Arc", 100);        // before 1980: clamped

  HostDosPlatform dos = Platform();
  std::vector<DirEntry> found;
  ASSERT_EQ(dos.Find("D:\\FILES\\*.ARC", found), 0);
  EXPECT_EQ(Names(found), (std::vector<std::string>{"ALPHA.ARC", "MIXED.ARC", "ZETA.ARC"}));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].date, 10143);
  EXPECT_EQ(found[0].time, 49021);
  EXPECT_EQ(found[1].date, 0x21);
  EXPECT_EQ(found[1].time, 0);
  EXPECT_EQ(found[2].size, 3u);  // "zeta.ARC" is the visible one
}

// The stamp is the modification time, in local time, and nothing else.
TEST_F(HostPlatformTest, SetStampWritesTheModificationTime) {
  Write("d/files/a.arc", "content");
  HostDosPlatform dos = Platform();
  EXPECT_EQ(dos.SetStamp("D:\\FILES\\A.ARC", 10143, 49021), 0);
  EXPECT_EQ(Mtime("d/files/a.arc"), 946684798);
  EXPECT_EQ(Read("d/files/a.arc"), "content");
}

TEST_F(HostPlatformTest, OpenForOutputKeepsTheHostNameOrCreatesUpperCase) {
  Write("d/files/old.txt", "old content");
  HostDosPlatform dos = Platform();
  std::unique_ptr<DosFile> f;
  ASSERT_EQ(dos.Open("D:\\FILES\\OLD.TXT", OpenMode::Output, f), 0);
  EXPECT_EQ(f->Write("new", 3), 0);
  EXPECT_EQ(f->Close(), 0);
  EXPECT_EQ(Read("d/files/old.txt"), "new");  // the existing file, not a second one
  EXPECT_FALSE(Exists("d/files/OLD.TXT"));

  mode_t mask = umask(022);
  ASSERT_EQ(dos.Open("new.txt", OpenMode::Output, f), 0);
  umask(mask);
  f.reset();
  EXPECT_TRUE(Exists("d/work/NEW.TXT"));
  struct stat st;
  ASSERT_EQ(stat(Path("d/work/NEW.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(HostPlatformTest, DeleteNeverTakesWhatTheViewHides) {
  Write("d/work/a.arc", "");
  Write("d/work/long name.arc", "");
  Write("d/work/.hidden.arc", "");
  HostDosPlatform dos = Platform();
  EXPECT_EQ(dos.Delete("*.ARC"), 0);
  EXPECT_FALSE(Exists("d/work/a.arc"));
  EXPECT_TRUE(Exists("d/work/long name.arc"));
  EXPECT_TRUE(Exists("d/work/.hidden.arc"));
}

TEST_F(HostPlatformTest, FreeSpaceFromStatvfs) {
  HostDosPlatform dos = Platform();
  DiskSpace d = dos.FreeSpace('d');
  EXPECT_EQ(d.bytesPerSector, 512u);
  ASSERT_GE(d.sectorsPerCluster, 1u);
  ASSERT_NE(d.sectorsPerCluster, 65535u);
  struct statvfs vfs;
  ASSERT_EQ(statvfs(Path("d").c_str(), &vfs), 0);
  uint64_t bytes = uint64_t{vfs.f_bavail} * vfs.f_frsize;
  uint64_t cluster = uint64_t{d.sectorsPerCluster} * 512;
  // The other tests running meanwhile may move the figure by a little.
  EXPECT_NEAR(static_cast<double>(d.freeClusters * cluster), static_cast<double>(bytes),
              64.0 * 1024 * 1024);
  EXPECT_EQ(dos.FreeSpace('Q').sectorsPerCluster, 65535u);
}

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
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    TempDirTest::TearDown();
  }
  void Save(const std::string& name) {
    const char* v = getenv(name.c_str());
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
  EXPECT_EQ(env.Get("PATH"), "D:\\TOOLS;C:\\USR\\BIN;C:\\;D:\\DOS");
  unsetenv("PATH");
  EXPECT_EQ(env.Get("PATH"), "D:\\DOS");
}

TEST_F(HostEnvironmentTest, ComspecDefaultsToTheBundledInterpreter) {
  unsetenv("COMSPEC");
  HostEnvironment env = Env();
  EXPECT_TRUE(env.Has("COMSPEC"));
  EXPECT_EQ(env.Get("COMSPEC"), "D:\\DOS\\COMMAND.COM");
  setenv("COMSPEC", "C:\\BIN\\SHELL.COM", 1);
  EXPECT_EQ(env.Get("COMSPEC"), "C:\\BIN\\SHELL.COM");
}

TEST_F(HostEnvironmentTest, OtherNamesAreTheHostsOwn) {
  HostEnvironment env = Env();
  setenv("KOLBEX_TEST_VAR", "a:b", 1);
  EXPECT_TRUE(env.Has("KOLBEX_TEST_VAR"));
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
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(HostPlatformTest, ReplacementKeepsTheAccessRightsAndHidesItsScratch) {
  Write("d/files/FILES.BBS", "old\r\n");
  chmod(Path("d/files/FILES.BBS").c_str(), 0640);
  HostDosPlatform dos = Platform();
  std::unique_ptr<DosReplacement> r;
  ASSERT_EQ(dos.Replace("D:\\FILES\\files.bbs", r), 0);
  ASSERT_EQ(r->Write("new", 3), 0);
  std::vector<std::string> during = Entries(Path("d/files"));
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(during[0].rfind(".kx-new-", 0), 0u) << during[0];
  EXPECT_FALSE(IsStaleScratch(Path("d/files/" + during[0])));  // we are alive
  ASSERT_EQ(r->Commit(), 0);
  r.reset();
  EXPECT_EQ(Entries(Path("d/files")), (std::vector<std::string>{"FILES.BBS"}));
  struct stat st;
  ASSERT_EQ(stat(Path("d/files/FILES.BBS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old access rights are kept
}

TEST_F(HostPlatformTest, ReplacementThroughALinkKeepsTheLink) {
  Write("d/real/LISTING.TXT", "old");
  ASSERT_EQ(symlink(Path("d/real/LISTING.TXT").c_str(), Path("d/files/FILES.BBS").c_str()), 0);
  HostDosPlatform dos = Platform();
  std::unique_ptr<DosReplacement> r;
  ASSERT_EQ(dos.Replace("D:\\FILES\\FILES.BBS", r), 0);
  ASSERT_EQ(r->Write("new", 3), 0);
  ASSERT_EQ(r->Commit(), 0);
  struct stat st;
  ASSERT_EQ(lstat(Path("d/files/FILES.BBS").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read("d/real/LISTING.TXT"), "new");
}

}  // namespace
}  // namespace kolbex::host
