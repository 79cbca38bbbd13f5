// The conversion engine on the simulated machine: the exact command lines of
// each scenario, and the files before and after.

#include <gtest/gtest.h>

#include <algorithm>

#include "driver/program.h"
#include "output/numbers.h"
#include "testing/sim_machine.h"

namespace kolbex {
namespace {

using testing::Harness;
using testing::SimArchive;
using Lines = std::vector<std::string>;

// One archive content stands for every source type: the tests add the same bytes as .ARC, .ZIP,
// .LZH or .EXE, and ProcessFile picks the type from FullName alone. Its size must stay above 300
// bytes and at most 1000, because tests below subtract with unsigned sizes.
const std::string kGame = SimArchive({{"GAME.DOC", std::string(400, 'd')}, {"PLAY.EXE", "run"}});

// Every command line of the run (NOBBS runs issue no listing copy).
Lines Commands(const Harness& h) { return h.runner.lines; }

TEST(Extraction, CommandBySourceTypeAndOverride) {
  struct Case {
    const char* file;
    const char* keywords;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\IN\\GAME.ARC", "", "PKXARC C:\\IN\\GAME.ARC"},
      {"C:\\IN\\GAME.PAK", "", "PAK E C:\\IN\\GAME.PAK"},
      {"C:\\IN\\GAME.ZIP", "", "PKUNZIP C:\\IN\\GAME.ZIP"},
      {"C:\\IN\\GAME.ZOO", "", "ZOO -E C:\\IN\\GAME.ZOO"},
      {"C:\\IN\\GAME.LZH", "", "LHARC E C:\\IN\\GAME.LZH"},
      {"C:\\IN\\GAME.LBR", "", "lue C:\\IN\\GAME.LBR"},
      {"C:\\IN\\GAME.ARJ", "", "UNARJ e C:\\IN\\GAME.ARJ"},
      {"C:\\IN\\GAME.RAR", "", "UNRAR e C:\\IN\\GAME.RAR"},
      {"C:\\IN\\GAME.RAR", "USEZIP", "Pkunzip C:\\IN\\GAME.RAR"},
      {"C:\\IN\\GAME.EXE", "", "C:\\IN\\GAME.EXE"},
      {"C:\\IN\\GAME.COM", "", "C:\\IN\\GAME.COM"},
      {"C:\\IN\\GAME.DAT", "", "PAK E C:\\IN\\GAME.DAT"},
      // The last row that occurs anywhere in FullName wins, directory included.
      {"C:\\OLD.LZH\\GAME.ZIP", "", "LHARC E C:\\OLD.LZH\\GAME.ZIP"},
      {"C:\\IN\\GAME.ZIP", "USEPAK", "Pak E C:\\IN\\GAME.ZIP"},
      {"C:\\IN\\GAME.ZIP", "USEARC", "Arc E C:\\IN\\GAME.ZIP"},
      {"C:\\IN\\GAME.ZIP", "USEPKA", "Pkxarc C:\\IN\\GAME.ZIP"},
      {"C:\\IN\\GAME.ARC", "USEZIP", "Pkunzip C:\\IN\\GAME.ARC"},
      {"C:\\IN\\GAME.ARC", "USELHA", "LHARC E C:\\IN\\GAME.ARC"},
      {"C:\\IN\\GAME.EXE", "USEPAK USEZIP", "Pkunzip C:\\IN\\GAME.EXE"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    std::string path = c.file;
    std::string dir = path.substr(0, path.rfind('\\') + 1);
    h.dos.MakeDir(dir.substr(0, dir.size() - 1));
    h.dos.AddFile(path, kGame);
    h.Start(dir + "*.* /Z NOBBS BATCH " + c.keywords);
    ASSERT_FALSE(h.runner.lines.empty()) << c.file;
    EXPECT_EQ(h.runner.lines[0], c.expected) << c.file << " " << c.keywords;
  }
}

// lines holds the start of the expected command list, while inputAfter is the complete content of
// C:\IN, so an old archive left behind or an extra result fails the row.
struct TargetCase {
  const char* switches;
  const char* file;
  Lines lines;
  std::vector<std::string> inputAfter;  // files of C:\IN after the run
};

TEST(Repacking, EveryTargetsCommandLines) {
  const TargetCase cases[] = {
      {"/P",
       "GAME.ARC",
       {"PKXARC C:\\IN\\GAME.ARC", "pkarc m GAME.ARC *.*", "copy GAME.ARC C:\\IN\\GAME.ARC"},
       {"GAME.ARC"}},
      {"/A",
       "GAME.ZIP",
       {"PKUNZIP C:\\IN\\GAME.ZIP", "arca GAME.ARC *.*", "copy GAME.ARC C:\\IN\\GAME.ARC"},
       {"GAME.ARC"}},
      {"/C",
       "GAME.ZIP",
       {"PKUNZIP C:\\IN\\GAME.ZIP", "arc -m GAME.ARC *.*", "copy GAME.ARC C:\\IN\\GAME.ARC"},
       {"GAME.ARC"}},
      {"/K",
       "GAME.ARC",
       {"PKXARC C:\\IN\\GAME.ARC", "pak m GAME.PAK *.*", "copy GAME.PAK C:\\IN\\GAME.PAK"},
       {"GAME.PAK"}},
      {"/Z",
       "GAME.ARC",
       {"PKXARC C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*", "copy GAME.ZIP C:\\IN\\GAME.ZIP"},
       {"GAME.ZIP"}},
      {"/O",
       "GAME.ARC",
       {"PKXARC C:\\IN\\GAME.ARC", "zoo m GAME.ZOO *.*", "copy GAME.ZOO C:\\IN\\GAME.ZOO"},
       {"GAME.ZOO"}},
      {"/H",
       "GAME.ARC",
       {"PKXARC C:\\IN\\GAME.ARC", "lharc m /m GAME.LZH *.*", "copy GAME.LZH C:\\IN\\GAME.LZH"},
       {"GAME.LZH"}},
      // Five blanks before "*.*": the four of the blank extension and one more.
      {"/X",
       "GAME.ARC",
       {"PKXARC C:\\IN\\GAME.ARC", "lharc m /m GAME     *.*", "Lharc s /m GAME    ",
        "copy GAME.COM C:\\IN\\GAME.COM"},
       {"GAME.COM"}},
      // An LZH source is not unpacked for X: the archive itself is the input.
      {"/X",
       "GAME.LZH",
       {"lharc s /m C:\\IN\\GAME.LZH", "copy GAME.COM C:\\IN\\GAME.COM"},
       {"GAME.COM"}},
      // H is packed before X and placed; X makes GAME.COM, measured only.
      {"/H /X",
       "GAME.ARC",
       {"PKXARC C:\\IN\\GAME.ARC", "lharc m /m GAME.LZH *.*", "copy GAME.LZH C:\\IN\\GAME.LZH"},
       {"GAME.LZH"}},
      // Each target names its own format; P's GAME.ARC is placed over the
      // old archive, and Z packs the same files again into GAME.ZIP.
      {"/P /Z",
       "GAME.ARC",
       {"PKXARC C:\\IN\\GAME.ARC", "pkarc m GAME.ARC *.*", "copy GAME.ARC C:\\IN\\GAME.ARC",
        "pkzip -m -ex GAME.ZIP *.*"},
       {"GAME.ARC"}},
  };
  for (const TargetCase& c : cases) {
    Harness h;
    h.InstallArchivers();
    h.dos.AddFile(std::string("C:\\IN\\") + c.file, kGame);
    // NOOTHER makes TryOtherExtractor return EndFile at once, so a failed result check cannot slip
    // a second extraction into the compared lines.
    h.Start(std::string("C:\\IN\\*.* ") + c.switches + " NOBBS BATCH NOOTHER");
    Lines got = Commands(h);
    // Cuts off commands past the expected ones but does not pad: three commands against four
    // expected stay three and fail the comparison.
    got.resize(std::min(got.size(), c.lines.size()));
    EXPECT_EQ(got, c.lines) << c.switches << " " << c.file;
    EXPECT_EQ(h.dos.FilesIn("C:\\IN"), c.inputAfter) << c.switches << " " << c.file;
    EXPECT_TRUE(h.dos.FilesIn("C:\\WORK").empty()) << c.switches << " " << c.file;
  }
}

// A self-extractor is run whatever the file before it was: no search is
// made for it, and X's own probe for NAME.COM leaves the archiver flag alone.
TEST(Repacking, XRunsEverySelfExtractorSource) {
  struct Case {
    const char* what;
    const char* first;
    Lines lines;
  };
  const Case cases[] = {
      {"first in the run",
       "A.EXE",
       {"C:\\IN\\A.EXE", "lharc m /m A     *.*", "Lharc s /m A    ", "copy A.COM C:\\IN\\A.COM",
        "C:\\IN\\B.COM", "lharc m /m B     *.*", "Lharc s /m B    ", "copy B.COM C:\\IN\\B.COM"}},
      // A's self-extractor is over 64 KB, an .EXE: the probe for A.COM fails.
      {"after a large one",
       "A.ARC",
       {"PKXARC C:\\IN\\A.ARC", "lharc m /m A     *.*", "Lharc s /m A    ",
        "copy A.EXE C:\\IN\\A.EXE", "C:\\IN\\B.COM", "lharc m /m B     *.*", "Lharc s /m B    ",
        "copy B.COM C:\\IN\\B.COM"}},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    h.dos.AddFile(std::string("C:\\IN\\") + c.first,
                  SimArchive({{"A1.TXT", std::string(400, 'a')}}));
    h.dos.AddFile("C:\\IN\\B.COM", SimArchive({{"B1.TXT", std::string(400, 'b')}}));
    h.runner.effects["Lharc s /m A    "] = [](testing::SimDos& dos, Console&) {
      if (dos.Exists("C:\\IN\\A.ARC"))
        dos.AddFile("A.EXE", std::string(70000, 'x'));
      else
        dos.AddFile("A.COM", "MZSTUB" + dos.Content("A.LZH"));
    };
    h.Start("C:\\IN\\*.* /X NOBBS BATCH NOOTHER");
    EXPECT_EQ(Commands(h), c.lines) << c.what;
    EXPECT_EQ(h.run.s.FileTable[2].NewName, "B.COM") << c.what;
    EXPECT_TRUE(h.dos.Exists("C:\\IN\\B.COM")) << c.what;
  }
}

TEST(Repacking, HAndXEachFillTheColumnOfTheirOwnHeading) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  // This LHARC leaves the packed files in place.
  h.runner.effects["lharc m /m GAME.LZH *.*"] = [](testing::SimDos& dos, Console&) {
    // 300 bytes differ from the size of X's result, so swapped columns would show. The bare name
    // puts the file in the current directory, where the copy command picks it up.
    dos.AddFile("GAME.LZH", std::string(300, 'h'));
  };
  const std::string screen = h.Start("C:\\IN\\*.ARC /H /X NOBBS BATCH");
  const Lines expected = {"PKXARC C:\\IN\\GAME.ARC", "lharc m /m GAME.LZH *.*",
                          "copy GAME.LZH C:\\IN\\GAME.LZH", "lharc m /m GAME     *.*",
                          "Lharc s /m GAME    "};
  // The whole list is compared, so this also proves that no copy of GAME.COM follows: H's result
  // was placed first, and X's is just measured.
  EXPECT_EQ(Commands(h), expected);
  // The target list puts X first: column 1 is X, column 2 is H.
  const FileRecord& rec = h.run.s.FileTable[1];
  const float xSize = static_cast<float>(6 + kGame.size());  // the stub and the LZH
  // Columns follow the order of the headings and not the order of packing: H is packed first yet
  // fills column 2. Comparing floats exactly works because whole numbers this small are held
  // without rounding.
  EXPECT_EQ(rec.PackedSize[1], xSize);
  EXPECT_EQ(rec.PackedSize[2], 300.0f);
  EXPECT_EQ(rec.NewName, "GAME.LZH");
  // The totals count the archive that stands in the input directory.
  EXPECT_EQ(h.run.s.TotalNewBytes, 300.0f);
  EXPECT_EQ(h.run.s.TotalOldBytes, static_cast<float>(kGame.size()));
  EXPECT_EQ(h.dos.FilesIn("C:\\IN"), (std::vector<std::string>{"GAME.LZH"}));
  // The report row: old size, then X's pair, then H's (1 cluster each: 0 diff).
  const std::string row = "GAME.ARC      " + Field8(static_cast<float>(kGame.size())) +
                          Field8(xSize) + Field8(0) + Field8(300) + Field8(0);
  EXPECT_NE(screen.find(row), std::string::npos) << screen;
  // Tenths of a percent, cut off by integer division. An old size of 450 would give 150 * 1000 /
  // 450 = 333, shown as 33.3. The subtraction is unsigned, so kGame must be larger than 300 bytes.
  const int percent = static_cast<int>((kGame.size() - 300) * 1000 / kGame.size());
  EXPECT_NE(screen.find(" For a difference in Compression of  " + std::to_string(percent / 10) +
                        "." + std::to_string(percent % 10) + "  %"),
            std::string::npos)
      << screen;
}

TEST(Repacking, ResultsAreStampedWithTheOldDateAndReplaceTheOldArchive) {
  Harness h;
  h.InstallArchivers();
  // The two archives carry different dates, so a stamp kept over from the first file would show on
  // the second.
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame, 0x279F, 0xBF7D);
  h.dos.AddFile("C:\\IN\\NEWS.ARC", SimArchive({{"NEWS.TXT", std::string(300, 'n')}}), 0x1A21,
                0x0000);
  h.Start("C:\\IN\\*.ARC /Z NOBBS BATCH");
  EXPECT_EQ(h.dos.FilesIn("C:\\IN"), (std::vector<std::string>{"GAME.ZIP", "NEWS.ZIP"}));
  EXPECT_EQ(h.dos.File("C:\\IN\\GAME.ZIP")->date, 0x279F);
  EXPECT_EQ(h.dos.File("C:\\IN\\GAME.ZIP")->time, 0xBF7D);
  EXPECT_EQ(h.dos.File("C:\\IN\\NEWS.ZIP")->date, 0x1A21);
  EXPECT_EQ(h.run.s.FileTable[1].NewName, "GAME.ZIP");
  EXPECT_EQ(h.run.s.FileTable[2].NewName, "NEWS.ZIP");
  EXPECT_EQ(h.run.s.ReplacedCount, 2);
  EXPECT_TRUE(h.dos.FilesIn("C:\\WORK").empty());
}

TEST(Repacking, NewNameCutsFourCharactersWhateverTheyAre) {
  struct Case {
    const char* old;
    const char* keywords;  // the pattern, then keywords
    const char* expected;
  };
  // README has six characters, so cutting four leaves RE in front of .ZIP, while GAME leaves
  // nothing. With SAMEXT the old name is taken as it is, before its length is looked at, so no cut
  // happens.
  const Case cases[] = {
      // Four characters are cut without a dot: a quirk kept on purpose.
      {"README", "*. ", "RE.ZIP"},
      {"GAME", "*. ", ".ZIP"},  // a four-character name gives NewExt alone
      {"GAME.ARC", "*.ARC SAMEXT", "GAME.ARC"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    h.dos.AddFile(std::string("C:\\IN\\") + c.old, kGame);
    h.Start(std::string("C:\\IN\\") + c.keywords + " D:\\OUT /Z NOBBS BATCH");
    EXPECT_EQ(h.run.s.FileTable[1].NewName, c.expected) << c.old;
  }
}

// The design stopped the whole run here (error 5 at step 100); only the
// short name is given up, and the files after it are converted.
TEST(Repacking, NameShorterThanFourCharactersIsGivenUpAlone) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\AB", kGame);
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  const std::string screen = h.Start("C:\\IN\\*.* /Z NOBBS BATCH");
  EXPECT_NE(screen.find("C:\\IN\\AB not converted: its name is too short to take a new "
                        "extension.\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("Error"), std::string::npos) << screen;
  EXPECT_EQ(h.runner.lines.front(), "PKXARC C:\\IN\\GAME.ARC");
  EXPECT_TRUE(h.dos.Exists("C:\\IN\\AB"));
  EXPECT_TRUE(h.dos.Exists("C:\\IN\\GAME.ZIP"));
  EXPECT_EQ(h.run.s.FileTable[1].Outcome, FileOutcome::GivenUp);
  EXPECT_EQ(h.run.s.FileTable[1].NewName, "");
  EXPECT_NE(screen.find(" 1 file(s) replaced"), std::string::npos) << screen;
}

// The packer writes an archive of exactly `size` bytes and moves the files.
void PackTo(Harness& h, const std::string& line, const std::string& name, size_t size) {
  // The effect runs later, inside Start, when the parameters of PackTo are gone, so name and size
  // are captured by copy.
  h.runner.effects[line] = [name, size](testing::SimDos& dos, Console&) {
    // The unpacked files go first; in the other order this loop would delete the new archive too.
    // FilesIn gives bare names, so RemoveFile relies on the work directory being the current one.
    for (const std::string& f : dos.FilesIn("C:\\WORK")) dos.RemoveFile(f);
    dos.AddFile(name, std::string(size, 'z'));
  };
}

// An archive's tree goes with it after every file, converted or given up,
// so nothing of it is packed into the next archive; a tree left in the work
// directory keeps a run from starting.
TEST(Repacking, TheTreeAnArchiveLeftGoesWithItsFile) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\A.ARC", SimArchive({{"AT2\\MODULES\\DEEP.DOC", std::string(300, 'd')},
                                             {"TOP.DOC", std::string(300, 't')}}));
  h.dos.AddFile("C:\\IN\\B.ARC", SimArchive({{"B.DOC", std::string(300, 'b')}}));
  h.dos.AddFile("C:\\IN\\C.ZIP", "no archive");  // given up: nothing unpacked
  h.Start("C:\\IN\\*.* /Z BATCH NOBBS NOOTHER");
  for (const auto& [path, file] : h.dos.files) {
    EXPECT_NE(path.rfind("C:\\WORK\\", 0), 0u) << path;
  }
  EXPECT_EQ(h.dos.dirs.count("C:\\WORK\\AT2"), 0u);
  // Once before the first file (a killed run's hidden comments), once after each.
  EXPECT_EQ(std::count(h.dos.log.begin(), h.dos.log.end(), "clear C:\\WORK"), 4);

  Harness next;
  next.InstallArchivers();
  next.dos.AddFile("C:\\IN\\A.ARC", kGame);
  next.dos.AddFile("C:\\WORK\\AT2\\LEFT.DOC", "from an aborted run");
  const std::string screen = next.Start("C:\\IN\\*.ARC /Z BATCH NOBBS");
  EXPECT_NE(screen.find("The temporary directory must be empty."), std::string::npos) << screen;
  EXPECT_TRUE(next.runner.lines.empty());
}

TEST(ResultCheck, SizeRule) {
  struct Case {
    const char* name;
    size_t oldSize;
    size_t newSize;
    bool placed;
  };
  // A non-empty result must be larger than a tenth of the old archive, so 100 and 101 of 1000
  // stand on either side of the limit. 50000 of 600000 is about 8.3 percent and repeats the
  // rejection with sizes beyond the 16-bit range.
  const Case cases[] = {
      {"exactly one tenth is rejected", 1000, 100, false},
      {"just above one tenth passes", 1000, 101, true},
      {"a fifth passes", 1000, 200, true},
      {"50000 of 600000 is rejected", 600000, 50000, false},
      {"length 0 skips the check and is placed", 1000, 0, true},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    // Pads kGame with dots to exactly oldSize bytes. kGame must not be longer than the smallest
    // oldSize, 1000, or the unsigned difference wraps to a huge count.
    std::string old = kGame + std::string(c.oldSize - kGame.size(), '.');
    h.dos.AddFile("C:\\IN\\GAME.ARC", old);
    PackTo(h, "pkzip -m -ex GAME.ZIP *.*", "GAME.ZIP", c.newSize);
    h.Start("C:\\IN\\*.ARC /Z NOBBS BATCH");
    EXPECT_EQ(h.dos.Exists("C:\\IN\\GAME.ZIP"), c.placed) << c.name;
    EXPECT_EQ(h.dos.Exists("C:\\IN\\GAME.ARC"), !c.placed) << c.name;
    // The measured size is recorded even for a rejected result, whereas NewName and TotalOldBytes
    // change just for a placed one.
    EXPECT_EQ(h.run.s.FileTable[1].PackedSize[1], static_cast<float>(c.newSize)) << c.name;
    EXPECT_EQ(h.run.s.FileTable[1].NewName, c.placed ? "GAME.ZIP" : "") << c.name;
    EXPECT_EQ(h.run.s.TotalOldBytes, c.placed ? static_cast<float>(c.oldSize) : 0.0f) << c.name;
    EXPECT_TRUE(h.dos.FilesIn("C:\\WORK").empty()) << c.name;
  }
}

// The old size is 0, so the size rule has no ratio to form, and a 10 byte result does not get the
// exemption that a length of 0 has. The error leaves the old archive in place and ends the run
// without a report.
TEST(ResultCheck, EmptyOldArchiveWithNonEmptyResultIsErrorEleven) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\GAME.ARC", "");
  PackTo(h, "pkzip -m -ex GAME.ZIP *.*", "GAME.ZIP", 10);
  const std::string screen = h.Start("C:\\IN\\*.ARC /Z NOBBS BATCH");
  EXPECT_NE(screen.find("Error 11 at line 310\n"), std::string::npos) << screen;
  EXPECT_TRUE(h.dos.Exists("C:\\IN\\GAME.ARC"));
  EXPECT_EQ(screen.find("Free disk space"), std::string::npos);  // no report
}

TEST(ResultCheck, OldArchiveKeptWithNoKillOrSameExtension) {
  struct Case {
    const char* file;
    const char* keywords;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"GAME.ARC", "NOKILL", {"GAME.ARC", "GAME.ZIP"}},
      {"GAME.ZIP", "", {"GAME.ZIP"}},
      // SAMEXT names the new archive after the old one: the copy replaces it,
      // and it must not be deleted afterwards.
      {"GAME.ARC", "SAMEXT", {"GAME.ARC"}},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    h.dos.AddFile(std::string("C:\\IN\\") + c.file, kGame);
    h.Start(std::string("C:\\IN\\*.* /Z NOBBS BATCH ") + c.keywords);
    EXPECT_EQ(h.dos.FilesIn("C:\\IN"), c.after) << c.file << " " << c.keywords;
    // back() has to be the new archive's name, so the order inside after matters: for NOKILL the
    // kept GAME.ARC comes first and GAME.ZIP last.
    EXPECT_EQ(h.run.s.FileTable[1].NewName, c.after.back()) << c.keywords;
  }
}

TEST(ResultCheck, OnlyTheFirstResultIsPlacedButEveryOneCounts) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  h.runner.effects["arca GAME.ARC *.*"] = [](testing::SimDos& dos, Console&) {
    dos.AddFile("GAME.ARC", std::string(300, 'a'));  // leaves the files in place
  };
  h.Start("C:\\IN\\*.ARC /A /Z NOBBS BATCH");
  const Lines expected = {"PKXARC C:\\IN\\GAME.ARC", "arca GAME.ARC *.*",
                          "copy GAME.ARC C:\\IN\\GAME.ARC", "pkzip -m -ex GAME.ZIP *.*"};
  EXPECT_EQ(Commands(h), expected);
  // This counts results that pass the check, not files: A and Z add one each, although just A's
  // archive is copied.
  EXPECT_EQ(h.run.s.ReplacedCount, 2);
  EXPECT_EQ(h.run.s.FileTable[1].PackedSize[1], 300.0f);
  EXPECT_EQ(h.run.s.FileTable[1].PackedSize[2], static_cast<float>(kGame.size()));
  // The placed archive has the same name as the old one, so its content is what shows that the
  // copy took place.
  EXPECT_EQ(h.dos.Content("C:\\IN\\GAME.ARC"), std::string(300, 'a'));
  EXPECT_EQ(h.dos.FilesIn("C:\\IN"), (std::vector<std::string>{"GAME.ARC"}));
  EXPECT_EQ(h.run.s.TotalNewBytes, 300.0f);  // the placed archive counts
}

TEST(ResultCheck, ReadOnlyOldArchiveStaysBesideItsNewOne) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame, 0x1A21, 0x6000, /*readOnly=*/true);
  const std::string screen = h.Start("C:\\IN\\*.ARC /Z NOBBS BATCH");
  EXPECT_NE(screen.find("C:\\IN\\GAME.ARC kept beside GAME.ZIP: it is read-only.\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find(" Free disk space:"), std::string::npos) << screen;
  EXPECT_TRUE(h.dos.Exists("C:\\IN\\GAME.ARC"));
  EXPECT_EQ(h.dos.Content("C:\\IN\\GAME.ZIP"), kGame);
}

TEST(ResultCheck, FailedCopyKeepsTheOldArchive) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\GAME.ARC", kGame);
  h.dos.AddFile("C:\\IN\\FILES.BBS", "GAME.ARC  A game\r\n");
  h.runner.copyFails = true;
  // NOBBS is left out so that the listing is in play: with NewName still empty, FILES.BBS must go
  // on naming GAME.ARC.
  h.Start("C:\\IN\\*.ARC /Z BATCH");
  EXPECT_EQ(h.dos.Content("C:\\IN\\GAME.ARC"), kGame);
  EXPECT_FALSE(h.dos.Exists("C:\\IN\\GAME.ZIP"));
  EXPECT_EQ(h.run.s.FileTable[1].NewName, "");
  EXPECT_EQ(h.run.s.ReplacedCount, 0);
  EXPECT_TRUE(h.dos.FilesIn("C:\\WORK").empty());
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "GAME.ARC  A game\r\n");
}

TEST(ResultCheck, CommandLineOverTheLimitIsErrorFive) {
  Harness h;
  h.InstallArchivers();
  std::string dir = "C:";
  // Each level adds nine characters, so dir grows to 2 + 13 * 9 = 119. With \GAME.ARC the full
  // name has 128, and "PKXARC " brings the command to 135, which is refused at step 120 before the
  // runner sees it.
  for (char c = 'D'; c <= 'P'; ++c) dir += "\\" + std::string(8, c);  // 13 levels
  h.dos.MakeDir(dir);
  h.dos.AddFile(dir + "\\GAME.ARC", kGame);
  const std::string screen = h.Start(dir + "\\*.ARC /Z NOBBS BATCH");
  EXPECT_NE(screen.find("Error 5 at line 120\n"), std::string::npos) << screen;
  EXPECT_TRUE(h.runner.lines.empty());
}

TEST(Abort, EscAtAResultCheckLeadsToTheListingAndTheReport) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\A.ARC", kGame);
  h.dos.AddFile("C:\\IN\\B.ARC", kGame);
  h.dos.AddFile("C:\\IN\\FILES.BBS", "A.ARC first\r\nB.ARC second\r\n");
  // The first result check of B: A's check takes its poll before.
  h.runner.effects["PKXARC C:\\IN\\B.ARC"] = [&h](testing::SimDos& dos, Console&) {
    dos.AddFile("B.DOC", std::string(400, 'b'));
    h.keys.keys.push_back("\x1b");
  };
  const std::string screen = h.Start("C:\\IN\\*.ARC /Z BATCH");
  EXPECT_NE(screen.find("Aborted due to Error or ESC keyin!\n"), std::string::npos) << screen;
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "A.ZIP first\r\nB.ARC second\r\n");
  EXPECT_TRUE(h.dos.Exists("C:\\IN\\B.ARC"));
  // The interrupted conversion is taken back from the work directory (it
  // stayed there in the design, and the next run was refused).
  EXPECT_TRUE(h.dos.FilesIn("C:\\WORK").empty());
  EXPECT_EQ(h.run.s.FileTable[2].NewName, "");
}

// A run that ends early (ESC at a result check, a missing archiver's stop)
// takes back what it made in the work directory, trees included. (What was
// there before it began can only be hidden: a file below the top, like one
// at the top, refuses the run.)
TEST(Abort, AnEarlyEndEmptiesTheWorkDirectoryOfWhatTheRunMade) {
  struct Case {
    const char* name;
    const char* tail;
    bool esc;
  };
  const Case cases[] = {
      {"ESC at a result check", "C:\\IN\\*.ARC /Z BATCH", true},
      {"the stop for a missing archiver", "C:\\IN\\*.ARC /Z /O /H BATCH", false},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    if (!c.esc) h.dos.RemoveFile("C:\\BIN\\ZOO.EXE");
    h.dos.AddFile("C:\\IN\\A.ARC", kGame);
    h.runner.effects["PKXARC C:\\IN\\A.ARC"] = [&h, &c](testing::SimDos& dos, Console&) {
      dos.AddFile("A.DOC", std::string(400, 'a'));
      dos.AddFile("SUB\\DEEP\\B.DOC", std::string(400, 'b'));
      if (c.esc) h.keys.keys.push_back("\x1b");
    };
    const std::string screen = h.Start(c.tail);
    EXPECT_NE(screen.find(c.esc ? "Aborted due to Error or ESC keyin!"
                                : "The archiver ZOO is not present on the path."),
              std::string::npos)
        << c.name << "\n"
        << screen;
    std::vector<std::string> left;
    for (const auto& [path, file] : h.dos.files) {
      if (path.rfind("C:\\WORK\\", 0) == 0) left.push_back(path);
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << c.name;
    EXPECT_EQ(h.dos.dirs.count("C:\\WORK\\SUB"), 0u) << c.name;
    EXPECT_EQ(h.dos.dirs.count("C:\\WORK\\SUB\\DEEP"), 0u) << c.name;
  }
}

}  // namespace
}  // namespace kolbex
