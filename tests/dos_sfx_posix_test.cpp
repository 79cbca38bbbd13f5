// The self-extractor run for real under DOS (dosbox): what a caller who
// downloads a converted archive gets when he runs it.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "dosbin/sfx.h"
#include "dosbin/sfx_test_archive.h"
#include "tests/dosbox_posix.h"

namespace kolbex::dos {
namespace {

using sfx_test::LzhArchive;
using sfx_test::LzhMember;
using sfx_test::ParseLzh;
using sfx_test::Stored;
using Files = std::map<std::string, std::string>;

const std::string kFixtures = KOLBEX_FIXTURES;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

bool HaveFixtures() { return access((kFixtures + "/LH5.LZH").c_str(), R_OK) == 0; }

Files FixtureFiles() {
  Files f;
  for (const char* name : {"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"})
    f[name] = ReadFile(kFixtures + "/" + name);
  return f;
}

// What a failed comparison prints: sizes, not megabytes of data.
std::map<std::string, size_t> Sizes(const Files& files) {
  std::map<std::string, size_t> out;
  for (const auto& [name, data] : files) out[name] = data.size();
  return out;
}

// Stub + archive: the .COM form while it fits, else the .EXE form.
std::string SelfExtractor(const std::string& lzh, bool exe = false) {
  if (!exe && DosStubCom().size() + lzh.size() <= 65280) return DosStubCom() + lzh;
  return DosStubExe() + lzh;
}

// Drive C: for one test: the program in C:\SFX, run from C:\OUT.
class DosDrive {
 public:
  DosDrive() {
    char tmpl[] = "/tmp/kolbex-dos-XXXXXX";
    root_ = mkdtemp(tmpl);
    std::filesystem::create_directories(root_ + "/SFX");
    std::filesystem::create_directories(root_ + "/OUT");
  }
  ~DosDrive() {
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "kept for inspection: %s\n", root_.c_str());
    } else {
      std::filesystem::remove_all(root_);
    }
  }
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }

  DosResult Run(const std::string& program, const std::string& name) const {
    WriteFile(Path("SFX/" + name), program);
    DosResult r = RunDos(root_, "OUT", "C:\\SFX\\" + name, KOLBEX_STAMPLOG);
    EXPECT_TRUE(r.ran) << r.log;
    return r;
  }

  // Regular files of a directory (names as DOS made them).
  Files Read(const std::string& rel) const {
    Files out;
    for (const auto& e : std::filesystem::directory_iterator(Path(rel))) {
      if (e.is_regular_file()) out[e.path().filename().string()] = ReadFile(e.path().string());
    }
    return out;
  }
  std::vector<std::string> List(const std::string& rel) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Path(rel)))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string root_;
};

std::vector<LzhMember> FixtureMembers(const char* fixture) {
  return ParseLzh(ReadFile(kFixtures + "/" + fixture));
}

// The DOS time and date each member carries, as the stamp logger writes them.
std::string ExpectedStamps(const std::vector<LzhMember>& members) {
  std::string out;
  char line[64];
  for (const LzhMember& m : members) {
    std::snprintf(line, sizeof line, "%s %04X %04X\r\n", m.name.c_str(), m.dosTime, m.dosDate);
    out += line;
  }
  return out;
}

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(DosExtractor, DosMadeArchivesExtractByteExact) {
  KOLBEX_NEED_DOSBOX();
  if (!HaveFixtures()) GTEST_SKIP() << "the DOS-made fixtures are not here: " << kFixtures;
  struct Case {
    const char* fixture;
    bool exe;
  } cases[] = {{"LH5.LZH", false}, {"LH5.LZH", true}, {"LH0.LZH", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + (c.exe ? " as .EXE" : " as .COM"));
    DosDrive drive;
    const std::string name = c.exe ? "GAME.EXE" : "GAME.COM";
    DosResult r = drive.Run(SelfExtractor(ReadFile(kFixtures + "/" + c.fixture), c.exe), name);
    EXPECT_EQ(r.errorlevel, 0) << r.output;
    EXPECT_EQ(drive.Read("OUT"), FixtureFiles()) << r.output;  // nothing else, no temporary
    EXPECT_EQ(drive.List(""), (std::vector<std::string>{"OUT", "SFX"}));
    EXPECT_EQ(r.stamps, ExpectedStamps(FixtureMembers(c.fixture)));
    EXPECT_EQ(r.output,
              "TESTDAT1.TXT  extracted\r\nTESTDAT2.TXT  extracted\r\n"
              "TESTDAT3.TXT  extracted\r\n3 extracted, 0 kept, 0 failed.\r\n");
  }
}

// jlha's -lh5- data (many blocks, long matches, the window wrapping) under
// level-1 headers with extended headers, and a level-0 member among them.
TEST(DosExtractor, Level1HeadersAndLargeMembers) {
  KOLBEX_NEED_DOSBOX();
  if (std::system("command -v jlha >/dev/null 2>&1") != 0) GTEST_SKIP() << "jlha not installed";
  DosDrive drive;
  std::mt19937 rng(7);
  std::string text, noise(70000, '\0'), runs;
  while (text.size() < 1000000)
    text += "Line " + std::to_string(rng() % 5000) + " of a BBS list\r\n";
  for (char& c : noise) c = static_cast<char>(rng());
  for (int i = 0; i < 300; ++i) runs += std::string(rng() % 600, static_cast<char>('A' + i % 26));
  const Files files = {{"BIG.TXT", text}, {"NOISE.BIN", noise}, {"RUNS.DAT", runs}, {"EMPTY", ""}};
  const std::string src = drive.Path("SRC");
  std::filesystem::create_directories(src);
  std::string names;
  for (const auto& [name, data] : files) {
    WriteFile(src + "/" + name, data);
    names += " " + name;
  }
  ASSERT_EQ(std::system(("cd " + src + " && jlha a J.LZH" + names + " >/dev/null 2>&1").c_str()),
            0);
  std::vector<LzhMember> members = ParseLzh(ReadFile(src + "/J.LZH"));
  std::filesystem::remove_all(src);
  ASSERT_EQ(members.size(), 4u);
  const std::vector<LzhMember> original = members;
  for (LzhMember& m : members) {
    if (m.name == "BIG.TXT") {
      // the name in a name header, after an attribute header
      m.name = "";
      m.ext = {std::string("\x40\x20\x00", 3), std::string("\x01", 1) + "BIG.TXT"};
    } else if (m.name == "RUNS.DAT") {
      // a directory header (dropped: members land flat) and one unknown
      m.name = "runs.dat";
      m.ext = {std::string("\x02", 1) + "SUB\xFF", std::string("\x7E", 1) + std::string(300, 'z')};
    } else if (m.name == "EMPTY") {
      m.level = 0;
    }
  }
  ASSERT_NE(members[0].method, members[1].method);  // noise stays stored
  DosResult r = drive.Run(SelfExtractor(LzhArchive(members)), "BIG.EXE");
  EXPECT_EQ(r.errorlevel, 0) << r.output;
  Files got = drive.Read("OUT");
  EXPECT_EQ(Sizes(got), Sizes(files)) << r.output;
  EXPECT_TRUE(got == files);
  EXPECT_EQ(Lines(r.output), 5) << r.output;
  EXPECT_EQ(r.stamps, ExpectedStamps(original));
}

// A damaged member is reported and leaves nothing behind; the others come out.
TEST(DosExtractor, DamagedMembersLeaveNoFile) {
  KOLBEX_NEED_DOSBOX();
  if (!HaveFixtures()) GTEST_SKIP() << "the DOS-made fixtures are not here: " << kFixtures;
  struct Case {
    const char* what;
    const char* fixture;
    std::function<void(std::vector<LzhMember>&)> damage;
    const char* message;
  } cases[] = {
      {"stored byte flipped", "LH0.LZH",
       [](auto& m) { m[1].packed[100] = static_cast<char>(m[1].packed[100] ^ 0x20); },
       "TESTDAT2.TXT  CRC error, not extracted\r\n"},
      {"packed byte flipped", "LH5.LZH",
       [](auto& m) { m[1].packed[100] = static_cast<char>(m[1].packed[100] ^ 0x01); },
       "TESTDAT2.TXT  "},
      {"packed data cut", "LH5.LZH", [](auto& m) { m[1].packed.resize(150); },
       "TESTDAT2.TXT  damaged data, not extracted\r\n"},
      {"wrong CRC", "LH5.LZH", [](auto& m) { m[1].crc ^= 1; },
       "TESTDAT2.TXT  CRC error, not extracted\r\n"},
      {"original size beyond the data", "LH5.LZH", [](auto& m) { m[1].origSize = 0xFFFFFFF0u; },
       "TESTDAT2.TXT  damaged data, not extracted\r\n"},
      {"stored sizes disagree", "LH0.LZH", [](auto& m) { m[1].origSize += 1; },
       "TESTDAT2.TXT  damaged data, not extracted\r\n"},
      {"unknown method", "LH113.LZH",
       [](auto& m) {
         m.erase(m.begin() + 2);
         m.erase(m.begin());
       },
       "TESTDAT2.TXT  unknown compression method, not extracted\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<LzhMember> members = FixtureMembers(c.fixture);
    ASSERT_EQ(members.size(), 3u);
    c.damage(members);
    if (std::string(c.fixture) == "LH113.LZH") {
      // a -lh1- member between two good ones
      std::vector<LzhMember> good = FixtureMembers("LH5.LZH");
      members = {good[0], members[0], good[2]};
    }
    DosDrive drive;
    DosResult r = drive.Run(SelfExtractor(LzhArchive(members), true), "DAMAGED.EXE");
    EXPECT_EQ(r.errorlevel, 2) << r.output;
    Files expected = FixtureFiles();
    expected.erase("TESTDAT2.TXT");
    EXPECT_EQ(Sizes(drive.Read("OUT")), Sizes(expected)) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2 extracted, 0 kept, 1 failed.\r\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.stamps.find("TESTDAT2"), std::string::npos);
  }
}

TEST(DosExtractor, ExistingFileIsKept) {
  KOLBEX_NEED_DOSBOX();
  DosDrive drive;
  WriteFile(drive.Path("OUT/TWO.TXT"), "the caller's own file");
  DosResult r = drive.Run(
      SelfExtractor(LzhArchive({Stored("ONE.TXT", "one\r\n"), Stored("TWO.TXT", "two\r\n")})),
      "KEEP.COM");
  EXPECT_EQ(r.errorlevel, 1) << r.output;
  EXPECT_EQ(drive.Read("OUT"),
            (Files{{"ONE.TXT", "one\r\n"}, {"TWO.TXT", "the caller's own file"}}));
  EXPECT_EQ(r.output,
            "ONE.TXT       extracted\r\nTWO.TXT       exists, kept (not overwritten)\r\n"
            "1 extracted, 1 kept, 0 failed.\r\n");
}

// Names an attacker might pack: each is refused, nothing lands outside
// C:\OUT, no device is written to, and no escape code reaches the screen.
TEST(DosExtractor, HostileNamesAreRefused) {
  KOLBEX_NEED_DOSBOX();
  const char* const hostile[] = {"..\\ESCAPE.TXT", "C:ESCAPE.TXT", "\\ROOT.TXT", "SUB\\DEEP.TXT",
                                 "/ROOT.TXT",      "..",           ".",          "",
                                 "A.B.C",          "WILD*.TXT",    "Q?.TXT",     "TOOLONGNAME.TXT",
                                 "NAME.LONG",      "CON",          "NUL.TXT",    "COM1.BIN",
                                 "LPT2",           "CLOCK$",       "SP ACE.TXT", "ESC\x1B[2J.TXT",
                                 "CAF\x82.TXT",    "TRAIL.",       ".HIDDEN"};
  std::vector<LzhMember> members = {Stored("FIRST.TXT", "first")};
  for (const char* name : hostile) members.push_back(Stored(name, std::string("evil ") + name));
  LzhMember viaExt = Stored("", "evil ext");  // a name header may not smuggle a path in
  viaExt.ext = {std::string("\x01", 1) + "..\\EXTESC.TXT"};
  members.push_back(viaExt);
  members.push_back(Stored("LAST.TXT", "last"));
  DosDrive drive;
  DosResult r = drive.Run(SelfExtractor(LzhArchive(members)), "EVIL.COM");
  EXPECT_EQ(r.errorlevel, 2) << r.output;
  EXPECT_EQ(drive.Read("OUT"), (Files{{"FIRST.TXT", "first"}, {"LAST.TXT", "last"}}));
  EXPECT_EQ(drive.List(""), (std::vector<std::string>{"OUT", "SFX"}));
  EXPECT_EQ(drive.List("SFX"), std::vector<std::string>{"EVIL.COM"});
  EXPECT_EQ(r.output.find('\x1B'), std::string::npos);
  const size_t refused = std::size(hostile) + 1;
  size_t count = 0;
  for (size_t at = 0;
       (at = r.output.find("unsafe file name, not extracted", at)) != std::string::npos; ++at)
    ++count;
  EXPECT_EQ(count, refused) << r.output;
  EXPECT_NE(r.output.find("2 extracted, 0 kept, " + std::to_string(refused) + " failed."),
            std::string::npos)
      << r.output;
}

// Headers that lie: the extractor stops cleanly, keeps what it finished,
// and never leaves its temporary file.
TEST(DosExtractor, DamagedHeadersStopCleanly) {
  KOLBEX_NEED_DOSBOX();
  const std::string one = sfx_test::LzhMemberBytes(Stored("ONE.TXT", "one"));
  const std::string two = sfx_test::LzhMemberBytes(Stored("TWO.TXT", "two"));
  auto poke = [](std::string member, size_t at, std::string bytes, bool fixSum) {
    member.replace(at, bytes.size(), bytes);
    if (fixSum) {
      unsigned sum = 0;
      const size_t h = static_cast<unsigned char>(member[0]);
      for (size_t i = 2; i < h + 2; ++i) sum += static_cast<unsigned char>(member[i]);
      member[1] = static_cast<char>(sum);
    }
    return member;
  };
  const size_t nextSize = static_cast<unsigned char>(two[0]);  // level 1: last base bytes
  struct Case {
    const char* what;
    std::string archive;
    int errorlevel;
    Files files;
    const char* message;
  } cases[] = {
      {"bad checksum",
       one + poke(two, 1, "\x55", false) + '\0',
       2,
       {{"ONE.TXT", "one"}},
       "Archive header damaged; extraction stopped."},
      {"level 2",
       one + poke(two, 20, "\x02", true) + '\0',
       2,
       {{"ONE.TXT", "one"}},
       "Archive header damaged"},
      {"name longer than the header",
       one + poke(two, 21, "\xF0", true) + '\0',
       2,
       {{"ONE.TXT", "one"}},
       "Archive header damaged"},
      {"extended header past the data",
       one + poke(two, nextSize, "\xFF\xFF", true) + '\0',
       2,
       {{"ONE.TXT", "one"}},
       "Archive header damaged"},
      {"extended header too short",
       one + poke(two, nextSize, "\x02\x00", true) + '\0',
       2,
       {{"ONE.TXT", "one"}},
       "Archive header damaged"},
      {"skip size past the end",
       one + poke(two, 7, "\xF0\xFF\xFF\x7F", true) + '\0',
       2,
       {{"ONE.TXT", "one"}},
       "TWO.TXT       damaged data"},
      {"skip size past 4 GB",
       one + poke(two, 7, "\xF0\xFF\xFF\xFF", true) + '\0',
       2,
       {{"ONE.TXT", "one"}},
       "Archive header damaged"},
      {"cut inside a header",
       one + two.substr(0, 20),
       2,
       {{"ONE.TXT", "one"}},
       "Archive header damaged"},
      {"no end marker",
       one + two,
       0,
       {{"ONE.TXT", "one"}, {"TWO.TXT", "two"}},
       "2 extracted, 0 kept, 0 failed."},
      {"nothing behind the program", "", 3, {}, "No archive found behind this program."},
      {"empty archive", std::string(1, '\0'), 0, {}, "0 extracted, 0 kept, 0 failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DosDrive drive;
    DosResult r = drive.Run(DosStubCom() + c.archive, "HDR.COM");
    EXPECT_EQ(r.errorlevel, c.errorlevel) << r.output;
    EXPECT_EQ(drive.Read("OUT"), c.files) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace kolbex::dos
