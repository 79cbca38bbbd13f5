// What a script reads of a run: the exit status, the lock, the record per
// file and the problem lines, on the simulated machine.

#include <gtest/gtest.h>

#include <functional>

#include "driver/program.h"
#include "testing/sim_machine.h"

namespace kolbex {
namespace {

using testing::Harness;
using testing::SimArchive;

const std::string kGame = SimArchive({{"GAME.DOC", std::string(400, 'd')}, {"PLAY.EXE", "run"}});
// A ZIP's mark with nothing any extractor can read behind it.
const std::string kDamaged = std::string("PK\x03\x04", 4) + std::string(300, '\x7f');

struct StatusCase {
  const char* name;
  std::function<void(Harness&)> setUp;
  const char* tail;
  int status;
};

TEST(ExitStatus, Table) {
  const StatusCase cases[] = {
      {"every archive converted; a listing and a text file beside them",
       [](Harness& h) {
         h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
         h.dos.AddFile("C:\\IN\\FILES.BBS", "GAME.ARC  a game\r\n");
         h.dos.AddFile("C:\\IN\\README.TXT", "plain text\r\n");
       },
       "C:\\IN\\*.* /Z BATCH", 0},
      {"a damaged upload",
       [](Harness& h) {
         h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
         h.dos.AddFile("C:\\IN\\BAD.ZIP", kDamaged);
       },
       "C:\\IN\\*.* /Z BATCH", 1},
      {"a name clash",
       [](Harness& h) {
         h.dos.AddFile("C:\\IN\\GAME.ZIP", kGame);
         h.dos.AddFile("C:\\IN\\GAME.LZH", kGame);
       },
       "C:\\IN\\GAME.* /P BATCH", 1},
      {"rejected by the size rule",
       [](Harness& h) {
         h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
         h.runner.effects["pkzip -m -ex GAME.ZIP *.*"] = [](testing::SimDos& dos, Console&) {
           dos.Delete("*.*");
           dos.AddFile("GAME.ZIP", "tiny");
         };
       },
       "C:\\IN\\*.ARC /Z BATCH", 1},
      {"a later target failed",
       [](Harness& h) {
         h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
         h.runner.failing.insert("LHARC");
       },
       "C:\\IN\\*.ARC /Z /H BATCH", 1},
      {"an old archive kept: read-only",
       [](Harness& h) {
         h.dos.AddFile("C:\\IN\\GAME.ARC", kGame, 0x1A21, 0x6000, true);
         h.dos.AddFile("C:\\IN\\MORE.ARC", kGame);
       },
       "C:\\IN\\*.ARC /Z BATCH", 1},
      {"the usage screen asked for", [](Harness&) {}, "HELP", 0},
      {"an unknown switch", [](Harness& h) { h.dos.AddFile("C:\\IN\\GAME.ARC", kGame); },
       "C:\\IN\\*.ARC /Q BATCH", 2},
      {"no matching file", [](Harness& h) { h.dos.AddFile("C:\\IN\\GAME.ARC", kGame); },
       "C:\\IN\\*.ZIP /Z BATCH", 2},
      {"the work directory not empty",
       [](Harness& h) {
         h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
         h.dos.AddFile("C:\\WORK\\LEFT.DOC", "left over");
       },
       "C:\\IN\\*.ARC /Z BATCH", 2},
      {"the work directory locked",
       [](Harness& h) {
         h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
         h.area.lockedElsewhere["C:\\WORK"] = 4242;
       },
       "C:\\IN\\*.ARC /Z BATCH", 2},
      {"the archiver missing", [](Harness& h) { h.dos.RemoveFile("C:\\BIN\\PKZIP.EXE"); },
       "C:\\IN\\*.ARC /Z BATCH", 2},
      {"the error line",
       [](Harness& h) {
         h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
         h.runner.startErrors["PKXARC C:\\IN\\GAME.ARC"] = 5;
       },
       "C:\\IN\\*.ARC /Z BATCH", 3},
      {"ESC",
       [](Harness& h) {
         h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
         h.dos.AddFile("C:\\IN\\MORE.ARC", kGame);
         h.keys.keys = {"\x1b"};
       },
       "C:\\IN\\*.ARC /Z BATCH", 3},
  };
  for (const StatusCase& c : cases) {
    Harness h;
    h.InstallArchivers();
    c.setUp(h);
    h.Start(c.tail);
    EXPECT_EQ(h.exitStatus, c.status) << c.name;
    // Whatever stops a run is said to a script too.
    if (c.status >= 2 && std::string(c.tail) != "HELP" && c.status != 3) {
      EXPECT_FALSE(h.log.problems.empty()) << c.name;
    }
  }
}

// Two runs must never share a work or an input directory: the second is
// refused at once, touching nothing, with the other run's process id.
TEST(Lock, ASecondRunOnEitherDirectoryIsRefusedAtOnce) {
  struct Case {
    const char* locked;
    const char* said;
  };
  const Case cases[] = {
      {"C:\\WORK", "C:\\WORK is in use by another Kolbex run (process 4242)."},
      {"C:\\IN", "C:\\IN\\ is in use by another Kolbex run (process 4242)."},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
    h.dos.AddScratch("C:\\WORK\\.KX-WORK-1", true);
    h.area.lockedElsewhere[c.locked] = 4242;
    const std::string screen = h.Start("C:\\IN\\*.ARC /Z BATCH");
    EXPECT_EQ(screen, std::string(c.said) + "\n") << c.locked;
    EXPECT_EQ(h.log.problems, std::vector<std::string>{c.said});
    EXPECT_EQ(h.exitStatus, 2);
    EXPECT_TRUE(h.runner.lines.empty());
    EXPECT_EQ(h.dos.scratch.size(), 1u) << "not even a dead run's scratch is removed";
    for (const std::string& op : h.dos.log) {
      EXPECT_TRUE(op.rfind("lock ", 0) == 0 || op.rfind("open C:\\BIN", 0) == 0 ||
                  op.rfind("find C:\\BIN", 0) == 0)
          << c.locked << ": " << op;
    }
  }
}

TEST(Lock, BothDirectoriesAreHeldBeforeTheEmptinessCheck) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  h.Start("C:\\IN\\*.ARC /Z BATCH");
  EXPECT_EQ(h.area.locked, (std::set<std::string>{"C:\\IN", "C:\\WORK"}));
  size_t lastLock = 0, firstClean = h.dos.log.size();
  for (size_t i = 0; i < h.dos.log.size(); ++i) {
    if (h.dos.log[i].rfind("lock ", 0) == 0) lastLock = i;
    if (h.dos.log[i].rfind("clean ", 0) == 0) firstClean = std::min(firstClean, i);
  }
  EXPECT_LT(lastLock, firstClean);
  EXPECT_EQ(h.exitStatus, 0);
}

// One record per file, as each file ends: a converted upload, a damaged
// one, and a file that is no archive at all.
TEST(Records, OnePerFileWithItsOutcomeAndSizes) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  h.dos.AddFile("C:\\IN\\BAD.ZIP", kDamaged);
  h.dos.AddFile("C:\\IN\\NOTES.TXT", "plain \"quoted\" text\r\n");
  const std::string screen = h.Start("C:\\IN\\*.* /Z /H BATCH");
  const std::string game = std::to_string(kGame.size());
  EXPECT_EQ(h.log.records,
            (std::vector<std::string>{
                "{\"file\":\"BAD.ZIP\",\"outcome\":\"given-up\",\"reason\":\"no extractor could "
                "unpack it whole\",\"old_size\":304,\"new\":null,\"new_size\":null,"
                "\"targets\":{\"Z\":null,\"H\":null}}",
                "{\"file\":\"NOTES.TXT\",\"outcome\":\"not-an-archive\",\"reason\":\"it is no "
                "archive\",\"old_size\":21,\"new\":null,\"new_size\":null,"
                "\"targets\":{\"Z\":null,\"H\":null}}",
                // The converted one once its old archive is gone.
                "{\"file\":\"GAME.ARC\",\"outcome\":\"converted\",\"reason\":\"\",\"old_size\":" +
                    game + ",\"new\":\"GAME.ZIP\",\"new_size\":" + game +
                    ",\"targets\":{\"Z\":" + game + ",\"H\":" + game + "}}",
            }));
  // The damaged upload's reason is said on the screen and to a script.
  const std::string line = "C:\\IN\\BAD.ZIP left as it was: no extractor could unpack it whole";
  EXPECT_EQ(h.log.problems, std::vector<std::string>{line});
  EXPECT_NE(screen.find(line + "\n"), std::string::npos) << screen;
  EXPECT_EQ(h.exitStatus, 1);
}

// Two read-only old archives among writable ones: each is kept, recorded
// as kept and said to a script; the others are converted.
TEST(Records, OldArchivesThatCannotBeDeletedAreKept) {
  Harness h;
  h.InstallArchivers();
  for (const char* name : {"A.ARC", "B.ARC", "C.ARC", "D.ARC"}) {
    const bool readOnly = name[0] == 'B' || name[0] == 'D';
    h.dos.AddFile(std::string("C:\\IN\\") + name, kGame, 0x1A21, 0x6000, readOnly);
  }
  h.Start("C:\\IN\\*.ARC /Z BATCH");
  EXPECT_EQ(h.exitStatus, 1);
  ASSERT_EQ(h.log.records.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const bool kept = i == 1 || i == 3;
    EXPECT_NE(h.log.records[i].find(kept ? "\"outcome\":\"kept\",\"reason\":\"it is read-only\""
                                         : "\"outcome\":\"converted\",\"reason\":\"\""),
              std::string::npos)
        << h.log.records[i];
  }
  EXPECT_EQ(h.log.problems,
            (std::vector<std::string>{"C:\\IN\\B.ARC kept beside B.ZIP: it is read-only",
                                      "C:\\IN\\D.ARC kept beside D.ZIP: it is read-only"}));
}

// A file given up on the way is said to a script once, as on the screen.
TEST(Records, AnUploadGivenUpOnTheWayIsSaidOnce) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\AB", kGame);
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  h.Start("C:\\IN\\*.* /Z BATCH");
  EXPECT_EQ(h.log.problems, std::vector<std::string>{"C:\\IN\\AB not converted: its name is too "
                                                     "short to take a new extension."});
  ASSERT_EQ(h.log.records.size(), 2u);
  EXPECT_EQ(h.log.records[0].rfind("{\"file\":\"AB\",\"outcome\":\"given-up\"", 0), 0u);
  EXPECT_EQ(h.exitStatus, 1);
}

// GAME.ZIP and GAME.LZH with /P: one becomes GAME.ARC, the other stays,
// says so, and its row shows it unconverted.
TEST(NameClash, IsSaidAndTheRowShowsTheUploadUnconverted) {
  Harness h;
  h.InstallArchivers();
  const std::string other = SimArchive({{"OTHER.DOC", std::string(900, 'o')}});
  h.dos.AddFile("C:\\IN\\GAME.LZH", other);
  h.dos.AddFile("C:\\IN\\GAME.ZIP", kGame);
  const std::string screen = h.Start("C:\\IN\\GAME.* /P BATCH");
  const std::string line =
      "C:\\IN\\GAME.ZIP left as it was: its new name GAME.ARC is taken by another upload";
  EXPECT_NE(screen.find(line + "\n"), std::string::npos) << screen;
  EXPECT_EQ(h.log.problems, std::vector<std::string>{line});
  const std::string size = std::to_string(kGame.size());
  const std::string row = "GAME.ZIP" + std::string(15 - 9 + 8 - size.size(), ' ') + size +
                          std::string(8 - size.size(), ' ') + size + "       0";
  EXPECT_NE(screen.find("\n" + row + "\n"), std::string::npos) << screen;
  EXPECT_EQ(h.dos.Content("C:\\IN\\GAME.ZIP"), kGame);
  EXPECT_EQ(h.run.s.FileTable[2].Outcome, FileOutcome::GivenUp);
  EXPECT_EQ(h.exitStatus, 1);
}

// With /R the report stays in the work directory; the next run of a loop
// replaces it instead of being refused.
TEST(ReportFile, ALoopWithRIsNotRefused) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  h.dos.AddFile("C:\\WORK\\QARN.RPT", "the report of the last run\r\n");
  const std::string screen = h.Start("C:\\IN\\*.ARC /Z /R BATCH");
  EXPECT_NE(screen.find("Removed the report QARN.RPT of an earlier run from C:\\WORK\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(h.exitStatus, 0) << screen;
  EXPECT_NE(h.dos.Content("C:\\WORK\\QARN.RPT").find("GAME.ARC"), std::string::npos);
  // No packer took the old report in.
  EXPECT_EQ(h.dos.Content("C:\\IN\\GAME.ZIP"), kGame);
}

TEST(ReportFile, WithoutRAnOldReportStillRefusesTheWorkDirectory) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  h.dos.AddFile("C:\\WORK\\QARN.RPT", "the report of the last run\r\n");
  const std::string screen = h.Start("C:\\IN\\*.ARC /Z BATCH");
  EXPECT_NE(screen.find("The temporary directory must be empty.\n"), std::string::npos);
  EXPECT_EQ(h.dos.Content("C:\\WORK\\QARN.RPT"), "the report of the last run\r\n");
  EXPECT_EQ(h.exitStatus, 2);
}

}  // namespace
}  // namespace kolbex
