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

#include "formats/lzh_writer.h"
#include "formats/sfx.h"
#include "testing/fixtures.h"
#include "testing/host_files.h"
#include "testing/sfx_test_archive.h"
#include "testing/temp_dir_posix.h"
#include "tests/dosbox_posix.h"
#include "tests/e2e_util_posix.h"

namespace kolbex::dos {
namespace {

using sfx_test::LzhArchive;
using sfx_test::LzhMember;
using sfx_test::ParseLzh;
using sfx_test::Stored;
using Files = std::map<std::string, std::string>;

const std::string kFixtures = kolbex::testing::FixtureDir();

using kolbex::testing::CountOf;
using kolbex::testing::ReadFile;
using kolbex::testing::WriteFile;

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

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

std::string Text(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += "Line " + std::to_string(i) + " of a BBS text file.\r\n";
  return text;
}

// Stub + archive: the .COM form while it fits, else the .EXE form.
std::string SelfExtractor(const std::string& lzh, bool exe = false) {
  if (!exe && DosStubCom().size() + lzh.size() <= 65280) return DosStubCom() + lzh;
  return DosStubExe() + lzh;
}

// Drive C: for one test: the program in C:\SFX, run from C:\OUT.
class DosDrive {
  kolbex::testing::ScopedTempDir temp_{"dos"};  // kept when the test fails

 public:
  DosDrive() : root_(temp_.path().string()) {
    std::filesystem::create_directories(root_ + "/SFX");
    std::filesystem::create_directories(root_ + "/OUT");
  }
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }

  DosResult Run(const std::string& program, const std::string& name, const std::string& before = "",
                const std::string& mishap = "") const {
    WriteFile(Path("SFX/" + name), program);
    DosResult r = RunDos(root_, "OUT", "C:\\SFX\\" + name, KOLBEX_STAMPLOG, before, mishap);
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
  // Regular files of a directory and the directories below it, by path.
  Files ReadTree(const std::string& rel) const {
    Files out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Path(rel))) {
      if (e.is_regular_file())
        out[std::filesystem::relative(e.path(), Path(rel)).string()] = ReadFile(e.path().string());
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

// A clean run that left exactly `files` in C:\OUT.
void ExpectExtracted(const DosDrive& drive, const DosResult& r, const Files& files) {
  EXPECT_EQ(r.errorlevel, 0) << r.output;
  const Files got = drive.Read("OUT");
  EXPECT_EQ(Sizes(got), Sizes(files)) << r.output;
  EXPECT_TRUE(got == files);
}

// The extraction code of LHA 2.13's and 2.54's own self-extractors, taken
// from real ones: an archive behind them is what a caller's LHA reads.
const char* const kLhaStubs[] = {"stub213.bin", "stub254.bin"};
const std::string kLhaStubDir = "lh254/";

// Ends the test where the real stubs are missing (failing where fixtures
// are required).
#define KOLBEX_NEED_LHA_STUBS()                                                     \
  do {                                                                              \
    for (const char* stub : kLhaStubs) KOLBEX_NEED_DOS_PROGRAM(kLhaStubDir + stub); \
  } while (0)

// The LZH behind each real LHA stub, run under DOS, gives back `files`
// byte for byte.
void ExpectRealLhaExtracts(const std::string& lzh, const Files& files) {
  for (const char* stub : kLhaStubs) {
    SCOPED_TRACE(stub);
    DosDrive drive;
    DosResult r =
        drive.Run(ReadFile(kolbex::testing::SharedFixtureDir() + "/" + kLhaStubDir + stub) + lzh,
                  "LHASFX.EXE");
    const Files got = drive.Read("OUT");
    EXPECT_EQ(Sizes(got), Sizes(files)) << r.output;
    EXPECT_TRUE(got == files) << r.output;
    EXPECT_EQ(r.output.find("Error"), std::string::npos) << r.output;
  }
}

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
  KOLBEX_NEED_FIXTURE("LH5.LZH");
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
      // a directory header (the member goes there) and one unknown
      m.name = "runs.dat";
      m.ext = {std::string("\x02", 1) + "SUB\xFF", std::string("\x7E", 1) + std::string(300, 'z')};
    } else if (m.name == "EMPTY") {
      m.level = 0;
    }
  }
  ASSERT_NE(members[0].method, members[1].method);  // noise stays stored
  DosResult r = drive.Run(SelfExtractor(LzhArchive(members)), "BIG.EXE");
  EXPECT_EQ(r.errorlevel, 0) << r.output;
  Files placed = files;
  placed["SUB/RUNS.DAT"] = placed["RUNS.DAT"];
  placed.erase("RUNS.DAT");
  Files got = drive.ReadTree("OUT");
  EXPECT_EQ(Sizes(got), Sizes(placed)) << r.output;
  EXPECT_TRUE(got == placed);
  EXPECT_EQ(Lines(r.output), 5) << r.output;
  std::string stamps = ExpectedStamps(original);
  stamps.replace(stamps.find("RUNS.DAT"), 8, "SUB\\RUNS.DAT");
  EXPECT_EQ(r.stamps, stamps);
}

// A damaged member is reported and leaves nothing behind; the others come out.
TEST(DosExtractor, DamagedMembersLeaveNoFile) {
  KOLBEX_NEED_DOSBOX();
  KOLBEX_NEED_FIXTURE("LH5.LZH");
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

// A sweep of damaged -lh5- data: flipped bytes, cuts, garbage. The run always
// ends with its summary, and each member is either exact or not there.
TEST(DosExtractor, DamageSweepNeverLeavesABadFile) {
  KOLBEX_NEED_DOSBOX();
  KOLBEX_NEED_FIXTURE("LH5.LZH");
  const LzhMember source = FixtureMembers("LH5.LZH")[0];  // 2,009 bytes in 889
  const std::string original = ReadFile(kFixtures + "/TESTDAT1.TXT");
  std::mt19937 rng(11);
  std::vector<LzhMember> members;
  for (int i = 0; i < 40; ++i) {
    LzhMember m = source;
    char name[16];
    std::snprintf(name, sizeof name, "D%02d.TXT", i);
    m.name = name;
    const size_t at = rng() % m.packed.size();
    switch (i % 4) {
      case 0:  // one bit
        m.packed[at] = static_cast<char>(m.packed[at] ^ (1 << (rng() % 8)));
        break;
      case 1:  // cut short
        m.packed.resize(at);
        break;
      case 2:  // a run of garbage
        for (size_t k = at; k < std::min(m.packed.size(), at + 16); ++k)
          m.packed[k] = static_cast<char>(rng());
        break;
      case 3:  // all garbage after the tables
        for (size_t k = std::min<size_t>(40, at); k < m.packed.size(); ++k)
          m.packed[k] = static_cast<char>(rng());
        break;
    }
    members.push_back(m);
  }
  DosDrive drive;
  DosResult r = drive.Run(SelfExtractor(LzhArchive(members)), "SWEEP.COM");
  EXPECT_EQ(r.errorlevel, 2) << r.output;
  EXPECT_EQ(Lines(r.output), 41) << r.output;
  Files got = drive.Read("OUT");
  for (const auto& [name, data] : got) EXPECT_TRUE(data == original) << name;
  EXPECT_LT(got.size(), 10u);  // nearly every damage is caught
}

TEST(DosExtractor, ExistingFileIsKept) {
  KOLBEX_NEED_DOSBOX();
  DosDrive drive;
  WriteFile(drive.Path("OUT/TWO.TXT"), "the caller's own file");
  // names the extractor's temporary files would take are left alone too
  std::filesystem::create_directories(drive.Path("OUT/_SFX0000.TMP"));
  std::filesystem::create_directories(drive.Path("OUT/THREE.DAT"));
  WriteFile(drive.Path("OUT/_SFX0001.TMP"), "another file of the caller's");
  DosResult r = drive.Run(
      SelfExtractor(LzhArchive({Stored("ONE.TXT", "one\r\n"), Stored("TWO.TXT", "two\r\n"),
                                Stored("THREE.DAT", "three")})),
      "KEEP.COM");
  EXPECT_EQ(r.errorlevel, 1) << r.output;
  EXPECT_EQ(drive.Read("OUT"), (Files{{"ONE.TXT", "one\r\n"},
                                      {"TWO.TXT", "the caller's own file"},
                                      {"_SFX0001.TMP", "another file of the caller's"}}));
  EXPECT_TRUE(std::filesystem::is_directory(drive.Path("OUT/_SFX0000.TMP")));
  EXPECT_EQ(r.output,
            "ONE.TXT       extracted\r\nTWO.TXT       exists, kept (not overwritten)\r\n"
            "THREE.DAT     exists, kept (not overwritten)\r\n"
            "1 extracted, 2 kept, 0 failed.\r\n");
  EXPECT_TRUE(std::filesystem::is_directory(drive.Path("OUT/THREE.DAT")));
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
  LzhMember longExt = Stored("SHORT.TXT", "evil long");  // an over-long name header wins
  longExt.ext = {std::string("\x01", 1) + std::string(100, 'N') + ".TXT"};
  members.push_back(longExt);
  members.push_back(Stored("LAST.TXT", "last"));
  for (size_t i = 1; i + 1 < members.size(); ++i) {
    // what Kolbex checks before it wraps an archive agrees
    EXPECT_NE(WhyStubCannotExtract(LzhArchive({members[i]})), "") << members[i].name;
  }
  DosDrive drive;
  DosResult r = drive.Run(SelfExtractor(LzhArchive(members)), "EVIL.COM");
  EXPECT_EQ(r.errorlevel, 2) << r.output;
  EXPECT_EQ(drive.Read("OUT"), (Files{{"FIRST.TXT", "first"}, {"LAST.TXT", "last"}}));
  EXPECT_EQ(drive.List(""), (std::vector<std::string>{"OUT", "SFX"}));
  EXPECT_EQ(drive.List("SFX"), std::vector<std::string>{"EVIL.COM"});
  EXPECT_EQ(r.output.find('\x1B'), std::string::npos);
  const size_t refused = std::size(hostile) + 2;
  size_t count = 0;
  for (size_t at = 0;
       (at = r.output.find("unsafe file name, not extracted", at)) != std::string::npos; ++at)
    ++count;
  EXPECT_EQ(count, refused) << r.output;
  EXPECT_NE(r.output.find("2 extracted, 0 kept, " + std::to_string(refused) + " failed."),
            std::string::npos)
      << r.output;
}

LzhMember InDirectory(const std::string& dir, const std::string& name, const std::string& data) {
  LzhMember m = Stored(name, data);
  m.ext = {std::string("\x02", 1) + dir};
  return m;
}

// A directory header makes the directories (INT 21h 39h) and puts the
// member there; a directory that is no plain path below the current one is
// refused like a name.
TEST(DosExtractor, DirectoriesAreMadeAndUnsafeOnesRefused) {
  KOLBEX_NEED_DOSBOX();
  const std::vector<LzhMember> good = {
      Stored("README.TXT", "top"), InDirectory("AT2\xFF", "GAME.EXE", "code"),
      InDirectory("at2\xFFmodules\xFF", "mod1.dat", "module"),
      InDirectory("AT2\xFFMODULES\xFFHYDRA", "HYDRA.DAT", "hydra"),  // no closing 0xFF
  };
  const char* const unsafe[] = {"..\xFF",
                                "\xFFROOT\xFF",
                                "C:\xFF",
                                "SUB\\X\xFF",
                                "CON\xFF",
                                ("A\xFF\xFF"
                                 "B\xFF"),  // an empty name between
                                ".\xFF",
                                "WILD*\xFF",
                                "TOOLONGDIR\xFF"};
  std::vector<LzhMember> members = good;
  for (const char* dir : unsafe) members.push_back(InDirectory(dir, "EVIL.TXT", "evil"));
  std::string deep;  // a path DOS could not reach from the root
  for (int i = 0; i < 6; ++i) deep += "LONGNAME\xFF";
  members.push_back(InDirectory(deep, "DEEP.TXT", "deep"));
  members.push_back(InDirectory("BLOCK\xFF", "X.TXT", "a file stands in the way"));
  members.push_back(Stored("LAST.TXT", "last"));
  for (const LzhMember& m : good) EXPECT_EQ(WhyStubCannotExtract(LzhArchive({m})), "") << m.name;
  for (size_t i = good.size(); i + 2 < members.size(); ++i) {
    EXPECT_NE(WhyStubCannotExtract(LzhArchive({members[i]})), "") << members[i].ext[0];
  }
  DosDrive drive;
  WriteFile(drive.Path("OUT/BLOCK"), "blocking");
  DosResult r = drive.Run(SelfExtractor(LzhArchive(members)), "TREE.COM");
  EXPECT_EQ(r.errorlevel, 2) << r.output;
  EXPECT_EQ(drive.ReadTree("OUT"), (Files{{"README.TXT", "top"},
                                          {"AT2/GAME.EXE", "code"},
                                          {"AT2/MODULES/MOD1.DAT", "module"},
                                          {"AT2/MODULES/HYDRA/HYDRA.DAT", "hydra"},
                                          {"BLOCK", "blocking"},
                                          {"LAST.TXT", "last"}}))
      << r.output;
  EXPECT_EQ(drive.List(""), (std::vector<std::string>{"OUT", "SFX"}));
  EXPECT_EQ(CountOf(r.output, "unsafe file name, not extracted"), std::size(unsafe) + 1)
      << r.output;
  EXPECT_EQ(CountOf(r.output, "cannot create file, not extracted"), 1u) << r.output;
  EXPECT_NE(r.output.find("AT2\\MODULES\\HYDRA\\HYDRA.DAT  extracted"), std::string::npos)
      << r.output;
}

// Every character DOS allows, full-length parts, lower case: all extracted,
// upper-cased, and Kolbex's check before wrapping agrees.
TEST(DosExtractor, UnusualValidNamesExtract) {
  KOLBEX_NEED_DOSBOX();
  const std::pair<const char*, const char*> names[] = {
      {"A", "A"},         {"12345678.123", "12345678.123"}, {"$&'()-@^.{}~", "$&'()-@^.{}~"},
      {"`!#%_", "`!#%_"}, {"mixed.Txt", "MIXED.TXT"},
  };
  std::vector<LzhMember> members;
  Files expected;
  for (const auto& [name, upper] : names) {
    members.push_back(Stored(name, std::string("data of ") + name));
    expected[upper] = std::string("data of ") + name;
  }
  EXPECT_EQ(WhyStubCannotExtract(LzhArchive(members)), "");
  DosDrive drive;
  DosResult r = drive.Run(SelfExtractor(LzhArchive(members)), "NAMES.COM");
  EXPECT_EQ(r.errorlevel, 0) << r.output;
  EXPECT_EQ(drive.Read("OUT"), expected) << r.output;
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
  };
  // The first member is whole; what follows it is damaged.
  auto afterOne = [&](const char* what, const std::string& rest, const char* message) {
    return Case{what, one + rest, 2, {{"ONE.TXT", "one"}}, message};
  };
  const Case cases[] = {
      afterOne("bad checksum", poke(two, 1, "\x55", false) + '\0',
               "Archive header damaged; extraction stopped."),
      afterOne("level 2", poke(two, 20, "\x02", true) + '\0', "Archive header damaged"),
      afterOne("name longer than the header", poke(two, 21, "\xF0", true) + '\0',
               "Archive header damaged"),
      afterOne("extended header past the data", poke(two, nextSize, "\xFF\xFF", true) + '\0',
               "Archive header damaged"),
      afterOne("extended header too short",
               poke(two, nextSize, std::string("\x02\x00", 2), true) + '\0',
               "Archive header damaged"),
      afterOne("skip size past the end", poke(two, 7, "\xF0\xFF\xFF\x7F", true) + '\0',
               "TWO.TXT       damaged data"),
      afterOne("skip size past 4 GB", poke(two, 7, "\xF0\xFF\xFF\xFF", true) + '\0',
               "Archive header damaged"),
      afterOne("cut inside a header", two.substr(0, 20), "Archive header damaged"),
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

// The largest .COM DOS loads: 65,280 bytes, the stack on top of its end.
TEST(DosExtractor, LargestComRuns) {
  KOLBEX_NEED_DOSBOX();
  const size_t overhead = DosStubCom().size() + LzhArchive({Stored("FULL.BIN", "")}).size();
  const std::string data = Noise(65280 - overhead, 9);
  const std::string com = DosStubCom() + LzhArchive({Stored("FULL.BIN", data)});
  ASSERT_EQ(com.size(), 65280u);
  DosDrive drive;
  DosResult r = drive.Run(com, "FULL.COM");
  EXPECT_EQ(r.errorlevel, 0) << r.output;
  EXPECT_TRUE(drive.Read("OUT") == (Files{{"FULL.BIN", data}})) << r.output;
}

// Ctrl-C while a member is being written: the run ends, and the
// half-written temporary file goes with it.
TEST(DosExtractor, CtrlCLeavesNoTemporaryFile) {
  KOLBEX_NEED_DOSBOX();
  DosDrive drive;
  DosResult r = drive.Run(SelfExtractor(LzhArchive({Stored("ONE.TXT", Noise(20000, 3))})),
                          "BREAK.COM", "", "BREAK");
  EXPECT_EQ(r.errorlevel, 3) << r.output;
  EXPECT_NE(r.output.find("Interrupted; the file being extracted was removed."), std::string::npos)
      << r.output;
  EXPECT_TRUE(drive.List("OUT").empty());
}

TEST(DosExtractor, FullDiskLeavesNoFile) {
  KOLBEX_NEED_DOSBOX();
  DosDrive drive;
  DosResult r = drive.Run(SelfExtractor(LzhArchive({Stored("ONE.TXT", Noise(20000, 3))})),
                          "FULL.COM", "", "FULL");
  EXPECT_EQ(r.errorlevel, 2) << r.output;
  EXPECT_EQ(r.output,
            "ONE.TXT       disk full or write error, not extracted\r\n"
            "0 extracted, 0 kept, 1 failed.\r\n");
  EXPECT_TRUE(drive.List("OUT").empty());
}

TEST(DosExtractor, RefusesDosBeforeThree) {
  KOLBEX_NEED_DOSBOX();
  DosDrive drive;
  DosResult r =
      drive.Run(SelfExtractor(LzhArchive({Stored("ONE.TXT", "one")})), "OLD.COM", "VER SET 2 11");
  EXPECT_EQ(r.errorlevel, 3) << r.output;
  EXPECT_EQ(r.output, "This program needs DOS 3.0 or later.\r\n");
  EXPECT_TRUE(drive.Read("OUT").empty());
}

// ---- what Kolbex makes, run under DOS ----------------------------------------

constexpr int64_t kOldTime = 946684798;  // 1999-12-31 23:59:58 UTC

int Sh(const std::string& command) {
  return std::system(("timeout 120 sh -c '" + command + "' </dev/null >/dev/null 2>&1").c_str());
}

// Whether our extractor is in front (anything else would be run as code).
bool OurExtractor(const std::string& sfx) {
  const std::string stub = sfx.substr(0, 2) == "MZ" ? DosStubExe() : DosStubCom();
  return sfx.size() > stub.size() && sfx.compare(0, stub.size(), stub) == 0;
}

// The archive behind a self-extractor that Kolbex made.
std::string ArchiveBehind(const std::string& sfx) {
  return sfx.substr(sfx.substr(0, 2) == "MZ" ? DosStubExe().size() : DosStubCom().size());
}

// Every member is stamped with the date its header carries; the headers
// carry the dates the files had.
void ExpectStampsOf(const DosResult& r, const std::string& lzh, int64_t fileTime) {
  std::vector<LzhMember> members = ParseLzh(lzh);
  EXPECT_EQ(r.stamps, ExpectedStamps(members));
  if (fileTime == 0) return;
  time_t t = static_cast<time_t>(fileTime);
  struct tm tm;
  gmtime_r(&t, &tm);  // the area runs with TZ=UTC
  const unsigned date = (tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday;
  const unsigned time = tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2;
  for (const LzhMember& m : members) {
    EXPECT_EQ(m.dosDate, date) << m.name;
    EXPECT_EQ(m.dosTime, time) << m.name;
  }
}

// Converts IN/<file> with `sw` and returns the new archive's name.
std::string Convert(const e2e::Area& area, const std::string& file, const std::string& sw,
                    const std::vector<std::string>& candidates) {
  e2e::Result r = area.Run({"D:\\IN\\" + file, sw, "BATCH", "NOBBS"});
  for (const std::string& name : candidates) {
    if (area.Exists("IN/" + name)) return name;
  }
  ADD_FAILURE() << file << " " << sw << " made none of the expected archives\n" << r.out;
  return "";
}

// A DOS-made fixture as IN/<fixture> with an old date; its base name.
std::string PutFixture(const e2e::Area& area, const std::string& fixture) {
  area.Write("IN/" + fixture, ReadFile(kFixtures + "/" + fixture), kOldTime);
  return fixture.substr(0, fixture.find('.'));
}

// Members written with an old date and packed into IN/<file> by a packaged tool.
void MakeSource(const e2e::Area& area, const Files& files, const std::string& file) {
  Sh("rm -rf " + area.Path("SRC") + " && mkdir " + area.Path("SRC"));
  std::string names;
  for (const auto& [name, data] : files) {
    area.Write("SRC/" + name, data, kOldTime);
    names += " " + name;
  }
  const std::string cd = "cd " + area.Path("SRC") + " && ";
  const std::string out = area.Path("IN/" + file);
  const std::string tools = std::string(KOLBEX_BUILD_DIR) + "/tools/";
  if (file.ends_with(".ZIP")) {
    ASSERT_EQ(Sh(cd + "zip -q -X " + out + names), 0);
  } else if (file.ends_with(".ARC") || file.ends_with(".PAK")) {
    ASSERT_EQ(Sh(cd + "arc a OUT.ARC" + names + " && mv OUT.ARC " + out), 0);
  } else if (file.ends_with(".ZOO")) {
    ASSERT_EQ(Sh(cd + tools + "mkzoo " + out + names), 0);
  } else if (file.ends_with(".LBR")) {
    ASSERT_EQ(Sh(cd + tools + "mklbr " + out + names), 0);
  } else if (file.ends_with(".COM")) {
    ASSERT_EQ(
        Sh(cd + "jlha a1 S.LZH" + names + " && " + tools + "mksfx S.LZH . && mv S.COM " + out), 0);
  } else {
    ASSERT_EQ(Sh(cd + "jlha a OUT.LZH" + names + " && mv OUT.LZH " + out), 0);
  }
  Sh("rm -rf " + area.Path("SRC"));
  area.Write("IN/" + file, area.Read("IN/" + file), kOldTime);
}

TEST(DosSfxE2e, SelfExtractorsKolbexMakesRunUnderDos) {
  KOLBEX_NEED_DOSBOX();
  struct Case {
    const char* what;
    std::string source;
    Files files;
    std::string made;
  } cases[] = {
      {"a small .COM",
       "SMALL.ZIP",
       {{"README.TXT", Text(300)}, {"GAME.BIN", Noise(5000, 1)}, {"TINY.DOC", "x"}},
       "SMALL.COM"},
      {"an .EXE over 64 KB",
       "LARGE.ZIP",
       {{"BIG.BIN", Noise(80000, 2)}, {"NOTES.TXT", Text(2000)}},
       "LARGE.EXE"},
      {"from an LZH source",
       "FROMLZH.LZH",
       {{"README.TXT", Text(500)}, {"DATA.BIN", Noise(3000, 3)}, {"EMPTY.TXT", ""}},
       "FROMLZH.COM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::Area area;
    MakeSource(area, c.files, c.source);
    const std::string base = c.source.substr(0, c.source.find('.'));
    const std::string made = Convert(area, c.source, "/X", {base + ".COM", base + ".EXE"});
    ASSERT_EQ(made, c.made);
    const std::string sfx = area.Read("IN/" + made);
    ASSERT_TRUE(OurExtractor(sfx)) << made;
    if (made.ends_with(".EXE")) {
      EXPECT_GT(sfx.size(), 65536u);
    }
    DosDrive drive;
    DosResult r = drive.Run(sfx, made);
    ExpectExtracted(drive, r, c.files);
    ExpectStampsOf(r, ArchiveBehind(sfx), kOldTime);
  }
}

// Every kind of source Kolbex reads, converted with /X, runs on DOS.
class EverySourceToX : public ::testing::TestWithParam<const char*> {};

TEST_P(EverySourceToX, RunsUnderDos) {
  KOLBEX_NEED_DOSBOX();
  const std::string source = std::string("SRC.") + GetParam();
  // stored data (LBR) must still pass the one-tenth size rule: noise
  const Files files = {{"README.TXT", Text(400)}, {"GAME.BIN", Noise(5000, 5)}, {"TINY.DOC", "x"}};
  e2e::Area area;
  MakeSource(area, files, source);
  ASSERT_TRUE(area.Exists("IN/" + source));
  const std::string made = Convert(area, source, "/X", {"SRC.COM", "SRC.EXE"});
  ASSERT_FALSE(made.empty());
  const std::string sfx = area.Read("IN/" + made);
  ASSERT_TRUE(OurExtractor(sfx)) << made;
  if (source != "SRC.COM") {
    EXPECT_FALSE(area.Exists("IN/" + source));
  }
  DosDrive drive;
  DosResult r = drive.Run(sfx, made);
  ExpectExtracted(drive, r, files);
  // our LBR fixtures carry no member dates
  ExpectStampsOf(r, ArchiveBehind(sfx), source == "SRC.LBR" ? 0 : kOldTime);
}

INSTANTIATE_TEST_SUITE_P(Sources, EverySourceToX,
                         ::testing::Values("ARC", "PAK", "ZIP", "LZH", "ZOO", "LBR", "COM"),
                         [](const auto& info) { return std::string(info.param); });

// A self-extractor whose largest member was damaged after it was made.
TEST(DosSfxE2e, DamagedSelfExtractorFailsAndLeavesNoPartialFile) {
  KOLBEX_NEED_DOSBOX();
  e2e::Area area;
  const Files files = {{"README.TXT", Text(300)}, {"NOTES.TXT", Text(2000)}, {"TINY.DOC", "x"}};
  MakeSource(area, files, "HURT.ZIP");
  const std::string made = Convert(area, "HURT.ZIP", "/X", {"HURT.COM"});
  ASSERT_FALSE(made.empty());
  std::string sfx = area.Read("IN/" + made);
  ASSERT_TRUE(OurExtractor(sfx)) << made;
  std::vector<LzhMember> members = ParseLzh(ArchiveBehind(sfx));
  auto largest = std::max_element(members.begin(), members.end(), [](auto& a, auto& b) {
    return a.packed.size() < b.packed.size();
  });
  ASSERT_NE(largest, members.end());
  ASSERT_EQ(largest->name, "NOTES.TXT");
  const size_t at = sfx.find(largest->packed);
  ASSERT_NE(at, std::string::npos);
  sfx[at + largest->packed.size() / 2] ^= 0x10;

  DosDrive drive;
  DosResult r = drive.Run(sfx, made);
  EXPECT_GT(r.errorlevel, 0) << r.output;
  Files expected = files;
  expected.erase("NOTES.TXT");
  EXPECT_EQ(drive.Read("OUT"), expected) << r.output;  // no NOTES.TXT, no temporary file
  EXPECT_NE(r.output.find("NOTES.TXT     "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("not extracted"), std::string::npos) << r.output;
}

// The H target's archives open on DOS: our extractor put in front of a copy.
TEST(DosSfxE2e, LzhOutputsExtractUnderDos) {
  KOLBEX_NEED_DOSBOX();
  e2e::Area area;
  const Files files = {{"README.TXT", Text(400)}, {"BIG.BIN", Noise(70000, 4)}, {"TINY.DOC", "x"}};
  MakeSource(area, files, "PLAIN.ZIP");
  const std::string made = Convert(area, "PLAIN.ZIP", "/H", {"PLAIN.LZH"});
  ASSERT_FALSE(made.empty());
  const std::string lzh = area.Read("IN/" + made);
  ASSERT_EQ(WhyStubCannotExtract(lzh), "");
  DosDrive drive;
  DosResult r = drive.Run(SelfExtractor(lzh), "PLAIN.EXE");
  ExpectExtracted(drive, r, files);
  ExpectStampsOf(r, lzh, kOldTime);
  KOLBEX_NEED_LHA_STUBS();
  ExpectRealLhaExtracts(lzh, files);
}

// Each archive the DOS tools made, converted with /X, unpacks on DOS.
class DosMadeToX : public ::testing::TestWithParam<const char*> {};
class DosMadeToH : public ::testing::TestWithParam<const char*> {};

TEST_P(DosMadeToX, ExtractsUnderDosByteExact) {
  KOLBEX_NEED_DOSBOX();
  const std::string fixture = GetParam();
  KOLBEX_NEED_FIXTURE("LH5.LZH");
  e2e::Area area;
  const std::string base = PutFixture(area, fixture);
  const std::string made = Convert(area, fixture, "/X", {base + ".COM", base + ".EXE"});
  ASSERT_FALSE(made.empty());
  const std::string sfx = area.Read("IN/" + made);
  ASSERT_TRUE(OurExtractor(sfx)) << made;
  DosDrive drive;
  DosResult r = drive.Run(sfx, made);
  ExpectExtracted(drive, r, FixtureFiles());
  ExpectStampsOf(r, ArchiveBehind(sfx), 0);
  if (fixture.ends_with(".LZH")) {
    // the dates the DOS tool wrote came through the conversion
    std::vector<LzhMember> original = FixtureMembers(fixture.c_str());
    EXPECT_EQ(r.stamps, ExpectedStamps(original));
  }
}

// Each of them converted with /H: the LZH opens on DOS behind our extractor.
TEST_P(DosMadeToH, ExtractsUnderDosByteExact) {
  KOLBEX_NEED_DOSBOX();
  const std::string fixture = GetParam();
  KOLBEX_NEED_FIXTURE("LH5.LZH");
  e2e::Area area;
  const std::string base = PutFixture(area, fixture);
  const std::string made = Convert(area, fixture, "/H", {base + ".LZH"});
  ASSERT_FALSE(made.empty());
  const std::string lzh = area.Read("IN/" + made);
  ASSERT_EQ(WhyStubCannotExtract(lzh), "");
  DosDrive drive;
  DosResult r = drive.Run(SelfExtractor(lzh), base + ".EXE");
  ExpectExtracted(drive, r, FixtureFiles());
  ExpectStampsOf(r, lzh, 0);
  KOLBEX_NEED_LHA_STUBS();
  ExpectRealLhaExtracts(lzh, FixtureFiles());
}

// Each of them converted with /Z: the real PKUNZIP 2.04c unpacks the ZIP
// under DOS, byte for byte, and passes its own test of every member.
class DosMadeToZ : public ::testing::TestWithParam<const char*> {};

TEST_P(DosMadeToZ, RealPkunzipExtractsByteExact) {
  KOLBEX_NEED_DOSBOX();
  const std::string fixture = GetParam();
  KOLBEX_NEED_FIXTURE("LH5.LZH");
  KOLBEX_NEED_DOS_PROGRAM("dos-tools/PKUNZIP.EXE");
  e2e::Area area;
  const std::string base = PutFixture(area, fixture);
  const std::string made = Convert(area, fixture, "/Z", {base + ".ZIP"});
  ASSERT_FALSE(made.empty());
  DosDrive drive;
  WriteFile(drive.Path("SFX/" + made), area.Read("IN/" + made));
  WriteFile(drive.Path("SFX/PKUNZIP.EXE"),
            ReadFile(kolbex::testing::SharedFixtureDir() + "/dos-tools/PKUNZIP.EXE"));
  DosResult r = RunDos(drive.Path(""), "OUT", "C:\\SFX\\PKUNZIP.EXE -d C:\\SFX\\" + made);
  ASSERT_TRUE(r.ran) << r.log;
  ExpectExtracted(drive, r, FixtureFiles());
  DosResult t = RunDos(drive.Path(""), "OUT", "C:\\SFX\\PKUNZIP.EXE -t C:\\SFX\\" + made);
  ASSERT_TRUE(t.ran) << t.log;
  EXPECT_EQ(t.errorlevel, 0) << t.output;
}

// Every archive the DOS tools made, named for gtest (no dot).
const auto kDosMadeFixtures = ::testing::Values("ARC601.ARC", "PAK100.PAK", "HWSHRINK.ZIP",
                                                "HWIMPODE.ZIP", "LH113.LZH", "LH0.LZH", "LH5.LZH");
std::string FixtureTestName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  name[name.find('.')] = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DosMadeToX, kDosMadeFixtures, FixtureTestName);

INSTANTIATE_TEST_SUITE_P(Fixtures, DosMadeToH, kDosMadeFixtures, FixtureTestName);

INSTANTIATE_TEST_SUITE_P(Fixtures, DosMadeToZ, kDosMadeFixtures, FixtureTestName);

// Our encoder's output on data of every shape, behind the real LHA stubs.
// LHA 2.54's decoder gets a member's last bytes wrong when its last code is
// a match across a multiple of 32 KiB of output: the first 32,769 bytes of
// a real upload ended so, and the members cut from text and runs end with a
// long match just across 32 KiB, 64 KiB and 96 KiB.
TEST(RealLha, ExtractsWhatOurEncoderWrites) {
  KOLBEX_NEED_DOSBOX();
  KOLBEX_NEED_LHA_STUBS();
  KOLBEX_NEED_DOS_PROGRAM("lh254/WIZARDRY.SAT");
  KOLBEX_NEED_DOS_PROGRAM("dos-tools/PKUNZIP.EXE");
  const std::string text = Text(4000);
  auto endsAcross = [&text](size_t boundary) {
    // ...then 200 bytes that repeat text 700 bytes back, across boundary
    std::string data = text.substr(0, boundary - 100);
    return data + data.substr(data.size() - 700, 200);
  };
  std::string runs;
  for (int i = 0; runs.size() < 100000; ++i)
    runs += std::string(1000 + i * 37, static_cast<char>('A' + i % 3));
  const Files files = {
      {"WIZARDRY.SAT", ReadFile(kolbex::testing::SharedFixtureDir() + "/lh254/WIZARDRY.SAT")},
      {"TEXT.TXT", Text(3000)},
      {"PKUNZIP.EXE", ReadFile(kolbex::testing::SharedFixtureDir() + "/dos-tools/PKUNZIP.EXE")},
      {"RANDOM.BIN", Noise(40000, 9)},
      {"RUNS.DAT", runs},
      {"ONEBYTE.DAT", std::string(70000, '\0')},
      {"END32K.TXT", endsAcross(32768)},
      {"END64K.TXT", endsAcross(65536)},
      {"END96K.TXT", endsAcross(98304)},
      {"RUN32K.DAT", Noise(32600, 10) + std::string(257, 'a')},
  };
  kolbex::testing::ScopedTempDir temp("lha");
  std::vector<LzhSource> sources;
  for (const auto& [name, data] : files) {
    WriteFile(temp.path().string() + "/" + name, data);
    sources.push_back({name, temp.path().string() + "/" + name, 0x2345, 0x6789, 0x20, ""});
  }
  std::string error;
  const std::string lzh = temp.path().string() + "/OUT.LZH";
  ASSERT_TRUE(WriteLzhArchive(lzh, sources, error)) << error;
  const std::string archive = ReadFile(lzh);
  for (const LzhMember& m : ParseLzh(archive)) {
    EXPECT_EQ(m.method, m.name == "RANDOM.BIN" ? "-lh0-" : "-lh5-") << m.name;
  }
  ExpectRealLhaExtracts(archive, files);
}

}  // namespace
}  // namespace kolbex::dos
