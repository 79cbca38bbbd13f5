// The fallback extractors and the error trap's jumps, on the simulated machine.

#include <gtest/gtest.h>

#include "driver/program.h"
#include "testing/sim_machine.h"

namespace kolbex {
namespace {

using testing::Harness;
using testing::SimArchive;
using Lines = std::vector<std::string>;

// The simulated packer rebuilds the same bytes from this archive, so a good extraction gives a
// result as large as the old file, which passes the size check. A failed check therefore points to
// the extractor or packer that a test made fail.
const std::string kGame = SimArchive({{"GAME.DOC", std::string(400, 'd')}});

struct FallbackCase {
  const char* name;
  std::vector<std::string> failing;  // programs that unpack nothing
  std::vector<std::string> missing;  // programs not on the PATH
  const char* keywords;
  Lines lines;
  bool replaced;  // the old archive was replaced by GAME.ZIP
  const char* newName;
  int attempts;  // FallbackTry after the file: attempts made, 0 once given up
};

TEST(Fallback, Sequences) {
  // When packing yields nothing, TryOtherExtractor raises FallbackTry and runs the next extractor:
  // 1 is PAK, 2 is PKUNZIP, 3 is LHARC. Success with PKUNZIP leaves 2, while a fourth call finds
  // no extractor left and resets the count to 0. NOOTHER returns before counting. An extractor
  // missing during the first search is skipped without a command, so with PKXARC and PAK gone the
  // first line is already Pkunzip.
  const FallbackCase cases[] = {
      {"third extractor succeeds",
       {"PKXARC", "PAK"},
       {},
       "",
       {"PKXARC C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*", "Pak E C:\\IN\\GAME.ARC",
        "pkzip -m -ex GAME.ZIP *.*", "Pkunzip C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*",
        "copy GAME.ZIP C:\\IN\\GAME.ZIP"},
       true,
       "GAME.ZIP",
       2},
      {"all attempts fail",
       {"PKXARC", "PAK", "PKUNZIP", "LHARC"},
       {},
       "",
       {"PKXARC C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*", "Pak E C:\\IN\\GAME.ARC",
        "pkzip -m -ex GAME.ZIP *.*", "Pkunzip C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*",
        "LHARC E C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*"},
       false,
       "",
       0},
      {"NOOTHER gives up at once",
       {"PKXARC"},
       {},
       "NOOTHER",
       {"PKXARC C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*"},
       false,
       "",
       0},
      // The fallback starts in the extractor search: the first archive that
      // passes the size check is placed, and the listing follows it.
      {"extractor missing",
       {},
       {"PKXARC"},
       "",
       {"Pak E C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*", "copy GAME.ZIP C:\\IN\\GAME.ZIP"},
       true,
       "GAME.ZIP",
       1},
      {"extractor and first fallback missing",
       {},
       {"PKXARC", "PAK"},
       "",
       {"Pkunzip C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*", "copy GAME.ZIP C:\\IN\\GAME.ZIP"},
       true,
       "GAME.ZIP",
       2},
  };
  for (const FallbackCase& c : cases) {
    Harness h;
    h.InstallArchivers();
    // SearchArchiver tries .EXE and then .COM, so a .COM of the same name on the PATH would still
    // be found and spoil the row.
    for (const std::string& p : c.missing) h.dos.RemoveFile("C:\\BIN\\" + p + ".EXE");
    // A failing program is still found by the search, so the fallback starts one step later than
    // for a missing one, after the packing has produced nothing.
    for (const std::string& p : c.failing) h.runner.failing.insert(p);
    h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
    h.Start(std::string("C:\\IN\\*.ARC /Z NOBBS BATCH ") + c.keywords);
    // The full list is compared without trimming, so one extraction too many fails the row as
    // well.
    EXPECT_EQ(h.runner.lines, c.lines) << c.name;
    EXPECT_EQ(h.dos.Exists("C:\\IN\\GAME.ZIP"), c.replaced) << c.name;
    EXPECT_EQ(h.dos.Exists("C:\\IN\\GAME.ARC"), !c.replaced) << c.name;
    EXPECT_EQ(h.run.s.FileTable[1].NewName, c.newName) << c.name;
    EXPECT_EQ(h.run.s.FallbackTry, c.attempts) << c.name;
  }
}

TEST(Fallback, MissingExtractorsFallbackResultIsPlacedAndListed) {
  Harness h;
  h.InstallArchivers();
  h.dos.RemoveFile("C:\\BIN\\PKXARC.EXE");
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  h.dos.AddFile("C:\\IN\\FILES.BBS", "GAME.ARC  a game\r\n");
  h.Start("C:\\IN\\*.ARC /Z BATCH");
  const FileRecord& rec = h.run.s.FileTable[1];
  EXPECT_EQ(rec.PackedSize[1], static_cast<float>(h.dos.Content("C:\\IN\\GAME.ZIP").size()));
  // ProcessFile resets TargetColumn to 0 and the targets count from 1, so a zero here shows that
  // no size was booked before a target was chosen, even though the search itself did the
  // unpacking.
  EXPECT_EQ(rec.PackedSize[0], 0.0f);
  EXPECT_EQ(rec.NewName, "GAME.ZIP");
  EXPECT_EQ(h.dos.Content("C:\\IN\\GAME.ZIP"), kGame);  // the sim repacks the same members
  EXPECT_FALSE(h.dos.Exists("C:\\IN\\GAME.ARC"));
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "GAME.ZIP  a game\r\n");
  EXPECT_EQ(h.run.s.ReplacedCount, 1);
}

TEST(Fallback, GivenUpFileLeavesTheNextFileToConvertNormally) {
  Harness h;
  h.InstallArchivers();
  // These bytes are no simulated archive, so the first extractor and the three fallbacks all get
  // nothing from it. ProcessFile then clears FallbackTry, SourceType and PlacedName, and GOOD.ARC
  // starts afresh.
  h.dos.AddFile("C:\\IN\\BAD.ARC", "garbage");
  h.dos.AddFile("C:\\IN\\GOOD.ARC", kGame);
  h.Start("C:\\IN\\*.ARC /Z NOBBS BATCH");
  EXPECT_EQ(h.dos.FilesIn("C:\\IN"), (std::vector<std::string>{"BAD.ARC", "GOOD.ZIP"}));
  EXPECT_EQ(h.dos.Content("C:\\IN\\BAD.ARC"), "garbage");
  EXPECT_EQ(h.run.s.FileTable[1].NewName, "");
  EXPECT_EQ(h.run.s.FileTable[2].NewName, "GOOD.ZIP");
}

// ProcessFile has set SearchForExtraction back to 0 before the repacking, so a missing PAK is no
// longer skipped in favour of PKUNZIP: TryOtherExtractor shows the screen and returns Stop, and no
// report follows.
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
    // Two keys are needed because the result check polls first; with ESC alone, that poll would
    // take it and the trap would not be reached with it.
    h.keys.keys = {"x", "\x1b"};
  };
  const std::string screen = h.Start("C:\\IN\\*.ARC /Z NOBBS BATCH");
  // ESC comes before the fallback, so no Pak command follows the failed packing.
  EXPECT_EQ(h.runner.lines, (Lines{"PKXARC C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*"}));
  EXPECT_EQ(screen.find("Aborted due to Error or ESC keyin!"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" For a difference in Compression of "), std::string::npos) << screen;
  EXPECT_EQ(h.run.s.ErrorCount, 0);
}

TEST(Fallback, ALaterTargetWithoutAnArchiveStartsNoFallback) {
  // A's archive is placed; Z never makes one. Only the first target may
  // start a fallback, so the run neither loops nor loses the placed file.
  Harness h;
  h.InstallArchivers();
  h.runner.failing.insert("PKZIP");
  h.dos.AddFile("C:\\IN\\GAME.ZIP", kGame);
  h.dos.AddFile("C:\\IN\\FILES.BBS", "GAME.ZIP x\r\n");
  const std::string screen = h.Start("C:\\IN\\*.ZIP /A /Z BATCH");
  Lines got = h.runner.lines;
  // The listing is active here and adds commands of its own, so just the first four are compared.
  // The explicit size_t is needed because size() and the literal 4 have different types.
  got.resize(std::min<size_t>(got.size(), 4));  // then the listing's backup
  EXPECT_EQ(got, (Lines{"PKUNZIP C:\\IN\\GAME.ZIP", "arca GAME.ARC *.*",
                        "copy GAME.ARC C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*"}));
  EXPECT_EQ(h.run.s.ErrorCount, 0);
  EXPECT_NE(screen.find("Free disk space"), std::string::npos);
  EXPECT_EQ(h.dos.FilesIn("C:\\IN"), (std::vector<std::string>{"FILES.BBS", "GAME.ARC"}));
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "GAME.ARC x\r\n");
}

TEST(Trap, ErrorsIgnoredAtFourTenLetTheNextTargetFollow) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  // The new archive cannot be deleted from the work directory.
  h.runner.effects["pkarc m GAME.ARC *.*"] = [](testing::SimDos& dos, Console&) {
    // The effect leaves the unpacked files in place, so Z still has something to pack after P's
    // archive has been copied.
    dos.AddFile("GAME.ARC", std::string(300, 'p'), 0x1A21, 0x6000, /*readOnly=*/true);
  };
  const std::string screen = h.Start("C:\\IN\\*.ARC /P /Z NOBBS BATCH");
  EXPECT_EQ(screen.find("Error"), std::string::npos) << screen;
  // The failed deletion is counted but not shown on the screen, and the run goes on to the next
  // target.
  EXPECT_EQ(h.run.s.ErrorCount, 1);
  // Guards lines[3] below, the command after the extraction, pkarc and its copy.
  ASSERT_GE(h.runner.lines.size(), 4u);
  EXPECT_EQ(h.runner.lines[3], "pkzip -m -ex GAME.ZIP *.*");
}

}  // namespace
}  // namespace kolbex
