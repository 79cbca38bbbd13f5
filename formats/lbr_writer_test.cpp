/*
 * Checks the library image BuildLbr returns, first by decoding its bytes and then through outside
 * tools. The layout tests walk the 32-byte directory entries and follow the sector index from one
 * member to the next. Their expected CRCs come from Crc16Xmodem, which is pinned to known values
 * first. The read-back test writes libraries to a temporary directory, then has lsar list and test
 * them and unar extract them for a byte comparison.
 */
#include "formats/lbr_writer.h"

#include <sstream>
#include <stdexcept>

#include "testing/formats_test_util_posix.h"
#include "testing/temp_dir_posix.h"

namespace kolbex {
namespace {

using namespace formats_test;  // the shared helpers of the format tests

// Low byte first: 02 01 reads as 0x0102. The casts stop bytes of 0x80 and up from being
// sign-extended into the result.
unsigned Get16(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}

TEST(LbrCrc, CheckValue) {
  EXPECT_EQ(Crc16Xmodem("123456789"), 0x31C3);
  EXPECT_EQ(Crc16Xmodem(""), 0);
}

// Directory sectors for 2, 3 and 5 members: entry 0 counts too, four
// entries a sector.
TEST(LbrLayout, DirectoryEntriesIndexesPadsAndCrcs) {
  // With entry 0, 3 and 7 members fill their sectors exactly, while 4 and 8 spill one entry into a
  // new sector.
  for (size_t count : {2u, 3u, 4u, 5u, 7u, 8u}) {
    SCOPED_TRACE(count);
    std::vector<LbrMember> members;
    for (size_t i = 0; i < count; ++i)
      members.push_back({"file" + std::to_string(i) + ".txt", Noise(60 + 130 * i, 5 + i)});
    std::string lib = BuildLbr(members);
    const size_t dirSectors = (count + 1 + 3) / 4;
    ASSERT_GE(lib.size(), dirSectors * 128);
    EXPECT_EQ(lib.size() % 128, 0u);
    std::string dir = lib.substr(0, dirSectors * 128);
    EXPECT_EQ(dir.substr(0, 14),
              std::string(1, '\0') + std::string(11, ' ') + std::string(2, '\0'));
    EXPECT_EQ(Get16(dir, 14), dirSectors);
    EXPECT_EQ(dir.substr(18, 14), std::string(14, '\0'));
    // The directory CRC covers its own field, so it is computed with those two bytes as zero.
    std::string zeroed = dir;
    zeroed[16] = zeroed[17] = 0;
    EXPECT_EQ(Get16(dir, 16), Crc16Xmodem(zeroed));

    // Members lie back to back after the directory; the size check after the loop rules out
    // anything trailing.
    size_t next = dirSectors;
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(members[i].name);
      std::string e = dir.substr((i + 1) * 32, 32);
      const std::string& data = members[i].data;
      // Rounded up: 190 bytes take 2 sectors and leave a pad of 66.
      size_t length = (data.size() + 127) / 128;
      EXPECT_EQ(e[0], 0);
      EXPECT_EQ(e.substr(1, 11), "FILE" + std::to_string(i) + "   TXT");
      EXPECT_EQ(Get16(e, 12), next);
      EXPECT_EQ(Get16(e, 14), length);
      EXPECT_EQ(Get16(e, 16), Crc16Xmodem(data));  // real bytes only
      EXPECT_EQ(static_cast<unsigned char>(e[26]), length * 128 - data.size());
      EXPECT_TRUE(lib.substr(next * 128, data.size()) == data);
      EXPECT_EQ(lib.substr(next * 128 + data.size(), length * 128 - data.size()),
                std::string(length * 128 - data.size(), '\x1A'));
      next += length;
    }
    EXPECT_EQ(lib.size(), next * 128);
    for (size_t e = count + 1; e < dirSectors * 4; ++e) {
      EXPECT_EQ(dir.substr(e * 32, 32), "\xFF" + std::string(31, '\0')) << "unused entry " << e;
    }
  }
}

TEST(LbrLayout, NamesUpperCasedBlankPaddedAndCut) {
  // The last name starts with 'A' plus bit 7 (0xC1); its literal is split because B would be read
  // as another hex digit.
  struct Case {
    const char* name;
    const char* field;
  } cases[] = {
      {"readme.txt", "README  TXT"},
      {"A.B", "A       B  "},
      {"NOEXT", "NOEXT      "},
      {"VERYLONGNAME.TEXT", "VERYLONGTEX"},
      {"\xC1"
       "B.C",
       "AB      C  "},  // bit 7 is an attribute on CP/M
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string lib = BuildLbr({{c.name, "x"}});
    // Entry 1 starts at byte 32, and its name follows the status byte.
    EXPECT_EQ(lib.substr(33, 11), c.field);
  }
}

TEST(LbrLayout, RefusesMoreSectorsThanTheFieldsHold) {
  // The directory takes one sector too: 65,534 + 1 just fits, 65,535 + 1 does not.
  EXPECT_NO_THROW(BuildLbr({{"A.BIN", std::string(65534 * 128, 'a')}}));
  EXPECT_THROW(BuildLbr({{"A.BIN", std::string(65535 * 128, 'a')}}), std::length_error);
}

class LbrReadBackTest : public kolbex::testing::TempDirTest {};

TEST_F(LbrReadBackTest, UnarReadsTwoThreeAndFiveMembers) {
  if (!HaveTool("unar") || !HaveTool("lsar")) GTEST_SKIP() << "unar/lsar not installed";
  const std::vector<LbrMember> all = {
      {"ONE.TXT", "x"},
      {"SECTOR.BIN", Noise(128, 21)},
      {"NOTES.DOC", SampleText(1000, 22)},  // 7 sectors and 104 bytes
      {"EDGE.DAT", Noise(129, 23)},
      {"LAST.TXT", SampleText(127, 24)},
  };
  // Two members leave an unused entry, three leave none, and five need a second directory sector.
  for (size_t count : {2u, 3u, 5u}) {
    SCOPED_TRACE(count);
    std::vector<LbrMember> members(all.begin(), all.begin() + count);
    std::string lib = "T" + std::to_string(count) + ".LBR";
    formats_test::WriteFile(Path(lib), BuildLbr(members));

    ToolResult list = RunTool({"lsar", lib}, root_);
    ASSERT_EQ(list.status, 0) << list.output;
    std::vector<std::string> expected;
    for (const auto& m : members) expected.push_back(m.name);
    EXPECT_EQ(ListedNames(list.output), expected);
    ToolResult longList = RunTool({"lsar", "-l", lib}, root_);
    EXPECT_EQ(longList.status, 0) << longList.output;
    ToolResult test = RunTool({"lsar", "-t", lib}, root_);
    EXPECT_EQ(test.status, 0) << test.output;
    // The count shows that every member was tested, which the exit status alone would not.
    EXPECT_NE(test.output.find(std::to_string(count) + " passed, 0 failed"), std::string::npos)
        << test.output;

    std::string out = MakeDir("out" + std::to_string(count));
    ToolResult x = RunTool({"unar", "-q", "-D", "-f", "-o", out, Path(lib)}, root_);
    ASSERT_EQ(x.status, 0) << x.output;
    for (const auto& m : members) {
      std::string got = ReadFile(out + "/" + m.name);
      EXPECT_EQ(got.size(), m.data.size()) << m.name;
      EXPECT_TRUE(got == m.data) << m.name;
    }
    // Catches extra files, such as one made from an unused entry.
    EXPECT_EQ(Listing("out" + std::to_string(count)).size(), count);
  }
}

}  // namespace
}  // namespace kolbex
