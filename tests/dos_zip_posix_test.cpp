// Our ZIPs opened by the real PKUNZIP 2.04c under DOS (dosbox): the tree,
// the comment, stored and deflated members, byte for byte.

#include <filesystem>
#include <map>
#include <string>

#include "testing/fixtures.h"
#include "testing/formats_test_util_posix.h"
#include "testing/host_files.h"
#include "testing/temp_dir_posix.h"
#include "tests/dosbox_posix.h"
#include "tests/e2e_util_posix.h"

namespace kolbex::dos {
namespace {

using formats_test::Noise;
using formats_test::SampleText;
using kolbex::testing::ReadFile;
using kolbex::testing::WriteFile;

TEST(DosZip, PkunzipExtractsOurTreeByteForByte) {
  KOLBEX_NEED_DOSBOX();
  KOLBEX_NEED_DOS_PROGRAM("dos-tools/PKUNZIP.EXE");
  kolbex::testing::ScopedTempDir temp("doszip");
  const std::string pack = temp.path().string() + "/PACK";
  const std::string drive = temp.path().string() + "/C";
  // Three levels, an empty directory, a member stored (noise), one of 0
  // bytes, one of 70,000 and one of several deflate pieces.
  const std::map<std::string, std::string> files = {
      {"READ.ME", "Read me first.\r\n"},
      {"GAME/DATA/LEVEL1.DAT", Noise(5000, 1)},
      {"GAME/DATA/MAPS/MAP1.TXT", SampleText(70000, 1)},
      {"GAME/EMPTY.TXT", ""},
      {"BIG.TXT", SampleText(2500000, 2) + Noise(300000, 2)},
  };
  for (const auto& [name, data] : files) {
    std::filesystem::create_directories(std::filesystem::path(pack + "/" + name).parent_path());
    WriteFile(pack + "/" + name, data);
  }
  std::filesystem::create_directories(pack + "/GAME/SAVES");
  // The comments an extractor left beside the members.
  WriteFile(pack + "/.kx-comment", "Call the Dunmarrow BBS!\r\n");
  WriteFile(pack + "/.kx-member-comments", "READ.ME\t6669727374\n");
  ASSERT_EQ(kolbex::e2e::Sh("cd " + pack + " && " + kolbex::e2e::BundledDir() +
                            "/PKZIP.EXE -ex T \"*.*\""),
            0);
  std::filesystem::create_directories(drive + "/OUT");
  std::filesystem::copy_file(pack + "/T.ZIP", drive + "/T.ZIP");
  std::filesystem::copy_file(kolbex::testing::SharedFixtureDir() + "/dos-tools/PKUNZIP.EXE",
                             drive + "/PKUNZIP.EXE");

  DosResult r = RunDos(drive, "OUT", "C:\\PKUNZIP.EXE -d C:\\T.ZIP");
  ASSERT_TRUE(r.ran) << r.log;
  EXPECT_EQ(r.errorlevel, 0) << r.output;
  for (const auto& [name, data] : files) {
    const std::string got = ReadFile(drive + "/OUT/" + name);
    EXPECT_EQ(got.size(), data.size()) << name << "\n" << r.output;
    EXPECT_TRUE(got == data) << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(drive + "/OUT/GAME/SAVES")) << r.output;
  EXPECT_NE(r.output.find("Call the Dunmarrow BBS!"), std::string::npos) << r.output;

  // PKUNZIP's own test of every member.
  DosResult t = RunDos(drive, "OUT", "C:\\PKUNZIP.EXE -t C:\\T.ZIP");
  ASSERT_TRUE(t.ran) << t.log;
  EXPECT_EQ(t.errorlevel, 0) << t.output;
  EXPECT_EQ(t.output.find("CRC error"), std::string::npos) << t.output;
}

}  // namespace
}  // namespace kolbex::dos
