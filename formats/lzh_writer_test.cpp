#include "formats/lzh_writer.h"

#include <map>

#include "dosapi/dos_rules.h"
#include "formats/zoo_writer_posix.h"
#include "testing/fixtures.h"
#include "testing/formats_test_util_posix.h"
#include "testing/temp_dir_posix.h"

namespace kolbex {
namespace {

using namespace formats_test;  // the shared helpers of the format tests

// One member as its header says, parsed by the level-1 layout.
struct ParsedMember {
  std::string method, name;
  uint32_t packed = 0, original = 0;
  uint16_t time = 0, date = 0, crc = 0;
  int attribute = 0, level = -1;
  char os = 0;
};

// Walks the header chain; fails the test on any field out of place.
std::vector<ParsedMember> ParseLevel1(const std::string& archive) {
  std::vector<ParsedMember> out;
  size_t at = 0;
  for (;;) {
    EXPECT_LT(at, archive.size()) << "no end marker";
    if (at >= archive.size()) return out;
    size_t h = static_cast<unsigned char>(archive[at]);
    if (h == 0) {
      EXPECT_EQ(at + 1, archive.size()) << "bytes after the end marker";
      return out;
    }
    EXPECT_LE(at + 2 + h, archive.size());
    if (at + 2 + h > archive.size()) return out;
    unsigned sum = 0;
    for (size_t i = at + 2; i < at + 2 + h; ++i) sum += static_cast<unsigned char>(archive[i]);
    EXPECT_EQ(sum & 0xFF, static_cast<unsigned char>(archive[at + 1])) << "header checksum";
    ParsedMember m;
    m.method = archive.substr(at + 2, 5);
    uint32_t skip = Get32(archive, at + 7);
    m.original = Get32(archive, at + 11);
    m.time = static_cast<uint16_t>(Get16(archive, at + 15));
    m.date = static_cast<uint16_t>(Get16(archive, at + 17));
    m.attribute = static_cast<unsigned char>(archive[at + 19]);
    m.level = static_cast<unsigned char>(archive[at + 20]);
    size_t n = static_cast<unsigned char>(archive[at + 21]);
    m.name = archive.substr(at + 22, n);
    m.crc = static_cast<uint16_t>(Get16(archive, at + 22 + n));
    m.os = archive[at + 24 + n];
    EXPECT_EQ(h, 25 + n) << "base header length of level 1";
    EXPECT_EQ(Get16(archive, at + 25 + n), 0u) << "no extended headers";
    m.packed = skip;
    out.push_back(m);
    at += 2 + h + skip;
  }
}

class LzhWriterTest : public kolbex::testing::TempDirTest {
 protected:
  void SetUp() override {
    kolbex::testing::TempDirTest::SetUp();
    if (!HaveTool("lhasa")) GTEST_SKIP() << "lhasa is not installed";
  }
  // Writes the members as files and packs them; returns the archive bytes.
  std::string Pack(const std::map<std::string, std::string>& members, uint16_t date = 0x2345,
                   uint16_t time = 0x6789) {
    MakeDir("in");
    std::vector<LzhSource> sources;
    for (const auto& [name, data] : members) {
      WriteFile(Path("in/" + name), data);
      sources.push_back({name, Path("in/" + name), date, time, 0x20, ""});
    }
    std::string error;
    EXPECT_TRUE(WriteLzhArchive(Path("OUT.LZH"), sources, error)) << error;
    return ReadFile(Path("OUT.LZH"));
  }
  // lhasa's view: tested, then extracted into a fresh directory.
  std::map<std::string, std::string> Unpack() {
    ToolResult test = RunTool({"lhasa", "t", Path("OUT.LZH")}, root_);
    EXPECT_EQ(test.status, 0) << test.output;
    std::filesystem::remove_all(Path("out"));
    MakeDir("out");
    ToolResult x = RunTool({"lhasa", "xf", Path("OUT.LZH")}, Path("out"));
    EXPECT_EQ(x.status, 0) << x.output;
    std::map<std::string, std::string> got;
    for (const std::string& name : Listing("out"))
      got[UpperAscii(name)] = ReadFile(Path("out/" + name));
    return got;
  }
};

// Data shaped to reach the encoder's corners: one symbol, two symbols, long
// runs at the longest distance, blocks that fill exactly.
std::string Repeats(size_t size) {
  std::string s;
  std::string unit = Noise(8192, 9);  // repeats at exactly the window's reach
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

TEST_F(LzhWriterTest, RoundTripsThroughLhasaWithTheRightMethods) {
  std::string binary;
  // Little-endian words of a slow count, as in a table of offsets.
  for (uint32_t i = 0; i < 50000; ++i) {
    for (int k = 0; k < 4; ++k) binary.push_back(static_cast<char>((i * 37) >> (8 * k)));
  }
  struct Case {
    const char* name;
    std::string data;
    const char* method;
  };
  const Case cases[] = {
      {"TEXT.TXT", SampleText(300000, 1), "-lh5-"},
      {"PROGRAM.EXE", ReadFile("/proc/self/exe").substr(0, 400000), "-lh5-"},
      {"BINARY.BIN", binary, "-lh5-"},
      {"EMPTY.DAT", "", "-lh0-"},
      {"NOISE.BIN", Noise(70000, 2), "-lh0-"},
      {"BIG.TXT", SampleText(1 << 20, 3), "-lh5-"},
      {"ONE.BYT", "x", "-lh0-"},
      {"AAAA.DAT", std::string(100000, 'a'), "-lh5-"},
      {"AB.DAT", Noise(0, 0) + std::string(3000, 'a') + std::string(3000, 'b'), "-lh5-"},
      {"WINDOW.BIN", Repeats(100000), "-lh5-"},
      {"TWOBYTE.DAT",
       [] {
         std::string s = Noise(50000, 4);
         for (char& c : s) c = (c & 1) ? 'y' : 'n';
         return s;
       }(),
       "-lh5-"},
  };
  std::map<std::string, std::string> members;
  std::map<std::string, std::string> methods;
  for (const Case& c : cases) {
    members[c.name] = c.data;
    methods[c.name] = c.method;
  }
  std::string archive = Pack(members);
  std::vector<ParsedMember> parsed = ParseLevel1(archive);
  ASSERT_EQ(parsed.size(), members.size());
  for (const ParsedMember& m : parsed) {
    SCOPED_TRACE(m.name);
    ASSERT_EQ(members.count(m.name), 1u);
    EXPECT_EQ(m.method, methods[m.name]);
    EXPECT_EQ(m.level, 1);
    EXPECT_EQ(m.os, 'M');
    EXPECT_EQ(m.attribute, 0x20);
    EXPECT_EQ(m.date, 0x2345);
    EXPECT_EQ(m.time, 0x6789);
    EXPECT_EQ(m.original, members[m.name].size());
    EXPECT_EQ(m.crc, Crc16Arc(members[m.name]));
    if (m.method == "-lh5-") {
      EXPECT_LT(m.packed, m.original);
    } else {
      EXPECT_EQ(m.packed, m.original);
    }
  }
  std::map<std::string, std::string> got = Unpack();
  EXPECT_EQ(got.size(), members.size());
  for (const auto& [name, data] : members) {
    EXPECT_TRUE(got.count(name) && got[name] == data) << name << " differs after the round trip";
  }
}

// Many shapes of data in one archive, each drawn from a small alphabet or
// repeats at random distances, so the tables take their rare forms (one
// symbol, two, lengths at the limit) somewhere among them.
TEST_F(LzhWriterTest, RandomShapesRoundTrip) {
  std::mt19937 rng(2024);
  std::map<std::string, std::string> members;
  for (int i = 0; i < 40; ++i) {
    size_t size = rng() % (i < 20 ? 3000 : 200000);
    unsigned alphabet = 1 + rng() % (i % 3 == 0 ? 3 : 256);
    std::string data;
    while (data.size() < size) {
      if (!data.empty() && rng() % 4 == 0) {
        size_t back = 1 + rng() % std::min<size_t>(data.size(), 9000);
        size_t len = 1 + rng() % 300;
        for (size_t k = 0; k < len; ++k) data.push_back(data[data.size() - back]);
      } else {
        data.push_back(static_cast<char>('a' + rng() % alphabet));
      }
    }
    data.resize(size);
    members["R" + std::to_string(i) + ".DAT"] = data;
  }
  std::string archive = Pack(members);
  EXPECT_EQ(ParseLevel1(archive).size(), members.size());
  EXPECT_EQ(Unpack(), members);
}

TEST_F(LzhWriterTest, LhasaKeepsTheDosDateAndTime) {
  uint16_t date = PackDosDate(1994, 7, 15), time = PackDosTime(13, 45, 30);
  Pack({{"DATED.TXT", SampleText(5000, 5)}}, date, time);
  MakeDir("out");
  ASSERT_EQ(RunTool({"lhasa", "xf", Path("OUT.LZH")}, Path("out")).status, 0);
  std::vector<std::string> names = Listing("out");
  ASSERT_EQ(names.size(), 1u);
  struct stat st;
  ASSERT_EQ(stat(Path("out/" + names[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, DosWordsToUnix(date, time));
}

TEST_F(LzhWriterTest, CompressesAsWellAsJlha) {
  if (!HaveTool("jlha")) GTEST_SKIP() << "jlha is not installed";
  std::string binary;
  for (int i = 0; i < 60000; ++i) binary.push_back(static_cast<char>((i * 7) % 97 + (i / 1000)));
  std::map<std::string, std::string> members = {{"TEXT1.TXT", SampleText(120000, 11)},
                                                {"TEXT2.TXT", SampleText(4000, 12)},
                                                {"TABLE.BIN", binary}};
  std::string ours = Pack(members);
  MakeDir("j");
  std::vector<std::string> argv = {"jlha", "a", Path("J.LZH")};
  for (const auto& [name, data] : members) argv.push_back(name);
  ToolResult run = RunTool(argv, Path("in"));
  ASSERT_TRUE(std::filesystem::exists(Path("J.LZH"))) << run.output;
  size_t jlha = ReadFile(Path("J.LZH")).size();
  // jlha's level-2 headers are a few bytes longer than ours; the data decides.
  EXPECT_LE(ours.size(), jlha * 103 / 100) << "ours " << ours.size() << ", jlha " << jlha;
}

// The members of the DOS-made LH5.LZH, which LHA 2.x packed in 23,662
// bytes: the cost-based parse packs them in at most 93 % of that.
TEST_F(LzhWriterTest, PacksLhasOwnArchiveSmallerThanLhaDid) {
  std::map<std::string, std::string> members;
  for (const char* name : {"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"}) {
    KOLBEX_NEED_FIXTURE(name);
    members[name] = ReadFile(kolbex::testing::FixtureDir() + "/" + name);
  }
  std::string archive = Pack(members);
  EXPECT_LE(archive.size(), 23662u * 93 / 100);
  EXPECT_EQ(Unpack(), members);
}

// The first 32,769 bytes of a real upload, on which LHA 2.54 once said
// "CRC Error" behind our stream (tests/dos_sfx_posix_test.cpp runs it
// behind the real LHA stubs), with its neighbours one byte either side.
TEST_F(LzhWriterTest, TheLha254CaseRoundTrips) {
  KOLBEX_NEED_DOS_PROGRAM("lh254/WIZARDRY.SAT");
  const std::string data = ReadFile(kolbex::testing::SharedFixtureDir() + "/lh254/WIZARDRY.SAT");
  ASSERT_EQ(data.size(), 32769u);
  std::map<std::string, std::string> members = {{"WIZARDRY.SAT", data},
                                                {"SHORTER.SAT", data.substr(0, 32768)},
                                                {"LONGER.SAT", data + data.back()}};
  for (const ParsedMember& m : ParseLevel1(Pack(members))) EXPECT_EQ(m.method, "-lh5-") << m.name;
  EXPECT_EQ(Unpack(), members);
}

TEST_F(LzhWriterTest, FailsCleanlyOnAMissingSource) {
  std::vector<LzhSource> sources = {{"GONE.TXT", Path("nothing-here"), 0, 0, 0x20, ""}};
  std::string error;
  EXPECT_FALSE(WriteLzhArchive(Path("OUT.LZH"), sources, error));
  EXPECT_NE(error.find("GONE.TXT"), std::string::npos) << error;
}

// The same input gives the same bytes, however it is fed and however many
// blocks are coded side by side.
TEST(Lh5Encoder, TheSameInputGivesTheSameStream) {
  std::string data = SampleText(200000, 7) + Noise(20000, 8) + SampleText(50000, 9) +
                     std::string(40000, 'z') + SampleText(3000, 10);
  std::string whole = Lh5Compress(data);
  EXPECT_EQ(Lh5Compress(data), whole);
  for (size_t threads : {1, 2, 3, 4}) {
    SCOPED_TRACE(threads);
    std::string pieces;
    Lh5Encoder encoder([&pieces](const char* d, size_t n) { pieces.append(d, n); }, threads);
    size_t at = 0, step = threads;
    while (at < data.size()) {
      size_t n = std::min(step, data.size() - at);
      encoder.Write(std::string_view(data).substr(at, n));
      at += n;
      step = step * 3 + 1;
      if (step > 100000) step = 1;
    }
    encoder.Finish();
    EXPECT_TRUE(pieces == whole);
  }
}

}  // namespace
}  // namespace kolbex
