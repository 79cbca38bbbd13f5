#include "formats/format_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dosapi/dos_rules.h"
#include "formats/lbr_writer.h"
#include "formats/lzh_writer.h"
#include "formats/zip_writer.h"
#include "formats/zoo_writer_posix.h"
#include "testing/fixtures.h"
#include "testing/formats_test_util_posix.h"
#include "testing/hostile_test_util.h"
#include "testing/temp_dir_posix.h"

namespace kolbex::bundle {
namespace {

using namespace formats_test;

// Check values of the three CRCs, whole and chained over two pieces the way
// a member's data is read.
TEST(FormatBytes, CrcCheckValuesWholeAndInPieces) {
  const struct {
    CrcKind kind;
    uint32_t check;  // of "123456789"
  } cases[] = {{CrcKind::Arc16, 0xBB3D}, {CrcKind::Xmodem16, 0x31C3}, {CrcKind::Crc32, 0xCBF43926}};
  const std::string data = "123456789";
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(UpdateCrc(c.kind, 0, data.data(), data.size()), c.check);
    const uint32_t first = UpdateCrc(c.kind, 0, data.data(), 4);
    EXPECT_EQ(UpdateCrc(c.kind, first, data.data() + 4, data.size() - 4), c.check);
  }
  std::string fields;
  PutLe16(fields, 0xA1B2);
  PutLe32(fields, 0xC3D4E5F6);
  EXPECT_EQ(fields, std::string("\xB2\xA1\xF6\xE5\xD4\xC3", 6));
  EXPECT_EQ(Le16(fields, 0), 0xA1B2u);
  EXPECT_EQ(Le32(fields, 2), 0xC3D4E5F6u);
}

TEST(FormatTable, EveryFormatHasOneRow) {
  EXPECT_EQ(RowOf(ArchiveFormat::None), nullptr);
  std::set<ArchiveFormat> seen;
  for (const FormatRow& row : FormatRows()) {
    EXPECT_TRUE(seen.insert(row.format).second) << row.name << " twice";
    EXPECT_EQ(RowOf(row.format), &row);
    EXPECT_STREQ(FormatName(row.format), row.name);
  }
  for (ArchiveFormat f :
       {ArchiveFormat::Arc, ArchiveFormat::Pak, ArchiveFormat::Zip, ArchiveFormat::Zoo,
        ArchiveFormat::Lzh, ArchiveFormat::Lbr, ArchiveFormat::Arj, ArchiveFormat::Rar}) {
    EXPECT_EQ(seen.count(f), 1u) << FormatName(f);
  }
}

class FormatRowTest : public testing::TempDirTest {
 protected:
  // The three DOS-made data files, by name.
  std::map<std::string, std::string> FixtureData() {
    std::map<std::string, std::string> data;
    for (const char* name : {"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"})
      data[name] = ReadFile(testing::FixtureDir() + "/" + name);
    return data;
  }

  // Sniffs and reads `archive` by its row and holds every member to `data`
  // (name -> contents): each one listed, of its size and CRC.
  void ExpectReads(const FormatRow& row, const std::string& archive,
                   const std::map<std::string, std::string>& data) {
    StringSource source(archive);
    uint64_t start = 99;
    EXPECT_EQ(SniffFormat(source, false, start), row.magic ? row.format : row.layout);
    EXPECT_EQ(start, 0u);
    ArchiveIndex index;
    std::string why;
    ASSERT_TRUE(ReadArchiveIndex(source, row.format, 0, index, why)) << why;
    EXPECT_EQ(index.format, row.format);
    EXPECT_EQ(index.trailing, 0u);
    std::set<std::string> listed;
    for (const IndexedMember& m : index.members) {
      SCOPED_TRACE(m.name);
      // Zoo keeps its names in lower case.
      auto it = data.find(UpperAscii(m.name));
      ASSERT_NE(it, data.end()) << "a member not packed";
      listed.insert(it->first);
      EXPECT_EQ(m.size, it->second.size());
      ASSERT_NE(m.crcKind, CrcKind::None);
      EXPECT_EQ(m.crc, UpdateCrc(m.crcKind, 0, it->second.data(), it->second.size()));
    }
    EXPECT_EQ(listed.size(), data.size());
  }
};

// Every row reads an archive of its format: a DOS-made one where the
// repository has it, else one made by the format's own packer; where we
// write the format, our writer's archive reads back the same way.
TEST_F(FormatRowTest, EveryRowReadsItsFormatAndOurWritersRoundTrip) {
  KOLBEX_NEED_FIXTURE("TESTDAT1.TXT");
  const std::map<std::string, std::string> fixtures = FixtureData();
  const std::map<std::string, std::string> small = {{"A.TXT", "hello world\n"},
                                                    {"B.TXT", SampleText(3000, 7)}};
  for (const auto& [name, bytes] : small) WriteFile(Path(name), bytes);
  std::string error;
  // Our writers' members: the small files, dated.
  auto sources = [&]<typename Source>(Source) {
    std::vector<Source> s;
    for (const auto& entry : small) {
      Source m;
      m.name = entry.first;
      m.hostPath = Path(entry.first);
      m.dosDate = 0x5AEB;
      m.dosTime = 0x5942;
      s.push_back(m);
    }
    return s;
  };
  auto fixture = [](const char* name) {
    return [name] { return ReadFile(testing::FixtureDir() + "/" + name); };
  };
  const struct {
    ArchiveFormat format;
    std::function<std::string()> make;
    bool dosMade;  // holds the three fixture files, else the small ones
  } samples[] = {
      {ArchiveFormat::Arc, fixture("ARC601.ARC"), true},
      {ArchiveFormat::Pak, fixture("PAK100.PAK"), true},
      {ArchiveFormat::Zip, fixture("HWIMPODE.ZIP"), true},
      {ArchiveFormat::Lzh, fixture("LH5.LZH"), true},
      {ArchiveFormat::Zip,
       [&] {
         EXPECT_TRUE(WriteZipArchive(Path("OUR.ZIP"), sources(ZipSource{}), "", error)) << error;
         return ReadFile(Path("OUR.ZIP"));
       },
       false},
      {ArchiveFormat::Lzh,
       [&] {
         EXPECT_TRUE(WriteLzhArchive(Path("OUR.LZH"), sources(LzhSource{}), error)) << error;
         return ReadFile(Path("OUR.LZH"));
       },
       false},
      {ArchiveFormat::Zoo,
       [&] {
         EXPECT_TRUE(WriteZooArchiveFiles(Path("OUR.ZOO"), sources(ZooSource{}), error)) << error;
         return ReadFile(Path("OUR.ZOO"));
       },
       false},
      {ArchiveFormat::Lbr,
       [&] {
         return BuildLbr({{"A.TXT", small.at("A.TXT")}, {"B.TXT", small.at("B.TXT")}});
       },
       false},
      {ArchiveFormat::Arj,
       [&] {
         ToolResult run = RunTool({"arj", "a", "-y", "T.ARJ", "A.TXT", "B.TXT"}, Path(""));
         EXPECT_EQ(run.status, 0) << run.output;
         return ReadFile(Path("T.ARJ"));
       },
       false},
      {ArchiveFormat::Rar,  // no free RAR packer: built by hand
       [&] {
         return hostile::Rar({{"A.TXT", small.at("A.TXT")}, {"B.TXT", small.at("B.TXT")}});
       },
       false},
  };
  for (const FormatRow& row : FormatRows()) {
    SCOPED_TRACE(row.name);
    int read = 0;
    for (const auto& sample : samples) {
      if (sample.format != row.format) continue;
      ExpectReads(row, sample.make(), sample.dosMade ? fixtures : small);
      ++read;
    }
    EXPECT_GT(read, 0) << "no sample of this row's format";
  }
}

}  // namespace
}  // namespace kolbex::bundle
