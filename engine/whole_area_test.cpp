// Whole-area runs on the simulated machine: several targets over the same
// unpacked files, later targets that fail, given-up files, the listing, the
// error limit, an off-drive work directory and clashing names.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "driver/program.h"
#include "testing/sim_machine.h"

namespace kolbex {
namespace {

using testing::Harness;
using testing::SimArchive;
using Lines = std::vector<std::string>;
using Names = std::vector<std::string>;

// CheckResult turns down a first result under a tenth of the old size, so this string has to be
// longer than 50 bytes for the 5-byte stub used further down to be rejected. The 400-character
// member provides that length. Expected sizes and contents are taken from this constant, not
// written out as numbers.
const std::string kGame = SimArchive({{"GAME.DOC", std::string(400, 'd')}, {"PLAY.EXE", "run"}});

// The packing commands of the run with what each found to pack.
std::vector<std::pair<std::string, Names>> Packed(const Harness& h) { return h.runner.packed; }

// The packers move their input into the archive, which empties the work directory, so a later
// target sees GAME.DOC and PLAY.EXE only if the run puts them back. The command lists also pin
// that one extraction serves all targets, and that the copy into C:\IN follows the first packing
// alone, because CheckResult calls PlaceResult only while PlacedName is empty.
TEST(SeveralTargets, EveryPackerSeesWhatTheExtractionLeft) {
  struct Case {
    const char* switches;
    Lines lines;          // every command of the run
    Names packers;        // the packing commands, each of which saw GAME.DOC and PLAY.EXE
    const char* newName;  // placed and listed
    Names inputAfter;     // C:\IN after the run
  };
  // Both ways of placing are covered. GAME.ZIP and GAME.PAK are free names, so the source is
  // removed as a separate step later. With /P, /C or SAMEXT the new name equals the source's own,
  // so PlaceResult takes its ownName branch: the copy lands on the upload itself and no old
  // archive is left pending.
  const Case cases[] = {
      {"/Z /H /O",
       {"PKXARC C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*", "copy GAME.ZIP C:\\IN\\GAME.ZIP",
        "zoo m GAME.ZOO *.*", "lharc m /m GAME.LZH *.*"},
       {"pkzip -m -ex GAME.ZIP *.*", "zoo m GAME.ZOO *.*", "lharc m /m GAME.LZH *.*"},
       "GAME.ZIP",
       {"GAME.ZIP"}},
      {"/P /Z",
       {"PKXARC C:\\IN\\GAME.ARC", "pkarc m GAME.ARC *.*", "copy GAME.ARC C:\\IN\\GAME.ARC",
        "pkzip -m -ex GAME.ZIP *.*"},
       {"pkarc m GAME.ARC *.*", "pkzip -m -ex GAME.ZIP *.*"},
       "GAME.ARC",
       {"GAME.ARC"}},
      {"/C /K /X",
       {"PKXARC C:\\IN\\GAME.ARC", "arc -m GAME.ARC *.*", "copy GAME.ARC C:\\IN\\GAME.ARC",
        "pak m GAME.PAK *.*", "lharc m /m GAME     *.*", "Lharc s /m GAME    "},
       {"arc -m GAME.ARC *.*", "pak m GAME.PAK *.*", "lharc m /m GAME     *.*"},
       "GAME.ARC",
       {"GAME.ARC"}},
      {"/Z /H SAMEXT",
       {"PKXARC C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ARC *.*", "copy GAME.ARC C:\\IN\\GAME.ARC",
        "lharc m /m GAME.ARC *.*"},
       {"pkzip -m -ex GAME.ARC *.*", "lharc m /m GAME.ARC *.*"},
       "GAME.ARC",
       {"GAME.ARC"}},
      {"/K /H",
       {"PKXARC C:\\IN\\GAME.ARC", "pak m GAME.PAK *.*", "copy GAME.PAK C:\\IN\\GAME.PAK",
        "lharc m /m GAME.LZH *.*"},
       {"pak m GAME.PAK *.*", "lharc m /m GAME.LZH *.*"},
       "GAME.PAK",
       {"GAME.PAK"}},
  };
  for (const Case& c : cases) {
    // A fresh harness for each row keeps commands, files and counters of one switch set out of the
    // next.
    Harness h;
    h.InstallArchivers();
    h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
    h.Start(std::string("C:\\IN\\*.ARC ") + c.switches + " NOBBS BATCH");
    EXPECT_EQ(h.runner.lines, c.lines) << c.switches;
    std::vector<std::pair<std::string, Names>> expected;
    // Each packer is paired with the same two names, so a packer that found an empty directory, or
    // an archive left by the target before it, fails the comparison.
    for (const std::string& p : c.packers) expected.emplace_back(p, Names{"GAME.DOC", "PLAY.EXE"});
    EXPECT_EQ(Packed(h), expected) << c.switches;
    EXPECT_EQ(h.run.s.FileTable[1].NewName, c.newName) << c.switches;
    EXPECT_EQ(h.dos.FilesIn("C:\\IN"), c.inputAfter) << c.switches;
    // The simulated packers give the same bytes for the same files, so a repacked archive can be
    // compared with kGame directly.
    EXPECT_EQ(h.dos.Content(std::string("C:\\IN\\") + c.newName), kGame) << c.switches;
    // Every target's archive was measured into its own column.
    for (int t = 1; t <= h.run.s.TargetCount; ++t) {
      const float size = h.run.s.FileTable[1].PackedSize[static_cast<size_t>(t)];
      // A plain archive is as long as kGame, and the self-extractor that /X makes is 6 bytes
      // longer. Either length passes for any column here; LzhWithZAndXFillsBothColumns ties the
      // lengths to their columns.
      EXPECT_TRUE(size == kGame.size() || size == kGame.size() + 6) << c.switches << " " << t;
    }
    // ReplacedCount goes up once for each target that passes CheckResult, not once for each file:
    // /Z /H /O on this one archive gives 3.
    EXPECT_EQ(h.run.s.ReplacedCount, h.run.s.TargetCount) << c.switches;
    EXPECT_TRUE(h.dos.FilesIn("C:\\WORK").empty()) << c.switches;
    EXPECT_FALSE(h.area.keeping) << c.switches;
  }
}

// Setting the unpacked files aside is needed only when a second packer follows, so a single target
// must leave no such entry in the log.
TEST(SeveralTargets, ASingleTargetKeepsNothingAside) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  h.Start("C:\\IN\\*.ARC /Z NOBBS BATCH");
  // With a start position of 0, rfind can match only at the beginning of the entry, so this is a
  // test for the prefix.
  for (const std::string& entry : h.dos.log) EXPECT_NE(entry.rfind("keep", 0), 0u) << entry;
  EXPECT_EQ(h.run.s.FileTable[1].NewName, "GAME.ZIP");
}

// The last two targets matter here: /H makes an archive that again bears the source's name,
// DOCS.LZH, yet it is only measured. The listing has to follow the first target, and the old
// DOCS.LZH must still go.
TEST(SeveralTargets, TheListingNamesThePlacedArchive) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\DOCS.LZH", kGame);
  h.dos.AddFile("C:\\IN\\FILES.BBS", "DOCS.LZH  the docs\r\n");
  h.Start("C:\\IN\\*.* /Z /H /O BATCH");
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "DOCS.ZIP  the docs\r\n");
  EXPECT_EQ(h.dos.Content("C:\\IN\\DOCS.ZIP"), kGame);
  EXPECT_FALSE(h.dos.Exists("C:\\IN\\DOCS.LZH"));
}

// By the time /H runs, GAME.ZIP has been placed and PlacedName is set, so CheckResult records the
// failure and returns Flow::Next instead of raising an error or trying another extractor.
TEST(LaterTarget, FailsOnlyItsOwnColumn) {
  struct Case {
    const char* name;
    bool makesArchive;
    size_t size;
    float column;  // what H's column shows
  };
  // The two rows take different exits of CheckResult. Without an archive the open fails before
  // PackedSize is written, so the old size stays. With 5 bytes the column is written first and the
  // ratio check rejects the archive afterwards, so 5 remains.
  const Case cases[] = {
      {"no archive: the old size stays", false, 0, static_cast<float>(kGame.size())},
      {"too small: the rejected length shows", true, 5, 5.0f},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
    h.dos.AddFile("C:\\IN\\FILES.BBS", "GAME.ARC  a game\r\n");
    const bool make = c.makesArchive;
    const size_t size = c.size;
    // The scripted effect takes the place of the packer's normal one. The flags are copied into
    // the lambda because it runs later, inside Start.
    h.runner.effects["lharc m /m GAME.LZH *.*"] = [make, size](testing::SimDos& dos, Console&) {
      if (make) dos.AddFile("GAME.LZH", std::string(size, 'h'));
    };
    const std::string screen = h.Start("C:\\IN\\*.ARC /Z /H BATCH");
    Lines got = h.runner.lines;
    // Only the first four commands are compared in order. The min keeps resize from padding a
    // shorter list with empty strings, which would blur the failure message.
    got.resize(std::min<size_t>(got.size(), 4));
    EXPECT_EQ(got, (Lines{"PKXARC C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*",
                          "copy GAME.ZIP C:\\IN\\GAME.ZIP", "lharc m /m GAME.LZH *.*"}))
        << c.name;
    // All commands are searched here, including those cut off above: neither form of a fallback
    // extraction may appear.
    for (const std::string& line : h.runner.lines) {
      EXPECT_EQ(line.find(" E C:\\IN\\GAME.ARC"), std::string::npos) << c.name << ": " << line;
      EXPECT_EQ(line.find("Pkunzip"), std::string::npos) << c.name << ": " << line;
    }
    const FileRecord& rec = h.run.s.FileTable[1];
    EXPECT_EQ(rec.PackedSize[1], static_cast<float>(kGame.size())) << c.name;  // Z
    EXPECT_EQ(rec.PackedSize[2], c.column) << c.name;                          // H
    EXPECT_EQ(rec.NewName, "GAME.ZIP") << c.name;
    EXPECT_EQ(h.dos.FilesIn("C:\\IN"), (Names{"FILES.BBS", "GAME.ZIP"})) << c.name;
    EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "GAME.ZIP  a game\r\n") << c.name;
    // Only /Z passed its check; both failing exits of CheckResult return before the counter is
    // raised.
    EXPECT_EQ(h.run.s.ReplacedCount, 1) << c.name;
    // PlaceResult adds to the totals, so they cover the one archive that was placed and nothing
    // from the rejected target.
    EXPECT_EQ(h.run.s.TotalNewBytes, static_cast<float>(kGame.size())) << c.name;
    EXPECT_TRUE(h.dos.FilesIn("C:\\WORK").empty()) << c.name;
    EXPECT_NE(screen.find("Free disk space"), std::string::npos) << c.name;
  }
}

// The first target fails its check while PlacedName is still empty, so each failure leads to
// TryOtherExtractor. The number of attempts must be limited for the file as a whole, and a second
// target that could succeed must not extend it.
TEST(Fallback, IsBoundedPerFileHoweverManyPacksSucceed) {
  // The first target never makes an archive; the second always would.
  Harness h;
  h.InstallArchivers();
  h.runner.failing.insert("PKARC");
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  h.Start("C:\\IN\\*.ARC /P /Z NOBBS BATCH");
  int extractions = 0;
  for (const std::string& line : h.runner.lines) {
    // Any command naming the upload counts. That includes a copy onto it, since /P would place its
    // result as GAME.ARC, so an unexpected placement would raise the number too.
    extractions += line.find("C:\\IN\\GAME.ARC") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(extractions, 4);  // the extraction and three re-extractions
  // Each failed check of the result counts as one error, so four extractions give four errors.
  EXPECT_LT(h.run.s.ErrorCount, 5);
  EXPECT_EQ(h.dos.Content("C:\\IN\\GAME.ARC"), kGame);
  EXPECT_EQ(h.run.s.FileTable[1].NewName, "");
  EXPECT_TRUE(h.dos.FilesIn("C:\\WORK").empty());
}

// The PATH is read once at start-up, so a run looks for each archiver once;
// one that is missing is looked for again at every file that needs it.
TEST(Locator, EachArchiverFoundIsLookedForOncePerRun) {
  // Counts the attempts to open the program in a directory. The backslash before and the dot after
  // the name make it match the whole base name, whatever the extension.
  auto probesOf = [](const Harness& h, const std::string& program) {
    int n = 0;
    for (const std::string& line : h.dos.log) {
      n += line.rfind("open ", 0) == 0 && line.find("\\" + program + ".") != std::string::npos;
    }
    return n;
  };
  // LHARC is removed so that its search fails, while the three ARC files need only archivers that
  // are installed. The number of LZH files therefore sets how often the missing program is wanted.
  auto area = [](Harness& h, int lzhFiles) {
    h.InstallArchivers();
    h.dos.RemoveFile("C:\\BIN\\LHARC.EXE");
    h.env.vars["PATH"] = "C:\\DOS;C:\\BIN";
    for (const char* name : {"A", "B", "C"})
      h.dos.AddFile(std::string("C:\\IN\\") + name + ".ARC", kGame);
    for (int i = 0; i < lzhFiles; ++i)
      h.dos.AddFile("C:\\IN\\L" + std::to_string(i) + ".LZH", kGame);
    h.Start("C:\\IN\\*.* /Z NOBBS BATCH");
  };
  Harness one, two;
  area(one, 1);
  area(two, 2);
  // C:\DOS, then C:\BIN, for .EXE.
  EXPECT_EQ(probesOf(two, "PKZIP"), 2);
  // Three ARC files need this extractor, yet only the first causes a search: one probe in each of
  // the two directories.
  EXPECT_EQ(probesOf(two, "PKXARC"), 2);
  // Without this check the proportion below would also hold for 0 and 0.
  EXPECT_GT(probesOf(one, "LHARC"), 0);
  // Only the proportion is fixed, not how many probes one failed search takes: two LZH files cost
  // twice what one does, because a failure is not remembered.
  EXPECT_EQ(probesOf(two, "LHARC"), 2 * probesOf(one, "LHARC"));
  // Every file is still unpacked and packed by the same command lines.
  for (const char* name : {"A", "B", "C"}) {
    const std::string arc = std::string("C:\\IN\\") + name + ".ARC";
    EXPECT_NE(std::find(two.runner.lines.begin(), two.runner.lines.end(), "PKXARC " + arc),
              two.runner.lines.end())
        << arc;
    EXPECT_EQ(two.dos.Content(std::string("C:\\IN\\") + name + ".ZIP"), kGame) << name;
  }
}

// A.ARC is given up in four different ways, and B.ARC is converted right after it in the same work
// directory. Files left over from A would be packed into B.ZIP.
TEST(GivenUp, LeavesNothingForTheNextArchive) {
  const std::string kA = SimArchive({{"A1.TXT", std::string(400, '1')}, {"A2.TXT", "two"}});
  const std::string kB = SimArchive({{"B1.TXT", std::string(400, 'b')}});
  struct Case {
    const char* name;
    const char* keywords;
    // Changes the harness after the archivers are installed and before the run starts.
    std::function<void(Harness&)> script;
  };
  const Case cases[] = {
      {"NOOTHER", "NOOTHER",
       [](Harness& h) { h.runner.effects["pkzip -m -ex A.ZIP *.*"] = [](auto&, auto&) {}; }},
      {"fallbacks exhausted", "",
       [](Harness& h) { h.runner.effects["pkzip -m -ex A.ZIP *.*"] = [](auto&, auto&) {}; }},
      {"a rejected first result", "",
       [](Harness& h) {
         // A tiny archive, and the files left in place.
         h.runner.effects["pkzip -m -ex A.ZIP *.*"] = [](testing::SimDos& dos, Console&) {
           // One byte is under a tenth of kA, so CheckResult returns Flow::EndFile without trying
           // another extractor. The members of A are still lying in the work directory at that
           // point.
           dos.AddFile("A.ZIP", "z");
         };
       }},
      {"an error ignored in the fallback", "",
       [](Harness& h) {
         h.runner.effects["pkzip -m -ex A.ZIP *.*"] = [](auto&, auto&) {};
         // Error 5 means the command could not be started. The failure happens inside the
         // fallback, where CheckResult turns Flow::Returned into Flow::EndFile.
         h.runner.startErrors["Pak E C:\\IN\\A.ARC"] = 5;
       }},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    h.dos.AddFile("C:\\IN\\A.ARC", kA);
    h.dos.AddFile("C:\\IN\\B.ARC", kB);
    h.dos.AddFile("C:\\IN\\FILES.BBS", "A.ARC first\r\nB.ARC second\r\n");
    c.script(h);
    h.Start(std::string("C:\\IN\\*.ARC /Z BATCH ") + c.keywords);
    // This has to be an ASSERT, because calling back() on an empty vector is undefined.
    ASSERT_FALSE(h.runner.packed.empty()) << c.name;
    // The last packing command must be B's and must have seen B1.TXT alone; A1.TXT or A2.TXT here
    // would mean the directory was not emptied.
    EXPECT_EQ(h.runner.packed.back(),
              (std::pair<std::string, Names>{"pkzip -m -ex B.ZIP *.*", {"B1.TXT"}}))
        << c.name;
    EXPECT_EQ(h.dos.Content("C:\\IN\\B.ZIP"), kB) << c.name;
    EXPECT_EQ(h.dos.Content("C:\\IN\\A.ARC"), kA) << c.name;
    EXPECT_FALSE(h.dos.Exists("C:\\IN\\A.ZIP")) << c.name;
    EXPECT_EQ(h.run.s.FileTable[1].NewName, "") << c.name;
    // The given-up file keeps its old name in the listing while its neighbour is renamed, so one
    // failure does not hold back the update.
    EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "A.ARC first\r\nB.ZIP second\r\n") << c.name;
    EXPECT_TRUE(h.dos.FilesIn("C:\\WORK").empty()) << c.name;
  }
}

// A run refuses to start in a work directory that is not empty, so files left by a given-up
// archive would block the following run.
TEST(GivenUp, TheNextRunIsNotRefused) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\A.ARC", SimArchive({{"A1.TXT", std::string(400, '1')}}));
  h.runner.effects["pkzip -m -ex A.ZIP *.*"] = [](auto&, auto&) {};
  h.Start("C:\\IN\\*.ARC /Z NOBBS BATCH NOOTHER");
  Harness next;
  next.InstallArchivers();
  // The second harness takes over the disk as the first run left it, but not the scripted packer,
  // so this time A.ZIP can be made.
  next.dos.files = h.dos.files;
  next.dos.dirs = h.dos.dirs;
  const std::string screen = next.Start("C:\\IN\\*.ARC /Z NOBBS BATCH");
  EXPECT_EQ(screen.find("The temporary directory must be empty."), std::string::npos) << screen;
  EXPECT_TRUE(next.dos.Exists("C:\\IN\\A.ZIP"));
}

// A.LZH is handled first, so a source type carried over from it would unpack B.DAT with the LZH
// tool instead of PAK.
TEST(SourceType, StartsEmptyForEveryFile) {
  struct Case {
    const char* switches;
    Lines lines;
    const char* newName;  // of B.DAT
  };
  const Case cases[] = {
      // A name with no row in the type table is unpacked with PAK, also
      // after an LZH archive.
      {"/X",
       {"lharc s /m C:\\IN\\A.LZH", "copy A.COM C:\\IN\\A.COM", "PAK E C:\\IN\\B.DAT",
        "lharc m /m B     *.*", "Lharc s /m B    ", "copy B.COM C:\\IN\\B.COM"},
       "B.COM"},
      // With another target the LZH is unpacked for it; X still wraps the
      // archive itself.
      {"/Z /X",
       {"LHARC E C:\\IN\\A.LZH", "pkzip -m -ex A.ZIP *.*", "copy A.ZIP C:\\IN\\A.ZIP",
        "lharc s /m C:\\IN\\A.LZH", "PAK E C:\\IN\\B.DAT", "pkzip -m -ex B.ZIP *.*",
        "copy B.ZIP C:\\IN\\B.ZIP", "lharc m /m B     *.*", "Lharc s /m B    "},
       "B.ZIP"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    h.dos.AddFile("C:\\IN\\A.LZH", SimArchive({{"A1.TXT", std::string(400, 'a')}}));
    h.dos.AddFile("C:\\IN\\B.DAT", SimArchive({{"B1.TXT", std::string(400, 'b')}}));
    h.Start(std::string("C:\\IN\\*.* ") + c.switches + " NOBBS BATCH");
    EXPECT_EQ(h.runner.lines, c.lines) << c.switches;
    // The table counts from 1 in the order the files were found: A.LZH is 1 and B.DAT is 2.
    EXPECT_EQ(h.run.s.FileTable[2].NewName, c.newName) << c.switches;
  }
}

TEST(SourceType, LzhWithZAndXFillsBothColumns) {
  Harness h;
  h.InstallArchivers();
  const std::string lzh = SimArchive({{"A1.TXT", std::string(400, 'a')}});
  h.dos.AddFile("C:\\IN\\A.LZH", lzh);
  h.Start("C:\\IN\\*.LZH /Z /X NOBBS BATCH");
  const FileRecord& rec = h.run.s.FileTable[1];
  EXPECT_EQ(rec.PackedSize[1], static_cast<float>(lzh.size()));      // the ZIP
  EXPECT_EQ(rec.PackedSize[2], static_cast<float>(lzh.size() + 6));  // the wrapped LZH
  // The wrapped archive is measured but not placed, as /X is the second target, and the old A.LZH
  // is gone.
  EXPECT_EQ(h.dos.FilesIn("C:\\IN"), (Names{"A.ZIP"}));
}

// Each file costs four errors, one for the first result and three for the fallbacks, so 512 files
// give 512 * 4 = 2048, and the limit is met on the last one, J511.DAT.
TEST(ErrorLimit, EndsTheRunLikeEscWithTheReport) {
  Harness h;
  h.InstallArchivers();
  // 512 files that are no archives: four failed result checks each.
  for (int i = 0; i < 512; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "J%03d.DAT", i);
    h.dos.AddFile(std::string("C:\\IN\\") + name, "not an archive");
  }
  const std::string screen = h.Start("C:\\IN\\*.* /Z NOBBS BATCH");
  EXPECT_EQ(h.run.s.ErrorCount, 2048);
  EXPECT_NE(screen.find("Aborted due to Error or ESC keyin!\n"), std::string::npos);
  EXPECT_NE(screen.find("J511.DAT"), std::string::npos);
  EXPECT_NE(screen.find(" For a difference in Compression of "), std::string::npos);
  EXPECT_EQ(h.dos.FilesIn("C:\\IN").size(), 512u);
}

// Stopping at the limit must not lose finished work: A.ARC is already converted, so its listing
// entry is still updated.
TEST(ErrorLimit, TheArchivesAlreadyReplacedAreListed) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\A.ARC", kGame);
  h.dos.AddFile("C:\\IN\\B.DAT", "not an archive");
  h.dos.AddFile("C:\\IN\\C.DAT", "not an archive");
  h.dos.AddFile("C:\\IN\\FILES.BBS", "A.ARC a\r\nB.DAT b\r\nC.DAT c\r\n");
  // Start must leave this value alone. A.ARC adds nothing and B.DAT adds four, so 2044 + 4 reaches
  // 2048 before C.DAT is taken up.
  h.run.s.ErrorCount = 2044;  // as if a large area had failed before
  const std::string screen = h.Start("C:\\IN\\*.* /Z BATCH");
  EXPECT_EQ(h.run.s.ErrorCount, 2048);
  EXPECT_NE(screen.find("Aborted due to Error or ESC keyin!\n"), std::string::npos);
  EXPECT_NE(screen.find(" Total Bytes of files:\n"), std::string::npos);
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "A.ZIP a\r\nB.DAT b\r\nC.DAT c\r\n");
  // Keeps the loop below from passing merely because no command ran.
  EXPECT_FALSE(h.runner.lines.empty());
  // C's turn never came.
  for (const std::string& line : h.runner.lines) EXPECT_EQ(line.find("C.DAT"), std::string::npos);
}

// The work directory holds the user's own files here, and the run empties its work directory, so
// the refusal has to come before any command or deletion.
TEST(WorkDirectory, OffEveryDriveIsRefusedBeforeAnythingIsTouched) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  h.dos.AddFile("C:\\WORK\\NOTES.TXT", "my notes");
  h.dos.AddFile("C:\\WORK\\DATA.DAT", "my data");
  h.dos.SetOffDrive();
  const std::string screen = h.Start("C:\\IN\\*.ARC /Z BATCH");
  EXPECT_NE(screen.find("The current directory lies on no drive"), std::string::npos) << screen;
  EXPECT_NE(screen.find("KOLBEX_DRIVE_<letter>"), std::string::npos) << screen;
  EXPECT_TRUE(h.runner.lines.empty());
  EXPECT_EQ(h.dos.Content("C:\\WORK\\NOTES.TXT"), "my notes");
  EXPECT_EQ(h.dos.Content("C:\\WORK\\DATA.DAT"), "my data");
  EXPECT_EQ(h.dos.Content("C:\\IN\\GAME.ARC"), kGame);
  // The content checks cover three known files; the log shows a deletion of any other as well.
  for (const std::string& entry : h.dos.log) EXPECT_NE(entry.rfind("delete", 0), 0u) << entry;
}

// Each upload has its own content, so the test can tell whose archive stands under a name. In the
// first row GAME.ARC gets GAME.ZIP, and GAME.LZH then finds the name taken and stays. In the
// second the name belongs to an upload from the start, so GAME.ARC stays.
TEST(NameClash, NoUploadOverwritesAnother) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> area;  // besides FILES.BBS
    std::vector<std::pair<std::string, std::string>> after;
    const char* listingAfter;
  };
  const std::string kArc = SimArchive({{"ARC.TXT", std::string(400, 'a')}});
  const std::string kLzh = SimArchive({{"LZH.TXT", std::string(400, 'l')}});
  const std::string kZip = SimArchive({{"ZIP.TXT", std::string(400, 'z')}});
  const Case cases[] = {
      {"GAME.ARC and GAME.LZH",
       {{"GAME.ARC", kArc}, {"GAME.LZH", kLzh}},
       {{"GAME.LZH", kLzh}, {"GAME.ZIP", kArc}},
       "GAME.ZIP one\r\nGAME.LZH two\r\n"},
      {"GAME.ARC beside GAME.ZIP",
       {{"GAME.ARC", kArc}, {"GAME.ZIP", kZip}},
       {{"GAME.ARC", kArc}, {"GAME.ZIP", kZip}},
       "GAME.ARC one\r\nGAME.ZIP two\r\n"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    std::string listing;
    // One ending for each entry of area, used by index, so a row may hold at most two files.
    const char* words[] = {" one\r\n", " two\r\n"};
    for (size_t i = 0; i < c.area.size(); ++i) {
      h.dos.AddFile("C:\\IN\\" + c.area[i].first, c.area[i].second);
      listing += c.area[i].first + words[i];
    }
    h.dos.AddFile("C:\\IN\\FILES.BBS", listing);
    h.Start("C:\\IN\\GAME.* /Z BATCH");
    Names expectedNames = {"FILES.BBS"};
    for (const auto& [name, content] : c.after) {
      expectedNames.push_back(name);
      EXPECT_EQ(h.dos.Content("C:\\IN\\" + name), content) << c.name << " " << name;
    }
    // FilesIn is compared as a sorted list, so the rows may name their files in any order.
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(h.dos.FilesIn("C:\\IN"), expectedNames) << c.name;
    EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), c.listingAfter) << c.name;
    EXPECT_TRUE(h.dos.FilesIn("C:\\WORK").empty()) << c.name;
  }
}

}  // namespace
}  // namespace kolbex

namespace kolbex {
namespace {

TEST(Placement, ACopyCutShortIsRemovedAndTheOldArchiveStays) {
  testing::Harness h;
  h.InstallArchivers();
  const std::string game = testing::SimArchive({{"GAME.DOC", std::string(400, 'd')}});
  h.dos.AddFile("C:\\IN\\GAME.ARC", game);
  h.dos.AddFile("C:\\IN\\FILES.BBS", "GAME.ARC  a game\r\n");
  // A full disk: the copy stops half-way.
  h.runner.effects["copy GAME.ZIP C:\\IN\\GAME.ZIP"] = [](testing::SimDos& dos, Console&) {
    const std::string whole = dos.Content("GAME.ZIP");
    // The fragment must be a true beginning of the archive. Other bytes would compare as
    // CopyState::Other, and PlaceResult would leave the file in place as another upload's.
    dos.AddFile("C:\\IN\\GAME.ZIP", whole.substr(0, whole.size() / 2));
  };
  h.Start("C:\\IN\\*.ARC /Z /H BATCH");
  EXPECT_EQ(h.dos.FilesIn("C:\\IN"), (std::vector<std::string>{"FILES.BBS", "GAME.ARC"}));
  EXPECT_EQ(h.dos.Content("C:\\IN\\GAME.ARC"), game);
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "GAME.ARC  a game\r\n");
  EXPECT_TRUE(h.dos.FilesIn("C:\\WORK").empty());
  // Given up at its first target: H never ran.
  for (const std::string& line : h.runner.lines) EXPECT_EQ(line.find("lharc"), std::string::npos);
}

}  // namespace
}  // namespace kolbex
