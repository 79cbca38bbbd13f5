/*
 * Checks the Zoo writer in three layers, from pure functions to files to outside tools. Compressed
 * streams are compared with fixed bytes and read back by a small decoder written here, so an
 * encoder error cannot hide behind a matching error in the library. Archive bytes are then walked
 * entry by entry through their own offsets. The tests that write to disk take BuildZooArchive as
 * the reference, so they lean on the layout tests holding. The last test hands an archive to lsar
 * and unar and skips itself when either is absent.
 */
#include "formats/zoo_writer_posix.h"

#include <sys/stat.h>

#include <sstream>

#include "testing/formats_test_util_posix.h"
#include "testing/temp_dir_posix.h"

namespace kolbex {
namespace {

using namespace formats_test;  // the shared helpers of the format tests

std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char b : bytes) {
    // Two digits, a space and the terminator fill the four bytes of buf exactly.
    std::snprintf(buf, sizeof buf, "%02x ", b);
    out += buf;
  }
  // Drops the trailing space; pop_back on an empty string would be undefined.
  if (!out.empty()) out.pop_back();
  return out;
}

// Little-endian: the loop starts at the highest byte, so dc a7 c4 fd gives 0xFDC4A7DC. The cast to
// unsigned char stops bytes of 0x80 and up from sign-extending over the rest. The caller must know
// that at + 3 is inside s.
uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

uint16_t Get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               static_cast<unsigned char>(s[at + 1]) << 8);
}

// An independent reading of the method-1 stream, from the decoder's side,
// that also counts the table resets.
struct Decoded {
  // Stays false on every early return, and data then holds just what was decoded up to that point.
  bool ok = false;
  std::string data;
  int clears = 0;
};

// Codes are packed lowest bit first: 0 to 255 are literals, 256 clears the table, 257 ends the
// stream, and new strings are numbered from 258.
Decoded DecodeLzw(const std::string& in) {
  Decoded d;
  std::vector<int> prefix(8192, -1);
  std::vector<unsigned char> last(8192, 0);
  auto str = [&](int code) {
    std::string s;
    // Walks from a string's last byte back to its first, hence the insert at the front. Literals
    // keep prefix -1, which ends the walk.
    for (; code >= 0; code = prefix[code]) s.insert(s.begin(), static_cast<char>(last[code]));
    return s;
  };
  for (int i = 0; i < 256; ++i) last[i] = static_cast<unsigned char>(i);
  size_t bitPos = 0;
  unsigned width = 9, count = 258;
  int prev = -1;
  for (;;) {
    if (bitPos + width > in.size() * 8) return d;  // ran out before END
    unsigned code = 0;
    for (unsigned b = 0; b < width; ++b, ++bitPos)
      code |= ((static_cast<unsigned char>(in[bitPos / 8]) >> (bitPos % 8)) & 1u) << b;
    if (code == 256) {
      ++d.clears;
      width = 9;
      // The old entries are left in place. Lowering count is enough, because a code above it is
      // refused until its slot has been written again.
      count = 258;
      prev = -1;
      continue;
    }
    if (code == 257) break;
    if (prev < 0) {
      // With no previous string there is nothing to extend, so the first code after a clear must
      // be a literal and adds no entry.
      if (code > 255) return d;
      d.data += static_cast<char>(code);
      prev = static_cast<int>(code);
      continue;
    }
    std::string entry;
    if (code < count) {
      entry = str(static_cast<int>(code));
    } else if (code == count) {
      entry = str(prev);
      entry += entry[0];
    } else {
      return d;
    }
    // At 8192 entries the table is full and stays frozen until a clear. Width grows as soon as
    // count reaches a power of two, so the code after entry 511 is read with 10 bits; 13 is the
    // limit.
    if (count < 8192) {
      prefix[count] = prev;
      last[count] = static_cast<unsigned char>(entry[0]);
      ++count;
      if ((count == 512 || count == 1024 || count == 2048 || count == 4096) && width < 13) ++width;
    }
    d.data += entry;
    prev = static_cast<int>(code);
  }
  // Stream length is exactly the bits used, rounded up to a byte.
  d.ok = (bitPos + 7) / 8 == in.size();
  return d;
}

TEST(ZooCrc, CheckValues) {
  EXPECT_EQ(Crc16Arc("123456789"), 0xBB3D);
  EXPECT_EQ(Crc16Arc(""), 0x0000);
}

// The format sheet's vectors, matched against Zoo's own compressor.
TEST(ZooLzw, KnownVectorsByteForByte) {
  // ABABABA becomes 256, A, B, 258 (AB), 260 (ABA), 257. Code 260 arrives while count is still
  // 260, the case of a string used before it is stored. Six codes of 9 bits make 54 bits, so 7
  // bytes.
  struct Case {
    const char* input;
    const char* stream;
    uint16_t crc;
  } cases[] = {
      {"", "00 03 02", 0x0000},
      {"A", "00 83 04 04", 0x30C0},
      {"ABABABA", "00 83 08 11 48 30 20", 0xD5D6},
      {"TOBEORNOTTOBEORTOBEORNOT", "00 a9 3c 11 52 e4 89 14 27 4f a8 08 24 68 70 61 c1 83 09 03 02",
       0xD924},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Hex(ZooLzwCompress(c.input)), c.stream);
    EXPECT_EQ(Crc16Arc(c.input), c.crc);
  }
}

// Inputs that cross the code-width steps and the table reset: the stream
// decodes back and uses exactly its bytes; long text resets several times.
TEST(ZooLzw, WidthStepsAndResetsDecodeBack) {
  struct Case {
    std::string name;
    std::string input;
    // A lower bound that includes the opening clear. The run of 60000 equal bytes takes only about
    // 346 codes, as each string is one byte longer than the last, so its table never fills.
    int minClears;
  } cases[] = {
      {"run of one byte", std::string(60000, 'x'), 1},
      {"text 50 KB", SampleText(50000, 1), 2},
      {"text 400 KB", SampleText(400000, 2), 6},
      {"noise 30 KB", Noise(30000, 3), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = DecodeLzw(ZooLzwCompress(c.input));
    EXPECT_TRUE(d.ok);
    EXPECT_TRUE(d.data == c.input);
    EXPECT_GE(d.clears, c.minClears);  // the first CLEAR always, then resets
  }
  // Every short length near the code-width boundaries.
  std::string noise = Noise(9000, 4);
  // If every byte gets its own code, n bytes bring the decoder's count to 257 + n: 255 reaches
  // 512, 767 reaches 1024, 1791 reaches 2048, 3839 reaches 4096 and 7935 fills the table at 8192.
  for (size_t n : {250u, 254u, 255u, 256u, 257u, 258u, 766u, 767u, 768u, 1790u, 1791u, 1792u, 3838u,
                   3839u, 3840u, 7934u, 7935u, 7936u, 7937u}) {
    SCOPED_TRACE(n);
    std::string in = noise.substr(0, n);
    Decoded d = DecodeLzw(ZooLzwCompress(in));
    EXPECT_TRUE(d.ok);
    EXPECT_TRUE(d.data == in);
  }
}

TEST(ZooArchive, EmptyArchiveIsHeaderAndNullEntry) {
  std::string a = BuildZooArchive({});
  // The header gives the first entry's offset, 2a (42), followed by its negation, d6 ff ff ff
  // (-42).
  ASSERT_EQ(a.size(), 42u + 56u);
  EXPECT_EQ(Hex(a.substr(0, 42)),
            "5a 4f 4f 20 32 2e 31 30 20 41 72 63 68 69 76 65 2e 1a 00 00 "  // text, ^Z
            "dc a7 c4 fd 2a 00 00 00 d6 ff ff ff 02 00 01 00 00 00 00 00 00 03");
  std::string null = "\xDC\xA7\xC4\xFD\x02" + std::string(49, '\0') + "\xFC\x83";
  EXPECT_EQ(Hex(a.substr(42)), Hex(null));
}

TEST(ZooArchive, EntryLayoutAndChain) {
  std::vector<ZooMember> members = {
      {"README.TXT", SampleText(5000, 7), 0x5865, 0x5296},  // compresses: method 1
      {"NOISE.BIN", Noise(3000, 8), 0x1A21, 0x6000},        // grows: stored
      {"EMPTY.DAT", "", 0x1A21, 0x6000},                    // empty: stored, size 0
  };
  std::string a = BuildZooArchive(members);
  size_t at = Get32(a, 24);
  ASSERT_EQ(at, 42u);
  const uint8_t methods[] = {1, 0, 0};
  for (size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(members[i].name);
    const ZooMember& m = members[i];
    // Stops the test before the fixed-offset reads below could run past the end.
    ASSERT_LE(at + 66 + 5, a.size());
    std::string e = a.substr(at, 66);
    EXPECT_EQ(Get32(e, 0), 0xFDC4A7DCu);
    EXPECT_EQ(e[4], 2);
    EXPECT_EQ(e[5], methods[i]);
    uint32_t offset = Get32(e, 10), sizeNow = Get32(e, 24);
    EXPECT_EQ(offset, at + 66 + 5);
    // The explicit length keeps the final zero byte, which a plain literal would lose.
    EXPECT_EQ(a.substr(at + 66, 5), std::string("@)#(\0", 5));
    EXPECT_EQ(Get32(e, 6), offset + sizeNow);  // next entry follows the data
    EXPECT_EQ(Get16(e, 14), m.dosDate);        // date before time
    EXPECT_EQ(Get16(e, 16), m.dosTime);
    EXPECT_EQ(Get16(e, 18), Crc16Arc(m.data));
    EXPECT_EQ(Get32(e, 20), m.data.size());
    std::string stored = a.substr(offset, sizeNow);
    if (methods[i] == 0) {
      EXPECT_TRUE(stored == m.data);
    } else {
      EXPECT_LT(sizeNow, m.data.size());
      EXPECT_TRUE(DecodeLzw(stored).data == m.data);
    }
    EXPECT_EQ(Hex(e.substr(28, 4)), "01 00 00 00");  // version 1.0, not deleted, struc 0
    std::string lower = m.name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The field is 13 bytes, so a 12-character name still ends in a zero; readme.txt gets three.
    EXPECT_EQ(e.substr(38, 13), lower + std::string(13 - lower.size(), '\0'));
    EXPECT_EQ(Get16(e, 51), 10);
    EXPECT_EQ(static_cast<unsigned char>(e[53]), 127);
    // The entry's checksum lies inside the bytes it covers, so it is computed with its own two
    // bytes set to zero.
    std::string zeroed = e;
    zeroed[54] = zeroed[55] = 0;
    EXPECT_EQ(Get16(e, 54), Crc16Arc(zeroed));
    EXPECT_EQ(e.substr(56), std::string(10, '\0'));  // version flag 0 among them
    at = Get32(e, 6);
  }
  EXPECT_EQ(a.size(), at + 56);  // the null entry ends the file
  // A next offset of zero marks the end of the chain.
  EXPECT_EQ(Get32(a, at + 6), 0u);
}

class ZooWriteTest : public kolbex::testing::TempDirTest {};

TEST_F(ZooWriteTest, StreamedFromFilesItIsTheSameArchive) {
  // Compressible, incompressible (stored), empty, and long enough for the
  // streamed encoder to hand on its bytes in pieces and reset its table.
  std::vector<ZooMember> members = {{"BIG.TXT", SampleText(700000, 3), 0x2100, 0x1234},
                                    {"NOISE.BIN", Noise(90000, 4), 0x2101, 0x4321},
                                    {"EMPTY", "", 0x2102, 0}};
  std::vector<ZooSource> sources;
  for (const ZooMember& m : members) {
    formats_test::WriteFile(Path(m.name), m.data);
    sources.push_back({m.name, Path(m.name), m.dosDate, m.dosTime, ""});
  }
  std::string error;
  ASSERT_TRUE(WriteZooArchiveFiles(Path("OUT.ZOO"), sources, error)) << error;
  EXPECT_EQ(ReadFile(Path("OUT.ZOO")), BuildZooArchive(members));
  // This file is never created, so the failure comes after three readable members. What is left
  // under OUT2.ZOO is not checked, since the function writes there directly.
  sources.push_back({"GONE.TXT", Path("GONE.TXT"), 0, 0, ""});
  EXPECT_FALSE(WriteZooArchiveFiles(Path("OUT2.ZOO"), sources, error));
  EXPECT_NE(error.find("GONE.TXT"), std::string::npos) << error;
}

TEST_F(ZooWriteTest, RefusesBadNamesAndWritesNothing) {
  struct Case {
    std::vector<std::string> names;
    const char* why;
  } cases[] = {
      {{"LONGFILENAME.TXT"}, "not 8.3"},
      {{"A.TXT", "../B.TXT"}, "path in name"},
      {{""}, "empty"},
      {{"GAME.DAT", "game.dat"}, "same name once folded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<ZooMember> members;
    for (const auto& n : c.names) members.push_back({n, "data", 0, 0});
    std::string error;
    EXPECT_FALSE(WriteZooArchive(Path("OUT.ZOO"), members, error));
    EXPECT_FALSE(error.empty());
    // All cases share one directory, so a leftover from one would also fail those after it.
    EXPECT_TRUE(Listing().empty());
  }
}

TEST_F(ZooWriteTest, ReplacesExistingArchiveAndLeavesNoTemporary) {
  formats_test::WriteFile(Path("OUT.ZOO"), "old contents");
  std::string error;
  ASSERT_TRUE(WriteZooArchive(Path("OUT.ZOO"), {{"A.TXT", "hello", 0x1A21, 0}}, error)) << error;
  EXPECT_EQ(ReadFile(Path("OUT.ZOO")), BuildZooArchive({{"A.TXT", "hello", 0x1A21, 0}}));
  EXPECT_EQ(Listing(), std::vector<std::string>{"OUT.ZOO"});
}

TEST_F(ZooWriteTest, FailsInMissingDirectory) {
  std::string error;
  EXPECT_FALSE(WriteZooArchive(Path("NODIR/OUT.ZOO"), {{"A.TXT", "x", 0, 0}}, error));
  EXPECT_FALSE(error.empty());
  // Also shows that the missing directory was not created.
  EXPECT_TRUE(Listing().empty());
}

TEST_F(ZooWriteTest, UnarExtractsEveryMemberByteForByte) {
  if (!HaveTool("unar") || !HaveTool("lsar")) GTEST_SKIP() << "unar/lsar not installed";
  // 2024-03-05 10:20:30 and 1993-01-01 12:00:00.
  const uint16_t date = (44 << 9) | (3 << 5) | 5, time = (10 << 11) | (20 << 5) | 15;
  // A DOS date holds the year since 1980, month and day, and a time holds seconds halved: 2024 is
  // stored as 44 and 30 seconds as 15. 0x1A21 is 13, 1, 1 and 0x6000 is hour 12.
  std::vector<ZooMember> members = {
      {"TEXT50.TXT", SampleText(50000, 11), date, time},
      {"BIG.TXT", SampleText(400000, 12), date, time},
      {"NOISE.BIN", Noise(20000, 13), 0x1A21, 0x6000},
      {"EMPTY.TXT", "", 0x1A21, 0x6000},
      {"ReadMe.Doc", "A short note.\r\n", 0x1A21, 0x6000},
  };
  std::string error;
  ASSERT_TRUE(WriteZooArchive(Path("TEST.ZOO"), members, error)) << error;

  ToolResult list = RunTool({"lsar", "TEST.ZOO"}, root_);
  ASSERT_EQ(list.status, 0) << list.output;
  EXPECT_EQ(
      ListedNames(list.output),
      (std::vector<std::string>{"text50.txt", "big.txt", "noise.bin", "empty.txt", "readme.doc"}));
  ToolResult test = RunTool({"lsar", "-t", "TEST.ZOO"}, root_);
  EXPECT_EQ(test.status, 0) << test.output;
  EXPECT_NE(test.output.find("5 passed, 0 failed"), std::string::npos) << test.output;

  // One member per call: this unar crashes at random on whole Zoo archives.
  for (size_t i = 0; i < members.size(); ++i) {
    // The position in the listing doubles as the index passed to unar, so both must follow the
    // order of members.
    std::string lower = ListedNames(list.output).at(i);
    SCOPED_TRACE(lower);
    std::string out = MakeDir("out" + std::to_string(i));
    ToolResult x =
        RunTool({"unar", "-q", "-D", "-f", "-o", out, "-i", "../TEST.ZOO", std::to_string(i)}, out);
    ASSERT_EQ(x.status, 0) << x.output;
    std::string got = ReadFile(out + "/" + lower);
    EXPECT_EQ(got.size(), members[i].data.size());
    EXPECT_TRUE(got == members[i].data);
    struct stat st {};
    ASSERT_EQ(stat((out + "/" + lower).c_str(), &st), 0);
    // The first two members carry the 2024 stamp, the others the 1993 one.
    EXPECT_EQ(st.st_mtime, i < 2 ? 1709634030 : 725889600);  // DOS stamp read as UTC
  }
}

}  // namespace
}  // namespace kolbex
