// When old archives go: only after the listing update, before the report,
// never while the listing still names them, never with NOKILL.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "driver/program.h"
#include "testing/sim_machine.h"

namespace kolbex {
namespace {

using testing::Harness;
using testing::SimArchive;
using Names = std::vector<std::string>;

const std::string kA = SimArchive({{"A.DOC", std::string(400, 'a')}});
const std::string kB = SimArchive({{"B.DOC", std::string(400, 'b')}});

// The position of an entry in the log, or -1.
long At(const Harness& h, const std::string& entry) {
  auto it = std::find(h.dos.log.begin(), h.dos.log.end(), entry);
  return it == h.dos.log.end() ? -1 : static_cast<long>(it - h.dos.log.begin());
}

TEST(OldArchives, StayBesideTheNewOnesWhileTheFilesAreConverted) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\A.ARC", kA);
  h.dos.AddFile("C:\\IN\\B.ARC", kB);
  h.dos.AddFile("C:\\IN\\FILES.BBS", "A.ARC first\r\nB.ARC second\r\n");
  Names whileB;
  h.runner.effects["PKXARC C:\\IN\\B.ARC"] = [&](testing::SimDos& dos, Console&) {
    whileB = dos.FilesIn("C:\\IN");
    dos.AddFile("B.DOC", std::string(400, 'b'));
  };
  h.Start("C:\\IN\\*.ARC /Z BATCH");
  EXPECT_EQ(whileB, (Names{"A.ARC", "A.ZIP", "B.ARC", "FILES.BBS"}));
  EXPECT_EQ(h.dos.FilesIn("C:\\IN"), (Names{"A.ZIP", "B.ZIP", "FILES.BBS"}));
}

// Every way a run reaches its end deletes the old archives of the placed
// files after the listing update and before the report's free space.
TEST(OldArchives, GoAfterTheListingUpdateAndBeforeTheReport) {
  struct Case {
    const char* name;
    const char* tail;
    std::function<void(Harness&)> setUp;
    Names deleted;        // old archives that go
    Names after;          // the input directory afterwards
    const char* listing;  // FILES.BBS afterwards; nullptr: no listing
  };
  const Case cases[] = {
      {"a whole run",
       "C:\\IN\\*.ARC /Z BATCH",
       nullptr,
       {"A.ARC", "B.ARC"},
       {"A.ZIP", "B.ZIP", "FILES.BBS"},
       "A.ZIP first\r\nB.ZIP second\r\n"},
      {"NOBBS",
       "C:\\IN\\*.ARC /Z NOBBS BATCH",
       nullptr,
       {"A.ARC", "B.ARC"},
       {"A.ZIP", "B.ZIP", "FILES.BBS"},
       "A.ARC first\r\nB.ARC second\r\n"},
      {"no listing",
       "C:\\IN\\*.ARC /Z BATCH",
       [](Harness& h) { h.dos.RemoveFile("C:\\IN\\FILES.BBS"); },
       {"A.ARC", "B.ARC"},
       {"A.ZIP", "B.ZIP"},
       nullptr},
      {"ESC at B's result check",
       "C:\\IN\\*.ARC /Z BATCH",
       [](Harness& h) {
         h.runner.effects["PKXARC C:\\IN\\B.ARC"] = [&h](testing::SimDos& dos, Console&) {
           dos.AddFile("B.DOC", std::string(400, 'b'));
           h.keys.keys.push_back("\x1b");
         };
       },
       {"A.ARC"},
       {"A.ZIP", "B.ARC", "FILES.BBS"},
       "A.ZIP first\r\nB.ARC second\r\n"},
      {"the error limit at C",
       "C:\\IN\\*.ARC /Z BATCH",
       [](Harness& h) {
         h.dos.AddFile("C:\\IN\\C.ARC", "not an archive");
         h.run.s.ErrorCount = 2044;  // C's four failed checks reach the limit
       },
       {"A.ARC", "B.ARC"},
       {"A.ZIP", "B.ZIP", "C.ARC", "FILES.BBS"},
       "A.ZIP first\r\nB.ZIP second\r\n"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    h.dos.AddFile("C:\\IN\\A.ARC", kA);
    h.dos.AddFile("C:\\IN\\B.ARC", kB);
    h.dos.AddFile("C:\\IN\\FILES.BBS", "A.ARC first\r\nB.ARC second\r\n");
    if (c.setUp) c.setUp(h);
    const std::string screen = h.Start(c.tail);
    EXPECT_EQ(h.dos.FilesIn("C:\\IN"), c.after) << c.name;
    if (c.listing) {
      EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), c.listing) << c.name;
    }
    ASSERT_FALSE(h.dos.freeSpaceAt.empty()) << c.name;
    const long report = static_cast<long>(h.dos.freeSpaceAt.back());
    const long commit = At(h, "commit C:\\IN\\FILES.BBS");
    EXPECT_EQ(commit >= 0, std::string(c.name) != "NOBBS" && c.listing != nullptr) << c.name;
    for (const std::string& old : c.deleted) {
      const long deleted = At(h, "delete C:\\IN\\" + old);
      ASSERT_GE(deleted, 0) << c.name << " " << old;
      EXPECT_GT(deleted, commit) << c.name << " " << old;
      EXPECT_LT(deleted, report) << c.name << ": the report measured before " << old << " went";
    }
    EXPECT_NE(screen.find(" Free disk space:"), std::string::npos) << c.name << "\n" << screen;
    EXPECT_EQ(screen.find("old archive(s) kept"), std::string::npos) << c.name << "\n" << screen;
  }
}

// A listing that could not be replaced still names the old archives: those
// stay, one line says so, and an old archive it does not name still goes.
TEST(OldArchives, AListingNotReplacedKeepsTheOnesItStillNames) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> setUp;
    const char* says;  // the update's own line
    const char* kept;  // the line about the old archives
    Names after;
  };
  const Names keptAB = {"A.ARC", "A.ZIP", "B.ARC", "B.ZIP", "C.ZIP", "FILES.BBS"};
  const char* keptLine = "2 old archive(s) kept: C:\\IN\\FILES.BBS still names them.\n";
  const Case cases[] = {
      {"the disk is full", [](Harness& h) { h.dos.FailCommit("C:\\IN\\FILES.BBS", 61); },
       "C:\\IN\\FILES.BBS not updated: the disk is full.\n", keptLine, keptAB},
      {"read-only listing",
       [](Harness& h) {
         const std::string text = h.dos.Content("C:\\IN\\FILES.BBS");
         h.dos.AddFile("C:\\IN\\FILES.BBS", text, 0x1A21, 0x6000, /*readOnly=*/true);
       },
       "C:\\IN\\FILES.BBS not updated: it is read-only or may not be replaced.\n", keptLine,
       keptAB},
      {"ESC skips the update",
       [](Harness& h) {
         // The last copy is the last step before the update's two polls.
         h.runner.effects["copy C.ZIP C:\\IN\\C.ZIP"] = [&h](testing::SimDos& dos, Console&) {
           dos.AddFile("C:\\IN\\C.ZIP", dos.Content("C.ZIP"));
           h.keys.keys.push_back("x");
           h.keys.keys.push_back("\x1b");
         };
       },
       "", keptLine, keptAB},
      // What it names cannot be told: every old archive stays.
      {"unreadable listing",
       [](Harness& h) { h.dos.FailOpen("C:\\IN\\FILES.BBS", 57); },
       "",
       "3 old archive(s) kept: C:\\IN\\FILES.BBS could not be read.\n",
       {"A.ARC", "A.ZIP", "B.ARC", "B.ZIP", "C.ARC", "C.ZIP", "FILES.BBS"}},
  };
  const std::string listing = "a.arc first\r\nB.ARC\tsecond\r\n";  // C.ARC is not listed
  const std::string kC = SimArchive({{"C.DOC", std::string(400, 'c')}});
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    h.dos.AddFile("C:\\IN\\A.ARC", kA);
    h.dos.AddFile("C:\\IN\\B.ARC", kB);
    h.dos.AddFile("C:\\IN\\C.ARC", kC);
    h.dos.AddFile("C:\\IN\\FILES.BBS", listing);
    c.setUp(h);
    const std::string screen = h.Start("C:\\IN\\*.ARC /Z BATCH");
    EXPECT_NE(screen.find(c.says), std::string::npos) << c.name << "\n" << screen;
    EXPECT_NE(screen.find(c.kept), std::string::npos) << c.name << "\n" << screen;
    EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), listing) << c.name;
    EXPECT_EQ(h.dos.Content("C:\\IN\\A.ARC"), kA) << c.name;
    EXPECT_EQ(h.dos.Content("C:\\IN\\B.ARC"), kB) << c.name;
    Names after = h.dos.FilesIn("C:\\IN");
    // A failed update keeps its backup; it names nothing the listing does not.
    std::erase(after, "FILES.BAK");
    EXPECT_EQ(after, c.after) << c.name;
    EXPECT_NE(screen.find(" Free disk space:"), std::string::npos) << c.name;
  }
}

// A, B, C and D to convert, B's and D's old archives read-only, all listed.
void AddFourWithTwoReadOnly(Harness& h) {
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\A.ARC", kA);
  h.dos.AddFile("C:\\IN\\B.ARC", kB, 0x1A21, 0x6000, /*readOnly=*/true);
  h.dos.AddFile("C:\\IN\\C.ARC", SimArchive({{"C.DOC", std::string(400, 'c')}}));
  h.dos.AddFile("C:\\IN\\D.ARC", SimArchive({{"D.DOC", std::string(400, 'd')}}), 0x1A21, 0x6000,
                /*readOnly=*/true);
  h.dos.AddFile("C:\\IN\\FILES.BBS", "A.ARC a\r\nB.ARC b\r\nC.ARC c\r\nD.ARC d\r\n");
}

// The design stopped the run at the first refused deletion ("Error 75 at
// line 400", no report) and so kept every old archive not yet reached. Now a
// refused one stays with its line, the others go, and the report follows.
TEST(OldArchives, ReadOnlyOnesStayWithALineAndTheOthersStillGo) {
  Harness h;
  AddFourWithTwoReadOnly(h);
  const std::string screen = h.Start("C:\\IN\\*.ARC /Z BATCH");
  EXPECT_EQ(screen.find("Error"), std::string::npos) << screen;
  EXPECT_NE(screen.find("C:\\IN\\B.ARC kept beside B.ZIP: it is read-only.\n"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("C:\\IN\\D.ARC kept beside D.ZIP: it is read-only.\n"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find(" Free disk space:"), std::string::npos) << screen;
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "A.ZIP a\r\nB.ZIP b\r\nC.ZIP c\r\nD.ZIP d\r\n");
  EXPECT_LT(At(h, "commit C:\\IN\\FILES.BBS"), At(h, "delete C:\\IN\\B.ARC"));
  EXPECT_EQ(h.dos.FilesIn("C:\\IN"),
            (Names{"A.ZIP", "B.ARC", "B.ZIP", "C.ZIP", "D.ARC", "D.ZIP", "FILES.BBS"}));
  EXPECT_EQ(h.dos.Content("C:\\IN\\B.ARC"), kB);
  EXPECT_EQ(h.dos.Content("C:\\IN\\A.ZIP"), kA);
  // A refusal is no error of the run: it cannot bring the error limit nearer.
  EXPECT_EQ(h.run.s.ErrorCount, 0);
  const auto& table = h.run.s.FileTable;
  EXPECT_EQ(table[2].Outcome, FileOutcome::Kept);
  EXPECT_EQ(table[2].Reason, "it is read-only");
  EXPECT_EQ(table[4].Outcome, FileOutcome::Kept);
  EXPECT_NE(table[1].Outcome, FileOutcome::Kept);
  EXPECT_NE(table[3].Outcome, FileOutcome::Kept);
  EXPECT_EQ(std::count(h.dos.log.begin(), h.dos.log.end(), "delete C:\\IN\\B.ARC"), 1);
}

// A run stopped with an error line in the loop still updates the listing,
// and only then deletes the old archives of what it had placed.
TEST(OldArchives, AStopInTheLoopUpdatesTheListingThenDeletes) {
  Harness h;
  h.InstallArchivers();
  h.dos.RemoveFile("C:\\BIN\\ZOO.EXE");
  h.dos.AddFile("C:\\IN\\A.ARC", kA);
  h.dos.AddFile("C:\\IN\\FILES.BBS", "A.ARC first\r\n");
  const std::string screen = h.Start("C:\\IN\\*.ARC /Z /O /H BATCH");
  EXPECT_NE(screen.find("The archiver ZOO is not present on the path."), std::string::npos);
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "A.ZIP first\r\n");
  EXPECT_EQ(h.dos.FilesIn("C:\\IN"), (Names{"A.ZIP", "FILES.BBS"}));
  EXPECT_EQ(h.dos.Content("C:\\IN\\A.ZIP"), kA);
  EXPECT_LT(At(h, "commit C:\\IN\\FILES.BBS"), At(h, "delete C:\\IN\\A.ARC"));
}

TEST(OldArchives, NoKillAndSameNamePlacementsDeleteNothing) {
  struct Case {
    const char* keywords;
    Names after;
    const char* listing;
  };
  const Case cases[] = {
      {"NOKILL", {"A.ARC", "A.ZIP", "B.ARC", "B.ZIP", "FILES.BBS"}, "A.ZIP a\r\nB.ZIP b\r\n"},
      {"SAMEXT", {"A.ARC", "B.ARC", "FILES.BBS"}, "A.ARC a\r\nB.ARC b\r\n"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    h.dos.AddFile("C:\\IN\\A.ARC", kA);
    h.dos.AddFile("C:\\IN\\B.ARC", kB);
    h.dos.AddFile("C:\\IN\\FILES.BBS", "A.ARC a\r\nB.ARC b\r\n");
    const std::string screen = h.Start(std::string("C:\\IN\\*.ARC /Z BATCH ") + c.keywords);
    EXPECT_EQ(h.dos.FilesIn("C:\\IN"), c.after) << c.keywords;
    EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), c.listing) << c.keywords;
    EXPECT_EQ(At(h, "delete C:\\IN\\A.ARC"), -1) << c.keywords;
    EXPECT_EQ(At(h, "delete C:\\IN\\B.ARC"), -1) << c.keywords;
    EXPECT_EQ(h.run.s.ReplacedCount, 2) << c.keywords;
  }
}

// GAME.EXE becomes GAME.COM, and then GAME.LZH would become GAME.EXE. The
// old GAME.EXE stands until the end of the run, so GAME.LZH is given up
// with its archive and line, as it would be in the other order.
TEST(OldArchives, ANewNameEqualToAnotherFilesOldNameIsNotFree) {
  Harness h;
  h.InstallArchivers();
  const std::string sfx = SimArchive({{"SFX.DOC", std::string(400, 's')}});
  const std::string lzh = SimArchive({{"LZH.DOC", std::string(400, 'l')}});
  h.dos.AddFile("C:\\IN\\GAME.EXE", sfx);
  h.dos.AddFile("C:\\IN\\GAME.LZH", lzh);
  h.dos.AddFile("C:\\IN\\FILES.BBS", "GAME.EXE sfx\r\nGAME.LZH lzh\r\n");
  // X wraps the LZH itself; its self-extractor comes out as .EXE.
  h.runner.effects["lharc s /m C:\\IN\\GAME.LZH"] = [](testing::SimDos& dos, Console&) {
    dos.AddFile("GAME.EXE", "MZSTUB" + dos.Content("C:\\IN\\GAME.LZH"));
  };
  h.Start("C:\\IN\\GAME.* /X BATCH");
  EXPECT_EQ(h.run.s.FileTable[1].NewName, "GAME.COM");
  EXPECT_EQ(h.run.s.FileTable[2].NewName, "");
  EXPECT_EQ(h.dos.FilesIn("C:\\IN"), (Names{"FILES.BBS", "GAME.COM", "GAME.LZH"}));
  EXPECT_EQ(h.dos.Content("C:\\IN\\GAME.LZH"), lzh);
  EXPECT_NE(h.dos.Content("C:\\IN\\GAME.COM").find("SFX.DOC"), std::string::npos);
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "GAME.COM sfx\r\nGAME.LZH lzh\r\n");
  EXPECT_TRUE(h.dos.FilesIn("C:\\WORK").empty());
}

// The transcript with the lines that wrapped at column 80 joined again.
std::string Unwrapped(const std::string& screen) {
  std::string out;
  size_t column = 0;
  for (char c : screen) {
    if (c == '\n' && column == 80) {
      column = 0;
      continue;
    }
    column = c == '\n' ? 0 : column + 1;
    out += c;
  }
  return out;
}

// An upload replaced while it is converted (a caller sends it again) is
// never deleted or overwritten: renamed into place (a new file) or written
// in place (the same file, another size or time), under the old name that
// goes or the one the copy replaces, before or after the placement.
TEST(OldArchives, AnUploadReplacedMeanwhileStaysWithItsListingLine) {
  const std::string fresh = SimArchive({{"NEW.TXT", "the caller's second upload"}});
  auto renamedIn = [fresh](const char* path) {
    return [fresh, path](testing::SimDos& dos) { dos.AddFile(path, fresh); };
  };
  auto writtenIn = [fresh](const char* path) {
    return [fresh, path](testing::SimDos& dos) { dos.files[path].content = fresh; };
  };
  auto sameSizeLater = [](const char* path) {
    return [path](testing::SimDos& dos) {
      testing::SimFile& f = dos.files[path];
      f.content[f.content.size() - 1] ^= 1;
      f.time += 1;
    };
  };
  struct Case {
    const char* name;
    const char* old;              // A's old archive
    const char* whileConverting;  // the extraction line during which it changes
    std::function<void(testing::SimDos&)> change;
    const char* says;
    Names after;
  };
  const Case cases[] = {
      {"renamed in while converted",
       "A.ARC",
       "PKXARC C:\\IN\\A.ARC",
       renamedIn("C:\\IN\\A.ARC"),
       "C:\\IN\\A.ARC not converted: it changed while it was converted, and stays as it is now.\n",
       {"A.ARC", "B.ZIP", "FILES.BBS"}},
      {"written in while converted",
       "A.ARC",
       "PKXARC C:\\IN\\A.ARC",
       writtenIn("C:\\IN\\A.ARC"),
       "C:\\IN\\A.ARC not converted: it changed while it was converted, and stays as it is now.\n",
       {"A.ARC", "B.ZIP", "FILES.BBS"}},
      {"renamed in, same name",
       "A.ZIP",
       "PKUNZIP C:\\IN\\A.ZIP",
       renamedIn("C:\\IN\\A.ZIP"),
       "C:\\IN\\A.ZIP not converted: it changed while it was converted, and stays as it is now.\n",
       {"A.ZIP", "B.ZIP", "FILES.BBS"}},
      {"written in, same name and size",
       "A.ZIP",
       "PKUNZIP C:\\IN\\A.ZIP",
       sameSizeLater("C:\\IN\\A.ZIP"),
       "C:\\IN\\A.ZIP not converted: it changed while it was converted, and stays as it is now.\n",
       {"A.ZIP", "B.ZIP", "FILES.BBS"}},
      {"renamed in after its placement",
       "A.ARC",
       "PKXARC C:\\IN\\B.ARC",
       renamedIn("C:\\IN\\A.ARC"),
       "C:\\IN\\A.ARC changed while it was converted: it stays as it is now, and C:\\IN\\A.ZIP "
       "made from it before is removed.\n",
       {"A.ARC", "B.ZIP", "FILES.BBS"}},
      {"written in after its placement",
       "A.ARC",
       "PKXARC C:\\IN\\B.ARC",
       writtenIn("C:\\IN\\A.ARC"),
       "C:\\IN\\A.ARC changed while it was converted: it stays as it is now, and C:\\IN\\A.ZIP "
       "made from it before is removed.\n",
       {"A.ARC", "B.ZIP", "FILES.BBS"}},
      // The placed name was uploaded as well: neither upload is touched.
      {"both names uploaded after the placement",
       "A.ARC",
       "PKXARC C:\\IN\\B.ARC",
       [&](testing::SimDos& dos) {
         renamedIn("C:\\IN\\A.ARC")(dos);
         renamedIn("C:\\IN\\A.ZIP")(dos);
       },
       "C:\\IN\\A.ARC changed while it was converted: it stays as it is now, beside "
       "C:\\IN\\A.ZIP.\n",
       {"A.ARC", "A.ZIP", "B.ZIP", "FILES.BBS"}},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    const std::string old = c.old;
    h.dos.AddFile("C:\\IN\\" + old, kA);
    h.dos.AddFile("C:\\IN\\B.ARC", kB);
    const std::string listing = old + " a\r\nB.ARC b\r\n";
    h.dos.AddFile("C:\\IN\\FILES.BBS", listing);
    const std::string line = c.whileConverting;
    h.runner.effects[line] = [&c, line](testing::SimDos& dos, Console&) {
      const bool isA = line.find("\\A.") != std::string::npos;
      dos.AddFile(isA ? "A.DOC" : "B.DOC", std::string(400, isA ? 'a' : 'b'));
      c.change(dos);
    };
    const std::string screen = Unwrapped(h.Start("C:\\IN\\*.* /Z BATCH"));
    EXPECT_NE(screen.find(c.says), std::string::npos) << c.name << "\n" << screen;
    EXPECT_EQ(h.dos.FilesIn("C:\\IN"), c.after) << c.name;
    EXPECT_NE(h.dos.Content("C:\\IN\\" + old), kA) << c.name;  // the second upload stands
    EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), old + " a\r\nB.ZIP b\r\n") << c.name;
    EXPECT_EQ(h.run.s.FileTable[1].Outcome, FileOutcome::GivenUp) << c.name;
    EXPECT_EQ(h.run.s.FileTable[1].Reason, "it changed while it was converted") << c.name;
    // The report shows it unconverted; the totals count B alone.
    EXPECT_EQ(h.run.s.FileTable[1].PackedSize[1], h.run.s.FileTable[1].OldSize) << c.name;
    EXPECT_EQ(h.run.s.TotalOldBytes, static_cast<double>(kB.size())) << c.name;
  }
}

// The copy over the file's own old archive is guarded to the end: an
// upload sent again while the copy runs (after the check before it) is not
// replaced; the copy to a free name may replace nothing.
TEST(OldArchives, TheCopyOverTheSameNameReplacesOnlyTheFileConverted) {
  const std::string fresh = SimArchive({{"NEW.TXT", "the caller's second upload"}});
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\A.ZIP", kA);
  h.dos.AddFile("C:\\IN\\B.ARC", kB);
  h.dos.AddFile("C:\\IN\\FILES.BBS", "A.ZIP a\r\nB.ARC b\r\n");
  FileIdentity atStart;
  ASSERT_EQ(h.dos.Identify("C:\\IN\\A.ZIP", atStart), 0);
  std::optional<FileIdentity> guardA = FileIdentity{}, guardB = FileIdentity{};
  h.runner.before["copy A.ZIP C:\\IN\\A.ZIP"] = [&](testing::SimDos& dos) {
    guardA = h.runner.copyOver;
    dos.AddFile("C:\\IN\\A.ZIP", fresh);
  };
  h.runner.before["copy B.ZIP C:\\IN\\B.ZIP"] = [&](testing::SimDos&) {
    guardB = h.runner.copyOver;
  };
  const std::string screen = Unwrapped(h.Start("C:\\IN\\*.* /Z BATCH"));
  EXPECT_TRUE(guardA && *guardA == atStart);
  // The copy to the free name B.ZIP may replace nothing.
  EXPECT_TRUE(guardB && *guardB == FileIdentity{});
  EXPECT_FALSE(h.runner.copyOver.has_value());
  EXPECT_NE(screen.find("The destination changed meanwhile\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("C:\\IN\\A.ZIP not converted: it changed while it was converted, and "
                        "stays as it is now.\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(h.dos.Content("C:\\IN\\A.ZIP"), fresh);
  EXPECT_EQ(h.dos.FilesIn("C:\\IN"), (Names{"A.ZIP", "B.ZIP", "FILES.BBS"}));
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "A.ZIP a\r\nB.ZIP b\r\n");
  EXPECT_EQ(h.run.s.FileTable[1].Outcome, FileOutcome::GivenUp);
}

// An upload that takes the free new name while the copy runs is neither
// replaced, nor taken for the copy, nor deleted: it stays, and so does the
// old archive with its listing line.
TEST(OldArchives, AnUploadTakingTheFreeNameDuringTheCopyStays) {
  const std::string stranger = SimArchive({{"OTHER.TXT", "a caller's own B.ZIP"}});
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\B.ARC", kB);
  h.dos.AddFile("C:\\IN\\FILES.BBS", "B.ARC b\r\n");
  h.runner.before["copy B.ZIP C:\\IN\\B.ZIP"] = [&](testing::SimDos& dos) {
    dos.AddFile("C:\\IN\\B.ZIP", stranger);
  };
  const std::string screen = Unwrapped(h.Start("C:\\IN\\*.* /Z BATCH"));
  EXPECT_NE(screen.find("The destination changed meanwhile\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("C:\\IN\\B.ARC left as it was: its new name B.ZIP was taken by another "
                        "upload meanwhile"),
            std::string::npos)
      << screen;
  EXPECT_EQ(h.dos.Content("C:\\IN\\B.ZIP"), stranger);
  EXPECT_EQ(h.dos.Content("C:\\IN\\B.ARC"), kB);
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "B.ARC b\r\n");
  EXPECT_EQ(h.run.s.FileTable[1].Outcome, FileOutcome::GivenUp);
  EXPECT_EQ(h.run.s.FileTable[1].PackedSize[1], h.run.s.FileTable[1].OldSize);
}

}  // namespace
}  // namespace kolbex
