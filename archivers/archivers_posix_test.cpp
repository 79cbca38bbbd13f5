// End to end: the bundled archivers run as programs on real archives made
// here with the packaged tools (and hand-made hostile ones), each test in a
// temporary directory of its own that is left behind when it fails.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archivers/safe_unpack_posix.h"
#include "dosapi/dos_rules.h"
#include "formats/lbr_writer.h"
#include "formats/lzh_writer.h"
#include "formats/sfx.h"
#include "formats/zoo_writer_posix.h"
#include "host/tool_runner_posix.h"
#include "testing/fixtures.h"
#include "testing/host_files.h"
#include "testing/hostile_test_util.h"
#include "testing/temp_dir_posix.h"

namespace fs = std::filesystem;

namespace kolbex::bundle {

using host::RunTool;
using host::ToolRun;

namespace {

using kolbex::testing::ReadFile;
using kolbex::testing::WriteFile;

std::string Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Text(size_t lines) {
  std::string s;
  for (size_t i = 0; i < lines; ++i) s += "line " + std::to_string(i * 7 % 13) + " of text\r\n";
  return s;
}

// name -> contents of the regular files of a directory, dot names included.
std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (fs::is_regular_file(fs::symlink_status(e.path()))) {
      out[e.path().filename().string()] = ReadFile(e.path());
    }
  }
  return out;
}

// The regular files below dir at any depth, by '/'-separated path; with
// strangers: the other entries (links, devices), which must be none.
std::map<std::string, std::string> TreeFiles(const fs::path& dir, size_t& strangers) {
  std::map<std::string, std::string> out;
  strangers = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const auto st = fs::symlink_status(e.path());
    if (fs::is_regular_file(st)) {
      out[fs::relative(e.path(), dir).string()] = ReadFile(e.path());
    } else if (!fs::is_directory(st)) {
      ++strangers;
    }
  }
  return out;
}

std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The three files every test packs: text, incompressible noise, and one
// compressible enough for every method to kick in.
const std::map<std::string, std::string>& Sample() {
  static const std::map<std::string, std::string> sample = {
      {"READ.ME", Text(40)}, {"NOISE.BIN", Noise(5000, 1)}, {"TEXT.TXT", Text(4000)}};
  return sample;
}

class ArchiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    temp_.emplace("archivers");
    root_ = temp_->path();
    work_ = root_ / "work";
    fs::create_directory(work_);
  }
  void TearDown() override {
    temp_.reset();
    unsetenv("KOLBEX_DRIVE_D");
  }

  // Runs a bundled program in dir; the words as Kolbex's interpreter
  // passes them.
  ToolRun Run(const std::string& program, std::vector<std::string> words,
              const fs::path& dir = {}) {
    words.insert(words.begin(), std::string(KOLBEX_DOS_DIR) + "/" + program + ".EXE");
    ToolRun run = RunTool(words, (dir.empty() ? work_ : dir).string());
    EXPECT_TRUE(run.Finished()) << program << ": " << run.output;
    return run;
  }

  // A packaged tool making a test archive from the sample in a directory
  // of its own.
  fs::path MakeWith(const std::vector<std::string>& argv, const std::string& archive,
                    const std::map<std::string, std::string>& files = Sample()) {
    fs::path src = root_ / ("src-" + archive);
    fs::create_directory(src);
    std::vector<std::string> full = argv;
    full.push_back(archive);
    for (const auto& [name, data] : files) {
      WriteFile(src / name, data);
      full.push_back(name);
    }
    ToolRun run = RunTool(full, src.string());
    EXPECT_TRUE(fs::exists(src / archive)) << run.output;
    return src / archive;
  }

  // The sample in our own Zoo writer's archive (GAME.ZOO beside the work
  // directory) and in an LBR library.
  fs::path SampleZoo() {
    std::vector<ZooMember> zoo;
    for (const auto& [name, data] : Sample())
      zoo.push_back({name, data, PackDosDate(1994, 5, 6), PackDosTime(7, 8, 10)});
    fs::path path = root_ / "GAME.ZOO";
    std::string error;
    EXPECT_TRUE(WriteZooArchive(path.string(), zoo, error)) << error;
    return path;
  }
  static std::string SampleLbr() {
    std::vector<LbrMember> lbr;
    for (const auto& [name, data] : Sample()) lbr.push_back({name, data});
    return BuildLbr(lbr);
  }

  // The work directory holds exactly these files, and nothing else.
  void ExpectWorkHolds(const std::map<std::string, std::string>& files) {
    EXPECT_EQ(Files(work_), files);
    EXPECT_EQ(Entries(work_).size(), files.size()) << "no work directory left behind";
  }

  std::optional<testing::ScopedTempDir> temp_;
  fs::path root_, work_;
};

// --- unpacking -------------------------------------------------------------

TEST_F(ArchiverTest, EveryUnpackFormGivesTheFilesBackByteForByte) {
  const fs::path zooPath = SampleZoo();
  fs::path lbrPath = root_ / "GAME.LBR";
  WriteFile(lbrPath, SampleLbr());

  struct Case {
    std::string program;
    std::vector<std::string> words;
    fs::path archive;
  };
  fs::path arc = MakeWith({"arc", "a"}, "GAME.ARC");
  fs::path zip = MakeWith({"zip", "-q", "-9"}, "GAME.ZIP");
  fs::path lzh = MakeWith({"jlha", "a"}, "GAME.LZH");
  const Case cases[] = {
      {"PKXARC", {}, arc},  {"ARC", {"E"}, arc},      {"ARC", {"e"}, arc},   {"PAK", {"E"}, arc},
      {"PKUNZIP", {}, zip}, {"ZOO", {"-E"}, zooPath}, {"LHARC", {"E"}, lzh}, {"LUE", {}, lbrPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.archive.filename().string());
    std::vector<std::string> words = c.words;
    words.push_back("C:" + c.archive.string());  // C: is the host root
    ToolRun run = Run(c.program, words);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("3 file(s)"), std::string::npos) << run.output;
    ExpectWorkHolds(Sample());
    for (const auto& e : fs::directory_iterator(work_)) {
      EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                    fs::perms::others_read);
    }
    if (c.program == "ZOO") {
      struct stat st;
      ASSERT_EQ(stat((work_ / "TEXT.TXT").c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, DosWordsToUnix(PackDosDate(1994, 5, 6), PackDosTime(7, 8, 10)))
          << "the member's date is kept";
    }
    for (const auto& e : fs::directory_iterator(work_)) fs::remove(e.path());
  }
}

// Uploads that came over XMODEM are padded to its 128- or 1024-byte blocks
// with Ctrl-Z or NUL, and boards append notices: every member is there, so
// the archive converts and one line counts what was dropped. A tail that
// holds another member's header (a second archive, a chain cut short by a
// false end) is damage.
TEST_F(ArchiverTest, BytesAfterTheEndAreDroppedUnlessAMemberCouldStartThere) {
  struct Format {
    std::string program;
    std::vector<std::string> words;
    std::string file, archive;
    std::string memberHeader;  // a tail that could start another member
  };
  const std::string zip = ReadFile(MakeWith({"zip", "-q", "-9"}, "GAME.ZIP"));
  const std::string lzh = ReadFile(MakeWith({"jlha", "a"}, "GAME.LZH"));
  const std::string arc = ReadFile(MakeWith({"arc", "a"}, "GAME.ARC"));
  const std::string zooBytes = ReadFile(SampleZoo());
  const std::string arj = ReadFile(MakeWith({"arj", "a", "-y"}, "GAME.ARJ"));
  std::vector<hostile::Member> raw;
  for (const auto& [name, data] : Sample()) raw.push_back({name, data});
  hostile::RarOptions noEnd;
  noEnd.endBlock = false;
  const std::string rar3 = hostile::Rar(raw), rar2 = hostile::Rar(raw, noEnd);
  const Format formats[] = {
      {"PKUNZIP", {}, "GAME.ZIP", zip, zip.substr(0, zip.find("PK\x01\x02"))},
      {"LHARC", {"E"}, "GAME.LZH", lzh, lzh},
      {"PKXARC", {}, "GAME.ARC", arc, arc},
      {"PAK", {"E"}, "GAME.ARC", arc, arc},
      {"ZOO", {"-E"}, "GAME.ZOO", zooBytes, zooBytes},
      {"LUE", {}, "GAME.LBR", SampleLbr(), ""},  // its directory is at the front
      {"UNARJ", {"e"}, "GAME.ARJ", arj, arj},
      {"UNRAR", {"e"}, "GAME.RAR", rar3, rar3},
      // RAR 2 wrote no end block: its last member ends the archive.
      {"UNRAR", {"e"}, "OLD.RAR", rar2, rar2},
  };
  // What our writers make ends where its structure does: a Zoo archive
  // comment is no tail.
  {
    std::string error;
    std::vector<ZooSource> sources;
    for (const auto& [name, data] : Sample()) {
      WriteFile(root_ / name, data);
      sources.push_back({name, (root_ / name).string(), PackDosDate(1994, 5, 6), 0, ""});
    }
    ASSERT_TRUE(WriteZooArchiveFiles((root_ / "NOTE.ZOO").string(), sources, error,
                                     "Uploaded to THE DUNGEON BBS"))
        << error;
    for (const auto& [name, data] : Sample()) fs::remove(root_ / name);
    ToolRun zooRun = Run("ZOO", {"-E", "C:" + (root_ / "NOTE.ZOO").string()});
    EXPECT_EQ(zooRun.exitCode, 0) << zooRun.output;
    EXPECT_EQ(zooRun.output.find("dropped"), std::string::npos) << zooRun.output;
    for (const auto& e : fs::directory_iterator(work_)) fs::remove_all(e.path());
  }
  auto padTo = [](const std::string& a, size_t block, char pad) {
    return a + std::string((block - a.size() % block) % block, pad);
  };
  for (const Format& f : formats) {
    struct Tail {
      const char* what;
      std::string bytes;
      bool converts;
    };
    std::vector<Tail> tails = {
        {"XMODEM Ctrl-Z to 128", padTo(f.archive + '\x1A', 128, '\x1A').substr(f.archive.size()),
         true},
        {"NUL to 1024", padTo(f.archive + '\0', 1024, '\0').substr(f.archive.size()), true},
        {"a board's notice", "\r\nDownloaded from THE DUNGEON BBS (555) 123-4567\r\n\x1A", true},
    };
    if (!f.memberHeader.empty())
      tails.push_back({"another member's header", f.memberHeader, false});
    for (const Tail& t : tails) {
      SCOPED_TRACE(f.program + " " + f.file + ": " + t.what);
      WriteFile(root_ / f.file, f.archive + t.bytes);
      std::vector<std::string> words = f.words;
      words.push_back("C:" + (root_ / f.file).string());
      ToolRun run = Run(f.program, words);
      if (t.converts) {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find(": " + std::to_string(t.bytes.size()) +
                                  " byte(s) after the end of the archive dropped\n"),
                  std::string::npos)
            << run.output;
        ExpectWorkHolds(Sample());
      } else {
        EXPECT_NE(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("after the end of the"), std::string::npos) << run.output;
        ExpectWorkHolds({});
      }
      for (const auto& e : fs::directory_iterator(work_)) fs::remove_all(e.path());
    }
    // Without a tail no such line.
    WriteFile(root_ / f.file, f.archive);
    std::vector<std::string> words = f.words;
    words.push_back("C:" + (root_ / f.file).string());
    ToolRun run = Run(f.program, words);
    EXPECT_EQ(run.output.find("dropped"), std::string::npos) << f.file << run.output;
    for (const auto& e : fs::directory_iterator(work_)) fs::remove_all(e.path());
  }
}

// unar numbers a Zoo directory's entries in chain order, deleted ones too;
// ZOO takes its indexes from our own reading, so a deleted entry in the
// middle must neither be unpacked nor shift the members after it.
TEST_F(ArchiverTest, ZooWithADeletedEntryGivesTheOthersBackByIndex) {
  const std::vector<ZooMember> members = {
      {"FIRST.TXT", std::string(300, 'a'), PackDosDate(1994, 5, 6), PackDosTime(7, 8, 10)},
      {"GONE.DAT", std::string(700, 'b'), PackDosDate(1994, 5, 6), PackDosTime(7, 8, 10)},
      {"THIRD.TXT", "third member\r\n", PackDosDate(1994, 5, 6), PackDosTime(7, 8, 10)},
  };
  std::string zoo = BuildZooArchive(members);
  // Flag the second entry deleted and mend its entry CRC, as Zoo's own
  // delete does.
  size_t pos = static_cast<unsigned char>(zoo[24]) | static_cast<unsigned char>(zoo[25]) << 8;
  auto u16 = [&zoo](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(zoo[at]) |
                               static_cast<unsigned char>(zoo[at + 1]) << 8);
  };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  pos = u32(6 + pos);  // the second entry
  ASSERT_EQ(zoo.compare(pos, 4, "\xDC\xA7\xC4\xFD", 4), 0);
  zoo[pos + 30] = 1;
  if (zoo[pos + 4] == 2) {
    std::string whole = zoo.substr(pos, 56 + u16(pos + 51));
    whole[54] = whole[55] = '\0';
    std::string crc;
    hostile::Put16(crc, hostile::Crc(bundle::CrcKind::Arc16, whole));
    zoo.replace(pos + 54, 2, crc);
  }
  WriteFile(root_ / "DEL.ZOO", zoo);
  ToolRun run = Run("ZOO", {"-E", "C:" + (root_ / "DEL.ZOO").string()});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  ExpectWorkHolds({{"FIRST.TXT", members[0].data}, {"THIRD.TXT", members[2].data}});
}

TEST_F(ArchiverTest, ArchiveNamesAreDosPathsThroughTheDriveMap) {
  fs::path drive = root_ / "bbs";
  fs::create_directories(drive / "files");
  fs::path zip = MakeWith({"zip", "-q"}, "GAME.ZIP");
  fs::copy_file(zip, drive / "files" / "game.zip");
  setenv("KOLBEX_DRIVE_D", drive.c_str(), 1);
  // Mapped drive, case-insensitive match, default extension.
  ToolRun run = Run("PKUNZIP", {"D:\\FILES\\GAME"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  ExpectWorkHolds(Sample());
  for (const auto& e : fs::directory_iterator(work_)) fs::remove(e.path());

  // Relative to the current directory.
  fs::copy_file(zip, work_ / "GAME.ZIP");
  run = Run("PKUNZIP", {"game"});
  auto expected = Sample();
  expected["GAME.ZIP"] = ReadFile(zip);
  ExpectWorkHolds(expected);

  run = Run("PKUNZIP", {"Q:\\GAME.ZIP"});
  EXPECT_NE(run.exitCode, 0) << "an unmapped drive";
}

TEST_F(ArchiverTest, UnpackingReplacesOldFilesAndKeepsMembersApart) {
  WriteFile(work_ / "read.me", "old, other case");
  WriteFile(work_ / "TEXT.TXT", "old");
  WriteFile(work_ / "KEEP.DAT", "unrelated");
  fs::create_directory(work_ / "NOISE.BIN");  // a directory cannot be replaced
  fs::path zip = MakeWith({"zip", "-q"}, "GAME.ZIP");
  ToolRun run = Run("PKUNZIP", {"C:" + zip.string()});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::map<std::string, std::string> expected = {{"READ.ME", Sample().at("READ.ME")},
                                                 {"TEXT.TXT", Sample().at("TEXT.TXT")},
                                                 {"NOISE~1.BIN", Sample().at("NOISE.BIN")},
                                                 {"KEEP.DAT", "unrelated"}};
  EXPECT_EQ(Files(work_), expected);
  EXPECT_TRUE(fs::is_directory(work_ / "NOISE.BIN"));
}

TEST_F(ArchiverTest, DosMadeFixturesUnpackByTheirForms) {
  KOLBEX_NEED_FIXTURE("TESTDAT1.TXT");
  const fs::path fixtures = kolbex::testing::FixtureDir();
  std::map<std::string, std::string> expected;
  for (const char* name : {"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"}) {
    expected[name] = ReadFile(fixtures / name);
  }
  struct Case {
    std::string program;
    std::vector<std::string> words;
    const char* file;
  };
  const Case cases[] = {
      {"PKXARC", {}, "ARC601.ARC"},    {"ARC", {"E"}, "ARC601.ARC"},
      {"PAK", {"E"}, "PAK100.PAK"},    {"PAK", {"E"}, "ARC601.ARC"},
      {"PKUNZIP", {}, "HWSHRINK.ZIP"}, {"PKUNZIP", {}, "HWIMPODE.ZIP"},
      {"LHARC", {"E"}, "LH0.LZH"},     {"LHARC", {"E"}, "LH113.LZH"},
      {"LHARC", {"E"}, "LH5.LZH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.file);
    std::vector<std::string> words = c.words;
    words.push_back("C:" + (fixtures / c.file).string());
    ToolRun run = Run(c.program, words);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ExpectWorkHolds(expected);
    for (const auto& e : fs::directory_iterator(work_)) fs::remove(e.path());
  }

  // Reduce has no packaged reader: every extractor fails, nothing is left.
  WriteFile(work_ / "TESTDAT1.TXT", "before");
  ToolRun run = Run("PKUNZIP", {"C:" + (fixtures / "HWREDUCE.ZIP").string()});
  EXPECT_NE(run.exitCode, 0);
  ExpectWorkHolds({{"TESTDAT1.TXT", "before"}});
}

// --- hostile archives ------------------------------------------------------

using RawMember = hostile::Member;

std::vector<RawMember> WithBadCrc(std::vector<RawMember> members) {
  for (RawMember& m : members) m.badCrc = true;
  return members;
}

TEST_F(ArchiverTest, HostileMemberNamesStayInsideAndStayVisible) {
  const std::vector<RawMember> members = {
      {"../../EV1.TXT", "e1"},   {"/tmp/EV2.TXT", "e2"},
      {"a.txt", "lower"},        {"A.TXT", "upper"},
      {"C:X.TXT", "drive"},      {"dir/sub/longfilename.text", "long"},
      {"..\\..\\EV3.TXT", "e3"}, {"RUN.BAT", "echo", 0100777},
  };
  std::vector<RawMember> zipMembers = members;
  std::vector<RawMember> arcMembers;
  for (const RawMember& m : members) {
    if (m.name.size() <= 12) arcMembers.push_back(m);
  }
  WriteFile(root_ / "EVIL.ZIP", hostile::Zip(zipMembers));
  WriteFile(root_ / "EVIL.ARC", hostile::Arc(arcMembers));
  std::vector<ZooMember> zoo;
  for (const RawMember& m : arcMembers) zoo.push_back({m.name, m.data, 0x2000, 0});
  WriteFile(root_ / "EVIL.ZOO", BuildZooArchive(zoo));

  struct Case {
    std::string program;
    std::vector<std::string> words;
    const char* archive;
    size_t members;
  };
  const Case cases[] = {
      {"PKUNZIP", {}, "EVIL.ZIP", members.size()},
      {"PKXARC", {}, "EVIL.ARC", arcMembers.size()},
      {"PAK", {"E"}, "EVIL.ARC", arcMembers.size()},
      {"ZOO", {"-E"}, "EVIL.ZOO", arcMembers.size()},
  };
  const std::set<std::string> rootBefore = Entries(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.archive);
    std::vector<std::string> words = c.words;
    words.push_back("C:" + (root_ / c.archive).string());
    ToolRun run = Run(c.program, words);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Entries(root_), rootBefore) << "nothing beside the work directory";
    EXPECT_FALSE(fs::exists("/tmp/EV2.TXT"));
    size_t strangers = 0;
    std::map<std::string, std::string> got = TreeFiles(work_, strangers);
    EXPECT_EQ(strangers, 0u) << "only regular files and directories, no links";
    EXPECT_EQ(got.size(), c.members) << "every regular member present";
    std::multiset<std::string> contents;
    for (const auto& [path, data] : got) {
      for (const auto& part : fs::path(path)) {
        EXPECT_TRUE(IsValidDosName(part.string()) && UpperAscii(part.string()) == part.string())
            << path;
      }
      contents.insert(data);
      EXPECT_EQ(fs::status(work_ / path).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
    std::multiset<std::string> expected;
    for (const RawMember& m : c.members == members.size() ? members : arcMembers) {
      expected.insert(m.data);
    }
    EXPECT_EQ(contents, expected);
    if (c.program == "PKUNZIP") {
      EXPECT_EQ(got.count("DIR/SUB/LONGFILE.TEX"), 1u);
      EXPECT_EQ(got.count("TMP/EV2.TXT"), 1u) << "the root dropped, the tree kept";
      EXPECT_EQ(got.count("RUN.BAT"), 1u);
    }
    for (const auto& e : fs::directory_iterator(work_)) fs::remove_all(e.path());
  }
}

// The contract with the packers that keep comments: the archive's comment
// as its raw bytes, a line per commented member with its DOS path and the
// comment in hex; an archive without comments leaves none of an earlier one.
TEST_F(ArchiverTest, CommentsAreLeftBesideTheMembers) {
  WriteFile(root_ / "NOTE.ZIP", hostile::Zip({{"sub\\a.txt", "a", 0, -1, false, "A\tb\n"},
                                              {"B.TXT", "b"},
                                              {"C.TXT", "c", 0, -1, false, "\xFF"}},
                                             {0, "BBS\x1A\r\n"}));
  ToolRun run = Run("PKUNZIP", {"C:" + (root_ / "NOTE.ZIP").string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadFile(work_ / ".kx-comment"), "BBS\x1A\r\n");
  EXPECT_EQ(ReadFile(work_ / ".kx-member-comments"), "SUB\\A.TXT\t4109620A\nC.TXT\tFF\n");
  EXPECT_EQ(ReadFile(work_ / "SUB" / "A.TXT"), "a");

  WriteFile(root_ / "PLAIN.ZIP", hostile::Zip({{"D.TXT", "d"}}));
  run = Run("PKUNZIP", {"C:" + (root_ / "PLAIN.ZIP").string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(fs::exists(work_ / ".kx-comment"));
  EXPECT_FALSE(fs::exists(work_ / ".kx-member-comments"));
}

TEST_F(ArchiverTest, DamagedArchivesLeaveNothingBehind) {
  const std::vector<RawMember> members = {{"ONE.TXT", Text(100)}, {"TWO.TXT", Text(30)}};
  std::string goodZip = hostile::Zip(members);
  std::string goodArc = hostile::Arc(members);
  std::string lzh = ReadFile(MakeWith({"jlha", "a"}, "GAME.LZH"));
  std::string badLzh = lzh;
  badLzh[lzh.find("-lh5-") + 200] ^= 0x55;
  struct Case {
    std::string program;
    std::vector<std::string> words;
    std::string file, data;
  };
  const Case cases[] = {
      {"PKUNZIP", {}, "CRC.ZIP", hostile::Zip(WithBadCrc(members))},
      {"PKUNZIP", {}, "CUT.ZIP", goodZip.substr(0, goodZip.size() - 30)},
      {"PKUNZIP", {}, "HALF.ZIP", goodZip.substr(0, goodZip.size() / 2)},
      {"PKXARC", {}, "CRC.ARC", hostile::Arc(WithBadCrc(members))},
      {"PKXARC", {}, "CUT.ARC", goodArc.substr(0, goodArc.size() - 20)},
      {"PAK", {"E"}, "CUT.ARC", goodArc.substr(0, goodArc.size() - 20)},
      {"LHARC", {"E"}, "CRC.LZH", badLzh},
      {"LHARC", {"E"}, "CUT.LZH", lzh.substr(0, lzh.size() - 3000)},
      {"PKUNZIP", {}, "EMPTY.ZIP", ""},
      {"LUE", {}, "NOT.LBR", Text(50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.file);
    WriteFile(work_ / "ONE.TXT", "the old one");
    WriteFile(root_ / c.file, c.data);
    std::vector<std::string> words = c.words;
    words.push_back("C:" + (root_ / c.file).string());
    ToolRun run = Run(c.program, words);
    EXPECT_NE(run.exitCode, 0) << run.output;
    ExpectWorkHolds({{"ONE.TXT", "the old one"}});
    for (const auto& e : fs::directory_iterator(work_)) fs::remove_all(e.path());
  }
}

TEST_F(ArchiverTest, AReasonNamesItsToolOnce) {
  // Tools' own messages begin with their names ("nomarch: bad first
  // header"); a reason that quotes one must not say the name twice.
  const std::vector<RawMember> members = {{"ONE.TXT", Text(100)}};
  const std::string arc = hostile::Arc(members);
  const std::string zip = hostile::Zip(members);
  struct Case {
    std::string program;
    std::vector<std::string> words;
    std::string file, data;
  };
  const Case cases[] = {
      {"PAK", {"E"}, "NOT.ARC", Text(50)},
      {"PKXARC", {}, "CRC.ARC", hostile::Arc(WithBadCrc(members))},
      {"PKXARC", {}, "CUT.ARC", arc.substr(0, arc.size() - 20)},
      {"PKUNZIP", {}, "CUT.ZIP", zip.substr(0, zip.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.file);
    WriteFile(root_ / c.file, c.data);
    std::vector<std::string> words = c.words;
    words.push_back("C:" + (root_ / c.file).string());
    ToolRun run = Run(c.program, words);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.output.find("not unpacked ("), std::string::npos) << run.output;
    for (const char* tool : {"nomarch", "unar", "lsar", "unzip", "7z", "lhasa"}) {
      const std::string twice = std::string(tool) + ": " + tool + ":";
      EXPECT_EQ(run.output.find(twice), std::string::npos) << run.output;
    }
  }
}

// --- packing ---------------------------------------------------------------

// An independent reader's view of an archive: name (upper case) -> data.
std::map<std::string, std::string> ReadBack(const std::string& reader, const fs::path& archive,
                                            const fs::path& scratch) {
  fs::remove_all(scratch);
  fs::create_directory(scratch);
  std::vector<std::string> argv;
  if (reader == "nomarch") argv = {"nomarch", "-U", archive.string()};
  if (reader == "unzip") argv = {"unzip", "-q", archive.string()};
  if (reader == "lhasa") argv = {"lhasa", "xf", archive.string()};
  if (reader == "unar") argv = {"unar", "-q", "-D", archive.string()};
  std::map<std::string, std::string> out;
  for (int tries = 0; tries < 3; ++tries) {  // unar crashes at random
    fs::remove_all(scratch);
    fs::create_directory(scratch);
    ToolRun run = RunTool(argv, scratch.string());
    if (!run.crashed) break;
  }
  size_t strangers = 0;
  for (const auto& [path, data] : TreeFiles(scratch, strangers)) out[UpperAscii(path)] = data;
  return out;
}

TEST_F(ArchiverTest, EveryPackFormReadsBackWithAnIndependentReader) {
  struct Case {
    std::string program;
    std::vector<std::string> words;  // before the archive name
    std::string archive;             // as it lands
    std::string reader;
    bool moves;
    bool paths;  // the format holds directories
  };
  const Case cases[] = {
      {"PKARC", {"m"}, "NEW.ARC", "nomarch", true, false},
      {"ARC", {"-m"}, "NEW.ARC", "nomarch", true, false},
      {"ARCA", {}, "NEW.ARC", "nomarch", false, false},
      {"PAK", {"m"}, "NEW.PAK", "nomarch", true, false},
      {"PKZIP", {"-m", "-ex"}, "NEW.ZIP", "unzip", true, true},
      {"LHARC", {"m", "/m"}, "NEW.LZH", "lhasa", true, true},
      {"ZOO", {"m"}, "NEW.ZOO", "unar", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    for (const auto& [name, data] : Sample()) WriteFile(work_ / name, data);
    // A tree three levels deep, with a name that clashes once flattened.
    fs::create_directories(work_ / "GAME" / "LEVELS" / "HARD");
    WriteFile(work_ / "GAME" / "READ.ME", "the game's own");
    WriteFile(work_ / "GAME" / "LEVELS" / "HARD" / "L1.DAT", Text(30));
    // Not packed: a link, a long name, an empty subdirectory.
    fs::create_symlink("READ.ME", work_ / "LINK.ME");
    WriteFile(work_ / "long file name.txt", "invisible to DOS");
    fs::create_directory(work_ / "SUB");
    std::vector<std::string> words = c.words;
    words.push_back("NEW");  // the default extension is the program's
    words.push_back("*.*");
    ToolRun run = Run(c.program, words);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::map<std::string, std::string> expected = Sample();
    if (c.paths) {
      expected["GAME/READ.ME"] = "the game's own";
      expected["GAME/LEVELS/HARD/L1.DAT"] = Text(30);
    } else {
      expected["READ~1.ME"] = "the game's own";
      expected["L1.DAT"] = Text(30);
      EXPECT_NE(run.output.find("ARC holds no directories: 2 file(s) flattened"), std::string::npos)
          << run.output;
    }
    EXPECT_EQ(ReadBack(c.reader, work_ / c.archive, root_ / "check"), expected);
    std::set<std::string> left = {c.archive, "LINK.ME", "long file name.txt", "SUB"};
    // A ZIP holds the tree: the empty directory is an entry of its own,
    // and moved into the archive like the files.
    if (c.program == "PKZIP") left.erase("SUB");
    if (!c.moves) {
      for (const auto& [name, data] : Sample()) left.insert(name);
      left.insert("GAME");
    }
    EXPECT_EQ(Entries(work_), left) << "the directories go with their files, the empty one stays";
    for (const auto& e : fs::directory_iterator(work_)) fs::remove_all(e.path());
  }
}

// A file named like the new archive (GAME.ZIP unpacked from GAME.ARC) is a
// member like any other: it moves aside to a free name and is packed.
TEST_F(ArchiverTest, AFileNamedLikeTheNewArchiveIsPackedToo) {
  struct Case {
    std::string program;
    std::vector<std::string> words;
    std::string archive, aside, reader;
    bool moves;
  };
  const Case cases[] = {
      {"PKARC", {"m"}, "GAME.ARC", "GAME~1.ARC", "nomarch", true},
      {"ARC", {"-m"}, "GAME.ARC", "GAME~1.ARC", "nomarch", true},
      {"ARCA", {}, "GAME.ARC", "GAME~1.ARC", "nomarch", false},
      {"PAK", {"m"}, "GAME.PAK", "GAME~1.PAK", "nomarch", true},
      {"PKZIP", {"-m", "-ex"}, "GAME.ZIP", "GAME~1.ZIP", "unzip", true},
      {"LHARC", {"m", "/m"}, "GAME.LZH", "GAME~1.LZH", "lhasa", true},
      {"ZOO", {"m"}, "GAME.ZOO", "GAME~1.ZOO", "unar", true},
  };
  for (bool alone : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.program + (alone ? " alone" : " with others"));
      std::map<std::string, std::string> files;
      if (!alone) files = Sample();
      files[c.archive] = "the member named like the archive";
      for (const auto& [name, data] : files) WriteFile(work_ / name, data);
      WriteFile(work_ / "GAME~1.TXT", "in the way of nothing");  // another extension
      files["GAME~1.TXT"] = "in the way of nothing";
      std::vector<std::string> words = c.words;
      words.push_back("GAME");
      words.push_back("*.*");
      ToolRun run = Run(c.program, words);
      EXPECT_EQ(run.exitCode, 0) << run.output;
      std::map<std::string, std::string> expected = files;
      expected[c.aside] = expected[c.archive];
      expected.erase(c.archive);
      EXPECT_EQ(ReadBack(c.reader, work_ / c.archive, root_ / "check"), expected);
      std::set<std::string> left = {c.archive};
      if (!c.moves) {
        for (const auto& [name, data] : expected) left.insert(name);
      }
      EXPECT_EQ(Entries(work_), left);
      for (const auto& e : fs::directory_iterator(work_)) fs::remove_all(e.path());
    }
  }
}

TEST_F(ArchiverTest, AFileMovedAsideGetsItsNameBackWhenNothingIsPacked) {
  WriteFile(work_ / "GAME.ZIP", "the member named like the archive");
  WriteFile(work_ / "OTHER.TXT", "other");
  // No reader on PATH: the new archive never passes its read-back.
  const std::string path = std::getenv("PATH");
  setenv("PATH", (root_ / "no-tools-here").c_str(), 1);
  ToolRun run = Run("PKZIP", {"-m", "-ex", "GAME", "*.*"});
  setenv("PATH", path.c_str(), 1);
  EXPECT_NE(run.exitCode, 0) << run.output;
  ExpectWorkHolds({{"GAME.ZIP", "the member named like the archive"}, {"OTHER.TXT", "other"}});
}

// Names a tool could take for an option, standard input or a list file,
// and a name with a high byte (arc strips the high bit of every name byte).
TEST_F(ArchiverTest, OddNamesArePackedAsFileNames) {
  const std::map<std::string, std::string> odd = {
      {"-", "dash"}, {"-X", "dash x"}, {"@LIST", "at list"}, {"READ.ME", Sample().at("READ.ME")}};
  struct Case {
    std::string program;
    std::vector<std::string> words;
    std::string archive, reader;
  };
  const Case cases[] = {
      {"PKARC", {"m"}, "ODD.ARC", "nomarch"},
      {"PKZIP", {"-m", "-ex"}, "ODD.ZIP", "unzip"},
      {"LHARC", {"m", "/m"}, "ODD.LZH", "lhasa"},
      {"ZOO", {"m"}, "ODD.ZOO", "unar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    for (const auto& [name, data] : odd) WriteFile(work_ / name, data);
    std::vector<std::string> words = c.words;
    words.push_back("ODD");
    words.push_back("*.*");
    ToolRun run = Run(c.program, words);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(ReadBack(c.reader, work_ / c.archive, root_ / "check"), odd);
    EXPECT_EQ(Entries(work_), (std::set<std::string>{c.archive}));
    for (const auto& e : fs::directory_iterator(work_)) fs::remove_all(e.path());
  }

  // A name with a high byte: packed as it is where the format's reader
  // keeps it, under an ASCII name where it does not; nothing lost.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " high byte");
    WriteFile(work_ / "CAF\x82.TXT", "caf\x82");
    WriteFile(work_ / "PLAIN.TXT", "plain");
    std::vector<std::string> words = c.words;
    words.push_back("HIGH");
    words.push_back("*.*");
    ToolRun run = Run(c.program, words);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string archive = "HIGH" + c.archive.substr(3);
    const bool ascii = c.program == "PKARC" || c.program == "ZOO";
    // Our ZIP is made by MS-DOS: unzip shows its code page 437 name (0x82,
    // e acute) in Latin-1.
    const char* high = ascii ? "CAF_.TXT" : c.program == "PKZIP" ? "CAF\xE9.TXT" : "CAF\x82.TXT";
    EXPECT_EQ(ReadBack(c.reader, work_ / archive, root_ / "check"),
              (std::map<std::string, std::string>{{high, "caf\x82"}, {"PLAIN.TXT", "plain"}}));
    EXPECT_EQ(Entries(work_), (std::set<std::string>{archive}));
    for (const auto& e : fs::directory_iterator(work_)) fs::remove_all(e.path());
  }
}

// A Zoo archive's members, each read by a call of its own (this unar build
// crashes on the second LZW member of a whole-archive extraction).
std::map<std::string, std::string> ZooMembers(const fs::path& archive, size_t count,
                                              const fs::path& scratch) {
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < count; ++i) {
    fs::remove_all(scratch);
    fs::create_directory(scratch);
    RunTool({"/usr/bin/unar", "-q", "-D", "-f", "-i", archive.string(), std::to_string(i)},
            scratch.string());
    for (const auto& [name, data] : Files(scratch)) out[UpperAscii(name)] = data;
  }
  return out;
}

// The Zoo read-back is one unar run that streams every member, whatever
// their number; after a crash the stream goes on from the member it did
// not finish, and a stream that is not the files byte for byte leaves no
// archive and every file in place.
TEST_F(ArchiverTest, ZooReadBackStreamsTheArchiveAndGoesOnAfterACrash) {
  fs::path bin = root_ / "bin";
  fs::create_directory(bin);
  const fs::path log = root_ / "unar.log";
  const std::string logLine = "#!/bin/sh\necho \"$*\" >> " + log.string() + "\n";
  // crashes on its first run only
  const std::string crashOnce = logLine + "[ -e " + (root_ / "crashed").string() +
                                " ] || { touch " + (root_ / "crashed").string() +
                                "; kill -SEGV $$; }\nexec /usr/bin/unar \"$@\"\n";
  std::map<std::string, std::string> files = Sample();
  for (int i = 0; i < 40; ++i) files["M" + std::to_string(i) + ".TXT"] = Text(20 + i);
  const std::string path = std::getenv("PATH");
  struct Case {
    const char* unar;
    std::string script;
    size_t calls;
    bool packs;
  };
  // crashes on its first run a little into the second member
  const std::string crashInSecond =
      logLine + "[ -e " + (root_ / "crashed").string() + " ] && exec /usr/bin/unar \"$@\"\ntouch " +
      (root_ / "crashed").string() + "\n/usr/bin/unar \"$@\" | head -c " +
      std::to_string(files.begin()->second.size() + 5) + "\nkill -SEGV $$\n";
  const Case cases[] = {
      {"the packaged unar", logLine + "exec /usr/bin/unar \"$@\"\n", 1, true},
      {"one that crashes once", crashOnce, 2, true},
      {"one that crashes in the second member", crashInSecond, 2, true},
      {"one that drops the last byte", logLine + "/usr/bin/unar \"$@\" | head -c -1\n", 1, false},
      {"one that always crashes", logLine + "kill -SEGV $$\n", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unar);
    WriteFile(bin / "unar", c.script);
    fs::permissions(bin / "unar", fs::perms::owner_all);
    fs::remove(log);
    for (const auto& [name, data] : files) WriteFile(work_ / name, data);
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    ToolRun run = Run("ZOO", {"m", "NEW", "*.*"});
    setenv("PATH", path.c_str(), 1);
    std::string calls = ReadFile(log);
    EXPECT_EQ(static_cast<size_t>(std::count(calls.begin(), calls.end(), '\n')), c.calls) << calls;
    fs::remove(root_ / "crashed");
    if (c.script == crashInSecond) {
      // the second run goes on from the second member
      EXPECT_NE(calls.find("-i OUT.ZOO 1 2 "), std::string::npos) << calls;
    }
    if (c.packs) {
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_EQ(ZooMembers(work_ / "NEW.ZOO", files.size(), root_ / "check"), files);
      fs::remove(work_ / "NEW.ZOO");
    } else {
      EXPECT_FALSE(fs::exists(work_ / "NEW.ZOO")) << run.output;
      for (const auto& [name, data] : files) EXPECT_EQ(ReadFile(work_ / name), data) << name;
    }
  }
}

// A packer whose archive does not read back leaves nothing under the
// target name: not a half-written archive, not its scratch, and every file
// as it was. The tools stand in for a packer cut off half-way or a reader
// that finds less than was packed.
TEST_F(ArchiverTest, AnArchiveThatDoesNotReadBackNeverLandsUnderItsName) {
  fs::path bin = root_ / "bin";
  fs::create_directory(bin);
  struct Case {
    std::string program;
    std::vector<std::string> words;
    std::vector<std::string> tools;
    std::string script;
  };
  // arc writes a cut-off archive; unzip and 7z, lhasa and unar read
  // nothing back.
  const std::string halfWritten =
      "#!/bin/sh\nfor a; do case $a in ../*) printf 'PK\\003\\004half' > \"$a\";; esac; done\n";
  const std::string readsNothing = "#!/bin/sh\nexit 0\n";
  const Case cases[] = {
      {"PKZIP", {"-m", "-ex"}, {"unzip", "7z"}, readsNothing},
      {"PKARC", {"m"}, {"arc"}, halfWritten},
      {"LHARC", {"m", "/m"}, {"lhasa"}, readsNothing},
      {"ZOO", {"m"}, {"unar"}, readsNothing},
  };
  const std::string path = std::getenv("PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    for (const auto& [name, data] : Sample()) WriteFile(work_ / name, data);
    for (const std::string& tool : c.tools) {
      WriteFile(bin / tool, c.script);
      fs::permissions(bin / tool, fs::perms::owner_all);
    }
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    std::vector<std::string> words = c.words;
    words.push_back("NEW");
    words.push_back("*.*");
    ToolRun run = Run(c.program, words);
    setenv("PATH", path.c_str(), 1);
    EXPECT_NE(run.exitCode, 0) << run.output;
    ExpectWorkHolds(Sample());
    for (const std::string& tool : c.tools) fs::remove(bin / tool);
    for (const auto& e : fs::directory_iterator(work_)) fs::remove_all(e.path());
  }
}

TEST_F(ArchiverTest, PackingTakesOnlyMatchingFilesAndKeepsDates) {
  for (const auto& [name, data] : Sample()) WriteFile(work_ / name, data);
  struct timespec times[2] = {{0, UTIME_OMIT},
                              {DosWordsToUnix(PackDosDate(1995, 1, 2), PackDosTime(3, 4, 6)), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (work_ / "TEXT.TXT").c_str(), times, 0), 0);
  ToolRun run = Run("PKZIP", {"-ex", "SOME", "*.TXT", "READ.*"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::map<std::string, std::string> expected = Sample();
  expected.erase("NOISE.BIN");
  EXPECT_EQ(ReadBack("unzip", work_ / "SOME.ZIP", root_ / "check"), expected);
  struct stat st;
  ASSERT_EQ(stat((root_ / "check" / "TEXT.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, times[1].tv_sec);
  EXPECT_TRUE(fs::exists(work_ / "NOISE.BIN")) << "not a move form";
}

TEST_F(ArchiverTest, PackingNothingMakesNoArchive) {
  WriteFile(work_ / "ONLY.DOC", "x");
  fs::create_symlink("ONLY.DOC", work_ / "LINK.TXT");
  for (const char* program : {"PKARC", "PKZIP", "LHARC", "ZOO"}) {
    SCOPED_TRACE(program);
    std::vector<std::string> words = {"m", "EMPTY", "*.TXT"};
    if (std::string(program) == "PKZIP") words = {"-m", "-ex", "EMPTY", "*.TXT"};
    ToolRun run = Run(program, words);
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_EQ(Entries(work_), (std::set<std::string>{"ONLY.DOC", "LINK.TXT"}));
  }
}

// --- self-extractors -------------------------------------------------------

// The level byte of every member header in the LZH archive behind a stub
// (or of a plain LZH), walked by the header chain.
std::vector<int> LzhLevels(const std::string& file) {
  size_t at = file.find("-lh");
  if (at == std::string::npos || at < 2) return {};
  at -= 2;
  std::vector<int> levels;
  while (at + 22 <= file.size() && file[at] != 0) {
    int level = static_cast<unsigned char>(file[at + 20]);
    levels.push_back(level);
    if (level != 1) break;  // only level 1 is walked here
    size_t h = static_cast<unsigned char>(file[at]);
    uint32_t skip = 0;
    for (int i = 3; i >= 0; --i) skip = skip << 8 | static_cast<unsigned char>(file[at + 7 + i]);
    at += 2 + h + skip;
  }
  return levels;
}

// A level-1 -lh0- archive with any names: what a hostile uploader writes.
std::string RawLzh(const std::vector<RawMember>& members) {
  std::string out;
  for (const RawMember& m : members) {
    LzhHeaderFields f;
    f.method = "-lh0-";
    f.packedSize = f.originalSize = static_cast<uint32_t>(m.data.size());
    f.dosDate = PackDosDate(1993, 3, 4);
    f.dosTime = PackDosTime(5, 6, 8);
    f.name = m.name;
    f.crc = static_cast<uint16_t>(hostile::StoredCrc(CrcKind::Arc16, m));
    out += LzhLevel1Header(f) + m.data;
  }
  return out + std::string(1, '\0');
}

TEST_F(ArchiverTest, SelfExtractorFromTheTwoLharcSteps) {
  for (const auto& [name, data] : Sample()) WriteFile(work_ / name, data);
  // As the self-extracting target runs them: a bare GAME both times.
  ToolRun run = Run("LHARC", {"m /m GAME     *.*"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  run = Run("LHARC", {"s", "/m", "GAME"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(Entries(work_), (std::set<std::string>{"GAME.LZH", "GAME.COM"}));
  EXPECT_EQ(LzhLevels(ReadFile(work_ / "GAME.LZH")), (std::vector<int>{1, 1, 1}));
  // the archive just packed and checked, wrapped as it stands
  EXPECT_TRUE(ReadFile(work_ / "GAME.COM") == DosStubCom() + ReadFile(work_ / "GAME.LZH"));
  EXPECT_EQ(ReadBack("lhasa", work_ / "GAME.COM", root_ / "check"), Sample());

  // And back: the interpreter's way of "running" it.
  fs::path other = root_ / "other";
  fs::create_directory(other);
  ASSERT_EQ(chdir(other.c_str()), 0);
  bool unpacked = UnpackSelfExtractor((work_ / "GAME.COM").string());
  ASSERT_EQ(chdir(root_.c_str()), 0);
  EXPECT_TRUE(unpacked);
  EXPECT_EQ(Files(other), Sample());
  EXPECT_EQ(Entries(other).size(), Sample().size());
}

TEST_F(ArchiverTest, SelfExtractorIsMadeOnlyFromWhatWasReadWhole) {
  // A jlha archive (level-2 headers) comes out with our level-1 headers.
  fs::path jlha = MakeWith({"jlha", "a"}, "GAME.LZH");
  ASSERT_EQ(LzhLevels(ReadFile(jlha)), (std::vector<int>{2}));
  ToolRun run = Run("LHARC", {"s", "/m", "C:" + jlha.string()});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(Entries(work_), (std::set<std::string>{"GAME.COM"}));
  EXPECT_EQ(LzhLevels(ReadFile(work_ / "GAME.COM")), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(ReadBack("lhasa", work_ / "GAME.COM", root_ / "check"), Sample());
  fs::remove(work_ / "GAME.COM");

  // Hostile names come out as the safe 8.3 names of every extractor.
  const std::vector<RawMember> hostile = {{"../../EV1.TXT", "e1"},
                                          {"/tmp/EV2.TXT", "e2"},
                                          {"\x1b[2Jclear.txt", "escape"},
                                          {"dir\\sub\\long name.text", "long"}};
  WriteFile(root_ / "EVIL.LZH", RawLzh(hostile));
  const std::set<std::string> rootBefore = Entries(root_);
  run = Run("LHARC", {"s", "/m", "C:" + (root_ / "EVIL.LZH").string()});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(Entries(root_), rootBefore);
  EXPECT_EQ(Entries(work_), (std::set<std::string>{"EVIL.COM"}));
  std::map<std::string, std::string> got = ReadBack("lhasa", work_ / "EVIL.COM", root_ / "check");
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"EV1.TXT", "e1"},
                                                     {"TMP/EV2.TXT", "e2"},
                                                     {"__2JCLEA.TXT", "escape"},
                                                     {"DIR/SUB/LONG_NAM.TEX", "long"}}));
  fs::remove(work_ / "EVIL.COM");

  // Damaged or unreadable: no self-extractor, the source as it was.
  std::string lzh = ReadFile(jlha);
  std::string flipped = lzh;
  flipped[lzh.find("-lh5-") + 200] ^= 0x55;
  const std::pair<std::string, std::string> damaged[] = {
      {"CRC.LZH", RawLzh(WithBadCrc({{"ONE.TXT", "one"}, {"TWO.TXT", "two"}}))},
      {"FLIP.LZH", flipped},
      {"CUT.LZH", lzh.substr(0, lzh.size() - 3000)},
      {"HEAD.LZH", lzh.substr(0, 30)},
      {"TEXT.LZH", Text(40)},
  };
  for (const auto& [file, data] : damaged) {
    SCOPED_TRACE(file);
    WriteFile(root_ / file, data);
    run = Run("LHARC", {"s", "/m", "C:" + (root_ / file).string()});
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Entries(work_).empty());
    EXPECT_EQ(ReadFile(root_ / file), data);
  }
}

TEST_F(ArchiverTest, SelfExtractorOfAZipAndOfSomethingElse) {
  fs::path zip = MakeWith({"zip", "-q"}, "GAME.ZIP");
  // A DOS stub in front of the ZIP, as PKZIP's ZIP2EXE made them.
  std::string stub = "MZ" + std::string(510, '\0');
  WriteFile(root_ / "GAME.EXE", stub + ReadFile(zip));
  ASSERT_EQ(chdir(work_.c_str()), 0);
  bool zipOk = UnpackSelfExtractor((root_ / "GAME.EXE").string());
  EXPECT_EQ(Files(work_), Sample());
  for (const auto& e : fs::directory_iterator(work_)) fs::remove(e.path());

  WriteFile(root_ / "PLAIN.EXE", stub + Text(200));
  bool plainOk = UnpackSelfExtractor((root_ / "PLAIN.EXE").string());
  ASSERT_EQ(chdir(root_.c_str()), 0);
  EXPECT_TRUE(zipOk);
  EXPECT_FALSE(plainOk) << "not a self-extractor";
  EXPECT_TRUE(Entries(work_).empty());
}

}  // namespace
}  // namespace kolbex::bundle
