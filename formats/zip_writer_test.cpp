/*
 * Runs the ZIP writer and reads its output back by independent means. The ZipDeflate tests check
 * the joined stream alone, with libdeflate as the reader and FindDeflateEnd as the judge of where
 * it ends. The fixture tests write members to a temporary directory, pack them with
 * WriteZipArchive, then either extract them with unzip and 7z or compare the header bytes at fixed
 * offsets. Sample() is both the input and the expected result, so its order is also the order the
 * central directory must have.
 */
#include "formats/zip_writer.h"

#include <libdeflate.h>

#include <map>

#include "dosapi/dos_rules.h"
#include "testing/formats_test_util_posix.h"
#include "testing/temp_dir_posix.h"

namespace kolbex {
namespace {

using namespace formats_test;  // the shared helpers of the format tests

// size is the room given for output: a stream that holds more fails and yields the marker text,
// while one that ends early yields a shorter string. Either way the comparison with the input
// fails.
std::string Inflate(const std::string& packed, size_t size) {
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  std::string out(size, '\0');
  size_t got = 0;
  if (libdeflate_deflate_decompress(d.get(), packed.data(), packed.size(), out.data(), size,
                                    &got) != LIBDEFLATE_SUCCESS) {
    return "(not a deflate stream)";
  }
  out.resize(got);
  return out;
}

// Text and program-like noise in turns, so pieces end in every kind of block.
std::string Mixed(size_t size, unsigned seed) {
  std::string out;
  for (unsigned part = 0; out.size() < size; ++part) {
    // Each round of three parts asks for text, text, noise; seed + part gives each part its own
    // seed.
    out += part % 3 == 2 ? Noise(30000, seed + part) : SampleText(70000, seed + part);
  }
  // The last part usually overshoots, so the excess is cut; size 0 runs no part and gives an empty
  // string.
  out.resize(size);
  return out;
}

// Pieces are joined into one stream: the last block of each loses its final
// mark and an empty stored block ends it on a byte. Sizes about the joins.
TEST(ZipDeflate, PiecesJoinIntoOneStreamThatInflatesToTheInput) {
  // An empty input must still give a complete stream. The last size is 1,048,593 bytes, which
  // makes two full pieces and a third of 17 bytes.
  const size_t sizes[] = {0, 1, kZipPiece - 1, kZipPiece, kZipPiece + 1, 2 * kZipPiece + 17};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string data = Mixed(size, static_cast<unsigned>(size));
    const std::string packed = ZipDeflate(data);
    // If a piece before the last kept its final mark, the inflater would stop there and return
    // only the data up to that join.
    EXPECT_EQ(Inflate(packed, size), data);
    uint64_t lastBlock = 0, end = 0;
    ASSERT_TRUE(FindDeflateEnd(reinterpret_cast<const unsigned char*>(packed.data()), packed.size(),
                               lastBlock, end));
    // end counts bits, so it is rounded up to bytes: a stream of 17 bits needs (17 + 7) / 8 = 3.
    EXPECT_EQ((end + 7) / 8, packed.size()) << "the stream ends in its last byte";
  }
  // A run of one byte (one long block of matches) and noise (stored blocks).
  for (const std::string& data : {std::string(3 * kZipPiece, 'x'), Noise(kZipPiece + 5, 9)}) {
    // The run fills exactly three pieces; the noise leaves 5 bytes for its second piece.
    EXPECT_EQ(Inflate(ZipDeflate(data), data.size()), data);
  }
}

TEST(ZipDeflate, FindDeflateEndRefusesWhatIsNoCompleteStream) {
  const std::string packed = ZipDeflate(SampleText(50000, 3));
  uint64_t lastBlock = 0, end = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(packed.data());
  EXPECT_FALSE(FindDeflateEnd(bytes, packed.size() / 2, lastBlock, end));  // cut short
  // 0x07 is binary 111: the low bit marks a final block and the next two give type 3, which
  // Deflate reserves.
  const unsigned char reserved[] = {0x07};                                 // block type 3
  EXPECT_FALSE(FindDeflateEnd(reserved, 1, lastBlock, end));
  // 0x01 opens a final stored block. LEN is 5, so NLEN would have to be 0xFFFA, not 5.
  const unsigned char badStored[] = {0x01, 0x05, 0x00, 0x05, 0x00};  // NLEN not ~LEN
  EXPECT_FALSE(FindDeflateEnd(badStored, sizeof badStored, lastBlock, end));
}

class ZipWriterTest : public kolbex::testing::TempDirTest {
 protected:
  struct Member {
    std::string name, data, comment;
  };
  // Paths three levels deep, an empty directory, a member stored (noise),
  // one of 0 bytes, one of 70,000 and one of several pieces; comments.
  std::vector<Member> Sample() const {
    // BIG.DAT is 1,310,720 bytes, two pieces and a half, so its stream has two joins.
    return {{"READ.ME", "Read me first.\r\n", "the notice"},
            {"GAME/", "", ""},
            {"GAME/DATA/LEVEL1.DAT", Noise(5000, 1), ""},
            {"GAME/DATA/MAPS/MAP1.TXT", SampleText(70000, 2), "map of level 1"},
            {"GAME/EMPTY.TXT", "", ""},
            {"GAME/SAVES/", "", ""},
            {"BIG.DAT", Mixed(kZipPiece * 5 / 2, 3), ""}};
  }
  // Writes each member's data to a host file named by its index, as member names hold '/' and
  // would need directories of their own. Directory entries get no file and keep hostPath empty.
  std::vector<ZipSource> Sources(const std::vector<Member>& members) {
    std::vector<ZipSource> sources;
    for (size_t i = 0; i < members.size(); ++i) {
      ZipSource s;
      s.name = members[i].name;
      if (!s.name.ends_with('/')) {
        s.hostPath = Path("data/" + std::to_string(i));
        Write("data/" + std::to_string(i), members[i].data);
      }
      // A fixed stamp instead of the clock: the header test expects these values, and two packs
      // must give equal bytes.
      s.dosDate = PackDosDate(1994, 3, 1);
      s.dosTime = PackDosTime(9, 30, 10);
      s.comment = members[i].comment;
      sources.push_back(s);
    }
    return sources;
  }
  std::string Pack(const std::string& name, const std::string& comment) {
    std::string error;
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(WriteZipArchive(Path(name), Sources(Sample()), comment, error)) << error;
    return Read(name);
  }
};

TEST_F(ZipWriterTest, UnzipAnd7zReadEveryMemberByteForByte) {
  if (!HaveTool("unzip") || !HaveTool("7z")) GTEST_SKIP() << "unzip or 7z is not installed";
  Pack("T.ZIP", "Welcome to the board\r\n");
  EXPECT_EQ(RunTool({"unzip", "-tq", "T.ZIP"}, root_).status, 0);
  for (const std::vector<std::string>& reader :
       {std::vector<std::string>{"unzip", "-q", "-o", "../T.ZIP"},
        std::vector<std::string>{"7z", "x", "-y", "-bd", "../T.ZIP"}}) {
    SCOPED_TRACE(reader[0]);
    // Start empty, or files left by the first reader could let the second one pass.
    std::filesystem::remove_all(Path("out"));
    const std::string out = MakeDir("out");
    ToolResult r = RunTool(reader, out);
    ASSERT_EQ(r.status, 0) << r.output;
    for (const Member& m : Sample()) {
      if (m.name.ends_with('/')) {
        // GAME/SAVES/ has no file below it, so only its own entry can make it appear.
        EXPECT_TRUE(std::filesystem::is_directory(out + "/" + m.name)) << m.name;
      } else {
        EXPECT_EQ(ReadFile(out + "/" + m.name), m.data) << m.name;
      }
    }
  }
  // The archive comment as unzip shows it, the member comments as 7z lists them.
  ToolResult comment = RunTool({"unzip", "-z", "T.ZIP"}, root_);
  EXPECT_NE(comment.output.find("\nWelcome to the board"), std::string::npos) << comment.output;
  ToolResult list = RunTool({"7z", "l", "-slt", "T.ZIP"}, root_);
  EXPECT_NE(list.output.find("Comment = the notice"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("Comment = map of level 1"), std::string::npos) << list.output;
}

// Only what PKUNZIP 2.04g reads: every header field pinned.
TEST_F(ZipWriterTest, HeadersAreWhatPkunzip204Reads) {
  const std::string zip = Pack("T.ZIP", "note");
  const std::vector<Member> sample = Sample();
  // The end record has 22 fixed bytes and is followed by the 4 bytes of "note".
  const size_t end = zip.size() - 22 - 4;
  ASSERT_EQ(Get32(zip, end), 0x06054B50u);
  EXPECT_EQ(Get16(zip, end + 8), sample.size());
  EXPECT_EQ(Get16(zip, end + 20), 4u);
  // The end record holds the central directory's offset at byte 16; the loop walks on from there.
  size_t at = Get32(zip, end + 16);
  std::map<std::string, uint32_t> methods;
  for (const Member& m : sample) {
    SCOPED_TRACE(m.name);
    ASSERT_EQ(Get32(zip, at), 0x02014B50u);
    EXPECT_EQ(Get16(zip, at + 4), 20u) << "made by MS-DOS, 2.0";
    EXPECT_EQ(Get16(zip, at + 6), 20u) << "version needed 2.0";
    // Masking bit 1 leaves every other flag to be 0, among them bit 3, which would announce a data
    // descriptor.
    EXPECT_EQ(Get16(zip, at + 8) & ~2u, 0u) << "no flag but the compression option";
    EXPECT_EQ(Get16(zip, at + 12), PackDosTime(9, 30, 10));
    EXPECT_EQ(Get16(zip, at + 14), PackDosDate(1994, 3, 1));
    EXPECT_EQ(Get32(zip, at + 24), m.data.size());
    const size_t nameLen = Get16(zip, at + 28), commentLen = Get16(zip, at + 32);
    EXPECT_EQ(Get16(zip, at + 30), 0u) << "no extra field";
    // The default attribute 0x20 stays, and a directory adds 0x10, giving 0x30.
    EXPECT_EQ(Get32(zip, at + 38), m.name.ends_with('/') ? 0x30u : 0x20u);
    EXPECT_EQ(zip.substr(at + 46, nameLen), m.name);
    EXPECT_EQ(zip.substr(at + 46 + nameLen, commentLen), m.comment);
    const size_t local = Get32(zip, at + 42);
    EXPECT_EQ(Get32(zip, local), 0x04034B50u);
    EXPECT_EQ(Get16(zip, local + 4), 20u);
    EXPECT_EQ(Get16(zip, local + 28), 0u) << "no extra field";
    // Central headers carry the extra "made by" field, so these fields sit two bytes later there.
    // For the CRC and the sizes, 16 bits are read, so only their low halves are compared.
    for (size_t k : {6u, 8u, 10u, 12u, 14u, 18u, 22u, 26u}) {
      EXPECT_EQ(Get16(zip, local + k), Get16(zip, at + k + 2)) << "local header field " << k;
    }
    methods[m.name] = Get16(zip, at + 10);
    // The next entry follows the 46 fixed bytes, the name and the comment: for READ.ME that is 46
    // + 7 + 10 = 63 bytes on. The extra field was checked to be empty, so it adds nothing.
    at += 46 + nameLen + commentLen;
  }
  EXPECT_EQ(methods["GAME/DATA/LEVEL1.DAT"], 0u) << "noise does not shrink: stored";
  // Nothing is smaller than 0 bytes, so an empty member is stored.
  EXPECT_EQ(methods["GAME/EMPTY.TXT"], 0u);
  EXPECT_EQ(methods["GAME/DATA/MAPS/MAP1.TXT"], 8u);
  EXPECT_EQ(methods["BIG.DAT"], 8u);
}

TEST_F(ZipWriterTest, TheSameInputGivesTheSameBytes) {
  EXPECT_EQ(Pack("A.ZIP", "c"), Pack("B.ZIP", "c"));
}

TEST_F(ZipWriterTest, WhatTheFormatCannotHoldIsRefused) {
  std::string error;
  std::vector<ZipSource> one = Sources({{"A.TXT", "a", ""}});
  // A reader looking for the end record from the back would stop in it.
  EXPECT_FALSE(WriteZipArchive(Path("X.ZIP"), one, std::string("x PK\x05\x06 y", 8), error));
  EXPECT_NE(error.find("end signature"), std::string::npos) << error;
  // The comment's length field has 16 bits, so 65,535 is the most it can hold.
  EXPECT_FALSE(WriteZipArchive(Path("X.ZIP"), one, std::string(70000, 'c'), error));
  ZipSource missing = one[0];
  missing.hostPath = Path("nothing/here");
  EXPECT_FALSE(WriteZipArchive(Path("X.ZIP"), {missing}, "", error));
  // The error gives the member's name in the archive, not its host path.
  EXPECT_NE(error.find("cannot read A.TXT"), std::string::npos) << error;
}

}  // namespace
}  // namespace kolbex
