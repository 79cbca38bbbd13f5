// The fallback extractors and the error trap's jumps, on the simulated machine.

#include <gtest/gtest.h>

#include "driver/program.h"
#include "testing/sim_machine.h"

namespace kolbex {
namespace {

using testing::Harness;
using testing::SimArchive;
using Lines = std::vector<std::string>;

const std::string kGame = SimArchive({{"GAME.DOC", std::string(400, 'd')}});

struct FallbackCase {
  const char* name;
  std::vector<std::string> failing;  // programs that unpack nothing
  std::vector<std::string> missing;  // programs not on the PATH
  const char* keywords;
  Lines lines;
  bool replaced;  // the old archive was replaced by GAME.ZIP
  const char* newName;
};

TEST(Fallback, Sequences) {
  const FallbackCase cases[] = {
      {"third extractor succeeds",
       {"PKXARC", "PAK"},
       {},
       "",
       {"PKXARC C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*", "Pak E C:\\IN\\GAME.ARC",
        "pkzip -m -ex GAME.ZIP *.*", "Pkunzip C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*",
        "copy GAME.ZIP C:\\IN\\GAME.ZIP"},
       true,
       "GAME.ZIP"},
      {"all attempts fail",
       {"PKXARC", "PAK", "PKUNZIP", "LHARC"},
       {},
       "",
       {"PKXARC C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*", "Pak E C:\\IN\\GAME.ARC",
        "pkzip -m -ex GAME.ZIP *.*", "Pkunzip C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*",
        "LHARC E C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*"},
       false,
       ""},
      {"NOOTHER gives up at once",
       {"PKXARC"},
       {},
       "NOOTHER",
       {"PKXARC C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*"},
       false,
       ""},
      // The fallback starts in the extractor search: the first result is
      // numbered 0 and is not placed, yet the file gets its new name.
      {"extractor missing",
       {},
       {"PKXARC"},
       "",
       {"Pak E C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*"},
       false,
       "GAME.ZIP"},
      {"extractor and first fallback missing",
       {},
       {"PKXARC", "PAK"},
       "",
       {"Pkunzip C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*"},
       false,
       "GAME.ZIP"},
  };
  for (const FallbackCase& c : cases) {
    Harness h;
    h.InstallArchivers();
    for (const std::string& p : c.missing) h.dos.RemoveFile("C:\\BIN\\" + p + ".EXE");
    for (const std::string& p : c.failing) h.runner.failing.insert(p);
    h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
    h.Start(std::string("C:\\IN\\*.ARC /Z NOBBS BATCH ") + c.keywords);
    EXPECT_EQ(h.runner.lines, c.lines) << c.name;
    EXPECT_EQ(h.dos.Exists("C:\\IN\\GAME.ZIP"), c.replaced) << c.name;
    EXPECT_EQ(h.dos.Exists("C:\\IN\\GAME.ARC"), !c.replaced) << c.name;
    EXPECT_EQ(h.run.s.FileTable[1].NewName, c.newName) << c.name;
    EXPECT_EQ(h.run.s.FallbackTry, 0) << c.name;
  }
}

TEST(Fallback, ResultNumberedZeroGoesToColumnZeroOnly) {
  Harness h;
  h.InstallArchivers();
  h.dos.RemoveFile("C:\\BIN\\PKXARC.EXE");
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  h.Start("C:\\IN\\*.ARC /Z NOBBS BATCH");
  const FileRecord& rec = h.run.s.FileTable[1];
  EXPECT_GT(rec.PackedSize[0], 0.0f);
  EXPECT_EQ(rec.PackedSize[1], static_cast<float>(kGame.size()));  // still the old size
  EXPECT_EQ(h.run.s.ReplacedCount, 1);
}

TEST(Fallback, GivenUpFileLeavesTheNextFileToConvertNormally) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\BAD.ARC", "garbage");
  h.dos.AddFile("C:\\IN\\GOOD.ARC", kGame);
  h.Start("C:\\IN\\*.ARC /Z NOBBS BATCH");
  EXPECT_EQ(h.dos.FilesIn("C:\\IN"), (std::vector<std::string>{"BAD.ARC", "GOOD.ZIP"}));
  EXPECT_EQ(h.dos.Content("C:\\IN\\BAD.ARC"), "garbage");
  EXPECT_EQ(h.run.s.FileTable[1].NewName, "");
  EXPECT_EQ(h.run.s.FileTable[2].NewName, "GOOD.ZIP");
}

TEST(Fallback, MissingFallbackExtractorAfterAResultCheckStops) {
  Harness h;
  h.InstallArchivers();
  h.dos.RemoveFile("C:\\BIN\\PAK.EXE");
  h.runner.failing.insert("PKXARC");
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  const std::string screen = h.Start("C:\\IN\\*.ARC /Z NOBBS BATCH");
  EXPECT_NE(screen.find("The archiver PAK is not present on the path."), std::string::npos);
  EXPECT_EQ(screen.find("Free disk space"), std::string::npos);
  EXPECT_TRUE(h.dos.Exists("C:\\IN\\GAME.ARC"));
}

TEST(Fallback, EscAtTheTrapAbortsWithoutTheAbortLineOnceACheckPassedItsPoll) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  h.runner.failing.insert("PKZIP");
  // The result check eats "x"; the trap then sees ESC.
  h.runner.effects["PKXARC C:\\IN\\GAME.ARC"] = [&h](testing::SimDos& dos, Console&) {
    dos.AddFile("GAME.DOC", "d");
    h.keys.keys = {"x", "\x1b"};
  };
  const std::string screen = h.Start("C:\\IN\\*.ARC /Z NOBBS BATCH");
  EXPECT_EQ(h.runner.lines, (Lines{"PKXARC C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*"}));
  EXPECT_EQ(screen.find("Aborted due to Error or ESC keyin!"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" For a difference in Compression of "), std::string::npos) << screen;
  EXPECT_EQ(h.run.s.ErrorCount, 0);
}

TEST(Fallback, AnEndlessFallbackEndsSilentlyAtTheErrorLimit) {
  // A's archive opens each time and resets the attempts, Z's never does:
  // the attempts go round until the trap's error limit ends the run.
  Harness h;
  h.InstallArchivers();
  h.runner.failing.insert("PKZIP");
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  h.dos.AddFile("C:\\IN\\FILES.BBS", "GAME.ARC x\r\n");
  const std::string screen = h.Start("C:\\IN\\*.ARC /A /Z BATCH");
  EXPECT_EQ(h.run.s.ErrorCount, 2048);
  EXPECT_EQ(screen.find("Free disk space"), std::string::npos);
  EXPECT_EQ(screen.find("Error"), std::string::npos);
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "GAME.ARC x\r\n");
}

TEST(Trap, ErrorsIgnoredAtFourTenLetTheNextTargetFollow) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  // The new archive cannot be deleted from the work directory.
  h.runner.effects["pkarc m GAME.ZIP *.*"] = [](testing::SimDos& dos, Console&) {
    dos.AddFile("GAME.ZIP", std::string(300, 'p'), 0x1A21, 0x6000, /*readOnly=*/true);
  };
  const std::string screen = h.Start("C:\\IN\\*.ARC /P /Z NOBBS BATCH");
  EXPECT_EQ(screen.find("Error"), std::string::npos) << screen;
  EXPECT_EQ(h.run.s.ErrorCount, 1);
  ASSERT_GE(h.runner.lines.size(), 4u);
  EXPECT_EQ(h.runner.lines[3], "pkzip -m -ex GAME.ZIP *.*");
}

}  // namespace
}  // namespace kolbex
