/*
 * Checks the self-extractor in three steps: the stub's raw bytes and MZ header, the reasons an
 * archive is refused, and whole files written to a temporary directory. The first two work on
 * strings in memory. The last writes an LZH file, runs MakeSelfExtractor on it and compares the
 * result byte for byte with stub plus archive. One of those tests also has the host's lhasa list
 * and unpack the result, and is skipped where jlha or lhasa is absent.
 */
#include <algorithm>
#include <sstream>

#include "formats/sfx.h"
#include "testing/formats_test_util_posix.h"
#include "testing/sfx_test_archive.h"
#include "testing/temp_dir_posix.h"

namespace kolbex {
namespace {

using namespace formats_test;  // the shared helpers of the format tests
using sfx_test::Get16;
using sfx_test::LzhArchive;
using sfx_test::LzhMember;
using sfx_test::Stored;

// lhasa takes the first LZH method id it meets for the archive's start.
std::vector<size_t> MethodIds(const std::string& bytes) {
  std::vector<size_t> at;
  // Adding 5 to i, rather than taking 5 from the size, keeps input shorter than an id from
  // wrapping the unsigned bound. The fourth byte is not looked at, so -lh0- and -lh5- both count.
  for (size_t i = 0; i + 5 <= bytes.size(); ++i) {
    const char* p = bytes.data() + i;
    if (p[0] == '-' && p[4] == '-' &&
        ((p[1] == 'l' && (p[2] == 'h' || p[2] == 'z')) || (p[1] == 'p' && p[2] == 'm')))
      at.push_back(i);
  }
  return at;
}

TEST(DosStub, BothFormsCarryOneImageAndNoMethodId) {
  const std::string com = DosStubCom(), exe = DosStubExe();
  ASSERT_GT(com.size(), 1000u);  // a real extractor, not a message
  EXPECT_TRUE(MethodIds(com).empty());
  EXPECT_TRUE(MethodIds(exe).empty());
  // This must stop the test on failure: substr(32) below throws if the .EXE is shorter than its
  // header.
  ASSERT_EQ(exe.size(), com.size() + 32);
  EXPECT_EQ(exe.substr(32), com);

  EXPECT_EQ(exe.substr(0, 2), "MZ");
  EXPECT_EQ(Get16(exe, 6), 0u);  // no relocations
  EXPECT_EQ(Get16(exe, 8), 2u);  // 32-byte header
  // The load module is exactly the file: the archive behind it is an overlay.
  const size_t pages = Get16(exe, 4), last = Get16(exe, 2);
  // The last-page field holds the bytes used in the final 512-byte page, with 0 for a full one. A
  // 1500-byte file has 3 pages and 476 in the last: 2 * 512 + 476 = 1500.
  EXPECT_EQ(last == 0 ? pages * 512 : (pages - 1) * 512 + last, exe.size());
  // CS:IP = FFF0:0100 relocates to PSP:0100, where a .COM runs.
  EXPECT_EQ(Get16(exe, 22), 0xFFF0u);
  EXPECT_EQ(Get16(exe, 20), 0x100u);
  // The stack segment wraps to the PSP in the same way, so SP counts from the PSP and the image
  // starts at 0x100 in it.
  EXPECT_EQ(Get16(exe, 14), 0xFFF0u);
  // The stack lies in the memory the header asks for, above the image.
  const size_t sp = Get16(exe, 16), extra = Get16(exe, 10) * 16u;
  EXPECT_GT(sp, 0x100 + com.size());
  // DOS hands out memory in 16-byte paragraphs, so the image is rounded up before the extra is
  // added: 3000 bytes take 188 paragraphs, or 3008.
  EXPECT_LE(sp, 0x100 + (com.size() + 15) / 16 * 16 + extra);
  EXPECT_EQ(Get16(exe, 12), Get16(exe, 10));  // takes no more than it needs
}

// A level-1 archive whose first extended-header size says `size`, with the
// header checksum made right again.
std::string ExtSizePoked(std::string archive, unsigned size) {
  // The first byte counts the header without its first two bytes, so the last two, at h and h + 1,
  // are the extended-header size, low byte first. The checksum covers them; left stale, it would
  // be reported before the size is looked at.
  const size_t h = static_cast<unsigned char>(archive[0]);
  archive[h] = static_cast<char>(size & 0xFF);
  archive[h + 1] = static_cast<char>(size >> 8);
  unsigned sum = 0;
  for (size_t i = 2; i < h + 2; ++i) sum += static_cast<unsigned char>(archive[i]);
  archive[1] = static_cast<char>(sum & 0xFF);
  return archive;
}

TEST(DosStub, TellsWhatItCannotExtract) {
  const std::string data = "some text\r\n";
  LzhMember good = Stored("GOOD.TXT", data);
  LzhMember lower = Stored("lower.txt", data);
  lower.level = 0;
  LzhMember extName = Stored("", data);
  // An extended header starts with its type: 1 replaces the empty name, and 0x40 is one the reader
  // steps over. The explicit lengths keep the zero byte and stop a hex escape from taking in
  // letters that follow it.
  extName.ext = {std::string("\x01", 1) + "LONGNAME.TXT", std::string("\x40\x20\x00", 3)};
  auto with = [&](auto change) {
    LzhMember m = good;
    change(m);
    // The changed member comes second, so the expected "member 2" also shows that the walk got
    // past a good one.
    return LzhArchive({good, m});
  };
  struct Case {
    std::string archive;
    std::string why;  // empty: readable
  } cases[] = {
      {LzhArchive({good, lower, extName}), ""},
      {with([](LzhMember& m) { m.method = "-lh1-"; }), "member 2: method -lh1-"},
      {with([](LzhMember& m) { m.level = 2; }), "member 2: header level 2"},
      {with([](LzhMember& m) { m.name = "..\\EVIL.TXT"; }), "member 2: name is not"},
      {with([](LzhMember& m) { m.name = "C:EVIL.TXT"; }), "member 2: name is not"},
      {with([](LzhMember& m) { m.name = "CON.TXT"; }), "member 2: name is not"},
      {with([](LzhMember& m) { m.name = "LPT1"; }), "member 2: name is not"},
      {with([](LzhMember& m) { m.name = "TOOLONGNAME.TXT"; }), "member 2: name is not"},
      {with([](LzhMember& m) { m.name = "CAF\x82.TXT"; }), "member 2: name is not"},
      {with([](LzhMember& m) { m.ext = {std::string("\x01", 1) + "A\\B.TXT"}; }),
       "member 2: name is not"},
      {ExtSizePoked(LzhArchive({good}), 0xFFFF), "member 1: extended"},
      {ExtSizePoked(LzhArchive({good}), 2), "member 1: extended"},
      {LzhArchive({good}).substr(0, 40), "member 1: data cut short"},
      {LzhArchive({good}).substr(0, 10), "member 1: header cut short"},
      {std::string(1, '\0'), "no members"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string why = WhyStubCannotExtract(c.archive);
    // An empty expectation needs its own exact test, because as a prefix it would match every
    // answer.
    if (c.why.empty()) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_EQ(why.substr(0, c.why.size()), c.why) << why;
    }
  }
  // Byte 1 is the stored sum and is not summed itself, so flipping one bit there leaves the rest
  // of the header valid.
  std::string badSum = LzhArchive({good});
  badSum[1] = static_cast<char>(badSum[1] ^ 1);
  EXPECT_EQ(WhyStubCannotExtract(badSum), "member 1: header checksum wrong");
}

class SfxTest : public kolbex::testing::TempDirTest {
 protected:
  // lhasa's listing: names are the last column between the dashed rules.
  std::vector<std::string> LhasaNames(const std::string& archive) {
    ToolResult r = RunTool({"lhasa", "l", archive}, root_);
    std::vector<std::string> names;
    std::istringstream in(r.output);
    std::string line;
    int rules = 0;
    while (std::getline(in, line)) {
      if (line.rfind("----------", 0) == 0) {
        ++rules;
        continue;
      }
      // Only lines after the first rule and before the second are members; the column titles and
      // the totals fall outside. A name holding a space would lose all but its last word.
      if (rules == 1) names.push_back(line.substr(line.find_last_of(' ') + 1));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

// jlha's -lh5- data under level-1 headers, the form the extractor reads.
std::string Level1FromJlha(const std::string& jlhaArchive) {
  std::vector<LzhMember> members = sfx_test::ParseLzh(jlhaArchive);
  return LzhArchive(members);
}

TEST_F(SfxTest, ComAndExeFormsListAndExtractWithLhasa) {
  if (!HaveTool("jlha") || !HaveTool("lhasa")) GTEST_SKIP() << "jlha/lhasa not installed";
  struct Case {
    std::string base;
    std::vector<std::pair<std::string, std::string>> files;
    std::string expectName;
  } cases[] = {
      {"GAME",
       {{"HELLO.TXT", "Hello, world.\r\n"}, {"README.DOC", SampleText(4000, 1)}},
       "GAME.COM"},
      // Incompressible data over 64 KiB: only an .EXE can carry it.
      {"BIGGAME",
       {{"DATA.BIN", Noise(90000, 2)}, {"NOTE.TXT", SampleText(3000, 3)}},
       "BIGGAME.EXE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectName);
    // Each case has its own directories, so the listing below sees one output file.
    std::string src = MakeDir("src-" + c.base);
    std::vector<std::string> args = {"jlha", "a", "J.LZH"};
    std::vector<std::string> expected;
    for (const auto& [name, data] : c.files) {
      WriteFile(src + "/" + name, data);
      // Bare names work because jlha runs inside src.
      args.push_back(name);
      expected.push_back(Lower(name));
    }
    std::sort(expected.begin(), expected.end());
    RunTool(args, src);
    const std::string lzh = Level1FromJlha(ReadFile(src + "/J.LZH"));
    ASSERT_EQ(WhyStubCannotExtract(lzh), "");
    WriteFile(src + "/" + c.base + ".LZH", lzh);

    std::string out = MakeDir("sfx-" + c.base), name, error;
    ASSERT_TRUE(MakeSelfExtractor(src + "/" + c.base + ".LZH", out, name, error)) << error;
    EXPECT_EQ(name, c.expectName);
    std::string whole = ReadFile(out + "/" + name);
    std::string stub = name.ends_with(".COM") ? DosStubCom() : DosStubExe();
    EXPECT_EQ(whole, stub + lzh);
    // A temporary file left behind by the atomic write would show up here.
    EXPECT_EQ(Listing("sfx-" + c.base), std::vector<std::string>{name});

    std::vector<std::string> listed = LhasaNames(out + "/" + name);
    for (auto& n : listed) n = Lower(n);
    EXPECT_EQ(listed, expected);

    std::string x = MakeDir("x-" + c.base);
    RunTool({"lhasa", "x", out + "/" + name}, x);
    for (const auto& [file, data] : c.files) {
      std::string got = ReadFile(x + "/" + Lower(file));
      // The unpacked file may have either case on the host. No file in the table is empty, so an
      // empty read means that the lower-case name is missing.
      if (got.empty()) got = ReadFile(x + "/" + file);
      EXPECT_TRUE(got == data) << file;
    }
  }
}

// The .COM limit is the whole file; one byte more makes an .EXE.
TEST_F(SfxTest, ComLimitIsTheWholeFile) {
  const size_t stub = DosStubCom().size();
  // An archive with an empty member measures everything but the data. With a stub of 3000 bytes
  // and an overhead of 35, a total of 65280 leaves 62245 bytes of data.
  const size_t overhead = LzhArchive({Stored("T.BIN", "")}).size();
  struct Case {
    size_t total;
    const char* name;
  } cases[] = {{65280, "T.COM"}, {65281, "T.EXE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    std::string lzh = LzhArchive({Stored("T.BIN", std::string(c.total - stub - overhead, 'x'))});
    WriteFile(Path("t.lzh"), lzh);  // base name upper-cased
    std::string out = MakeDir(std::string("o") + c.name), name, error;
    ASSERT_TRUE(MakeSelfExtractor(Path("t.lzh"), out, name, error)) << error;
    EXPECT_EQ(name, c.name);
    std::string whole = ReadFile(out + "/" + name);
    // Only the .COM has the size in the table; the .EXE adds its 32-byte header, so 65281 becomes
    // 65313.
    if (name == "T.COM") {
      EXPECT_EQ(whole.size(), c.total);
    }
    EXPECT_EQ(whole.substr(whole.size() - lzh.size()), lzh);
  }
}

TEST_F(SfxTest, RefusesWhatItCannotNameOrExtract) {
  // This archive is readable, so the cases that use it can fail only on the file name, which is
  // checked after the headers.
  const std::string lzh = LzhArchive({Stored("A.TXT", "text")});
  LzhMember level2 = Stored("A.TXT", "text");
  level2.level = 2;
  struct Case {
    std::string file, content;
    const char* why;
  } cases[] = {
      {"NOTLZH.LZH", "PK\x03\x04 not an lzh", "no LZH header"},
      {"LEVEL2.LZH", LzhArchive({level2}), "headers DOS rejects"},
      {"long archive name.lzh", lzh, "base not a DOS name"},
      {"TWO.DOTS.LZH", lzh, "base with a dot"},
      {"MISSING.LZH", "", "no such file"},
  };
  // In the first case 'P' is 80, which asks for an 82-byte header that the short text does not
  // have. TWO.DOTS.LZH loses only its last extension, and the base TWO.DOTS still has a dot.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Empty content stands for a file that is never created.
    if (!c.content.empty()) WriteFile(Path(c.file), c.content);
    // The preset name shows that a refusal leaves outName alone.
    std::string out = MakeDir("out"), name = "unchanged", error;
    EXPECT_FALSE(MakeSelfExtractor(Path(c.file), out, name, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(name, "unchanged");
    EXPECT_TRUE(Listing("out").empty());
  }
}

}  // namespace
}  // namespace kolbex
