// The real binary with small scripted stand-in archivers placed first on
// PATH: whole runs, the listing update and the report, and failure paths.

#include <gtest/gtest.h>

#include "tests/e2e_util_posix.h"

namespace kolbex::e2e {
namespace {

// Stand-ins that keep archives as tar files. The archive argument is a DOS
// path on drive D:, which they map back themselves.
void InstallStandIns(const Area& area) {
  // Turns the DOS path in $1 into a host path: the first sed expression swaps the leading D: for
  // $KOLBEX_DRIVE_D, the second turns backslashes into slashes, so D:\IN\GAME.ARC becomes
  // $KOLBEX_DRIVE_D/IN/GAME.ARC. The members land in the current directory. tar comes last, so its
  // status is the script's, and a file that is no tar archive makes the extraction fail.
  const std::string unpack =
      "a=$(printf '%s' \"$1\" | sed -e \"s|^[Dd]:|$KOLBEX_DRIVE_D|\" -e 's|\\\\|/|g')\n"
      "tar -xf \"$a\" 2>/dev/null\n";
  area.Script("PKXARC.EXE", unpack);
  area.Script("PKUNZIP.EXE", unpack);
  // The third argument is the archive's name. It is saved first because set -- clears the
  // arguments, which are then refilled with the plain files of the current directory, leaving out
  // the archive itself. With nothing to pack the script exits 1. The packed files are deleted only
  // after tar has succeeded.
  const std::string pack =
      "name=$3\n"
      "set --\n"
      "for f in *; do [ -f \"$f\" ] && [ \"$f\" != \"$name\" ] && set -- \"$@\" \"$f\"; done\n"
      "[ $# -gt 0 ] || exit 1\n"
      "tar -cf \"$name\" \"$@\" && rm -f \"$@\"\n";
  area.Script("PKZIP.EXE", pack);
  // PAK and LHARC find nothing to unpack: the fallback gives up after them.
  area.Script("PAK.EXE", "exit 0\n");
  area.Script("LHARC.EXE", "exit 0\n");
}

// A tar archive holding the given files, made with the system tar.
void MakeTar(const Area& area, const std::string& rel,
             const std::vector<std::pair<std::string, std::string>>& members, int64_t mtime) {
  // SCRATCH sits directly under the area's root, which is why ../ plus rel reaches the archive's
  // place below. tar does not create directories, so the one in rel must exist already.
  const std::string scratch = area.Path("SCRATCH");
  ASSERT_EQ(std::system(("rm -rf " + scratch + " && mkdir " + scratch).c_str()), 0);
  std::string names;
  for (const auto& [name, content] : members) {
    area.Write("SCRATCH/" + name, content);
    // The names go unquoted into a shell command, so a member name must hold no blanks or shell
    // characters.
    names += " " + name;
  }
  ASSERT_EQ(std::system(("cd " + scratch + " && tar -cf ../" + rel + names).c_str()), 0);
  ASSERT_EQ(std::system(("rm -rf " + scratch).c_str()), 0);
  // Writes the archive back with its own bytes just to give it mtime; this has to come after tar,
  // which stamps the file with the current time.
  area.Write(rel, area.Read(rel), mtime);
}

constexpr int64_t kGameTime = 946684798;  // 1999-12-31 23:59:58 UTC
// Years away from kGameTime, so dates swapped between two archives, or replaced by the time of the
// run, show up in the MTime checks.
constexpr int64_t kNewsTime = 725846400;  // 1993-01-01 00:00:00 UTC

TEST(Conversion, ARunConvertsTheAreaKeepsDatesRewritesTheListingAndReports) {
  Area area;
  InstallStandIns(area);
  MakeTar(area, "IN/GAME.ARC", {{"GAME.DOC", std::string(3000, 'g')}, {"PLAY.BAT", "play"}},
          kGameTime);
  MakeTar(area, "IN/NEWS.ARC", {{"NEWS.TXT", std::string(5000, 'n')}}, kNewsTime);
  // Does not match *.ARC, so both this file and its line in the listing must come through
  // unchanged.
  area.Write("IN/README.TXT", "not an archive");
  area.Write("IN/FILES.BBS",
             "GAME.ARC  A fine game\r\nNEWS.ARC  The news\r\nREADME.TXT Read me\r\n");
  Result r = area.Run({"D:\\IN\\*.ARC", "/Z", "BATCH"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(area.List("IN"),
            (std::vector<std::string>{"FILES.BBS", "GAME.ZIP", "NEWS.ZIP", "README.TXT"}));
  EXPECT_EQ(area.MTime("IN/GAME.ZIP"), kGameTime);
  EXPECT_EQ(area.MTime("IN/NEWS.ZIP"), kNewsTime);
  // Just the extension in the two converted lines changes; descriptions, spacing and line order
  // stay.
  EXPECT_EQ(area.Read("IN/FILES.BBS"),
            "GAME.ZIP  A fine game\r\nNEWS.ZIP  The news\r\nREADME.TXT Read me\r\n");
  // Must be checked before the extraction below, which fills WORK with the members.
  EXPECT_TRUE(area.List("WORK").empty());
  // The new archives hold the old members.
  ASSERT_EQ(std::system(("cd " + area.Path("WORK") + " && tar -xf ../IN/GAME.ZIP").c_str()), 0);
  EXPECT_EQ(area.Read("WORK/GAME.DOC"), std::string(3000, 'g'));
  EXPECT_EQ(area.Read("WORK/PLAY.BAT"), "play");
  // The report's rows and totals.
  const size_t at =
      r.out.rfind("Dunmarrow's Kolbex Version X.121 - Processing D:\\IN\\*.ARC /Z BATCH");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string report = r.out.substr(at);
  // Headings and the first name are compared, not the byte figures, which depend on the size of
  // the tar files.
  EXPECT_NE(report.find("\nFilename        before  afterZ    diff\nGAME.ARC"), std::string::npos)
      << report;
  EXPECT_NE(report.find("\n 2 file(s) replaced"), std::string::npos) << report;
  EXPECT_NE(report.find("\n Free disk space:\n           before "), std::string::npos);
  EXPECT_NE(report.find(" For a difference in Compression of "), std::string::npos);
}

TEST(Conversion, ACopyThatCannotBeMadeLosesNothing) {
  Area area;
  InstallStandIns(area);
  MakeTar(area, "IN/GAME.ARC", {{"GAME.DOC", std::string(3000, 'g')}}, kGameTime);
  const std::string before = area.Read("IN/GAME.ARC");
  area.Write("IN/FILES.BBS", "GAME.ARC  A fine game\r\n");
  // An interpreter whose COPY into the area fails, as on a full disk; every
  // other command goes to the bundled one.
  area.Script("FAILCOPY.COM",
              "case \"$2\" in copy\\ *) echo 'Insufficient disk space'; exit 1;; esac\n"
              "exec " +
                  BundledDir() + "/COMMAND.COM \"$@\"\n");
  Result r = area.Run({"D:\\IN\\*.ARC", "/Z", "BATCH"}, "", {{"COMSPEC", "D:\\BIN\\FAILCOPY.COM"}});
  EXPECT_EQ(r.exitCode, 1);  // the upload was given up
  EXPECT_EQ(r.err,
            "kolbex: D:\\IN\\GAME.ARC left as it was: its new archive could not be copied "
            "into D:\\IN\\\n");
  EXPECT_EQ(area.Read("IN/GAME.ARC"), before);
  EXPECT_FALSE(area.Exists("IN/GAME.ZIP"));
  // The listing must go on naming GAME.ARC, since no GAME.ZIP exists to take its place.
  EXPECT_EQ(area.Read("IN/FILES.BBS"), "GAME.ARC  A fine game\r\n");
  EXPECT_NE(r.out.find("Insufficient disk space"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n 0 file(s) replaced"), std::string::npos) << r.out;
}

TEST(Conversion, ADamagedArchiveIsGivenUpAndLeftUntouched) {
  Area area;
  InstallStandIns(area);
  area.Write("IN/BAD.ARC", "this is no archive", kNewsTime);
  area.Write("IN/FILES.BBS", "BAD.ARC  broken\r\n");
  Result r = area.Run({"D:\\IN\\*.ARC", "/Z", "BATCH"});
  EXPECT_EQ(area.Read("IN/BAD.ARC"), "this is no archive");
  EXPECT_EQ(area.MTime("IN/BAD.ARC"), kNewsTime);
  EXPECT_EQ(area.Read("IN/FILES.BBS"), "BAD.ARC  broken\r\n");
  EXPECT_EQ(area.List("IN"), (std::vector<std::string>{"BAD.ARC", "FILES.BBS"}));
}

TEST(Listing, BackupKeptWithBakBbsGoneWithoutAndNobbsTouchesNothing) {
  struct Case {
    const char* keyword;
    const char* listing;
    bool backup;
    const char* backupContent;
  };
  // Without a keyword the listing is updated and no backup remains; BAKBBS keeps the old listing
  // as the backup. With NOBBS a backup is planted beforehand, so the run must leave both it and
  // the listing alone.
  const Case cases[] = {
      {"", "GAME.ZIP  game\r\n", false, ""},
      {"BAKBBS", "GAME.ZIP  game\r\n", true, "GAME.ARC  game\r\n"},
      {"NOBBS", "GAME.ARC  game\r\n", true, "an old backup\r\n"},
  };
  for (const Case& c : cases) {
    // A fresh area for each case, so that a backup from one cannot satisfy or spoil the next.
    Area area;
    InstallStandIns(area);
    MakeTar(area, "IN/GAME.ARC", {{"GAME.DOC", std::string(3000, 'g')}}, kGameTime);
    area.Write("IN/files.bbs", "GAME.ARC  game\r\n");  // found whatever its case
    if (std::string(c.keyword) == "NOBBS") area.Write("IN/FILES.BAK", "an old backup\r\n");
    std::vector<std::string> args = {"D:\\IN\\*.ARC", "/Z", "BATCH"};
    // An empty keyword is left out altogether rather than passed as an empty argument.
    if (*c.keyword) args.push_back(c.keyword);
    area.Run(args);
    EXPECT_EQ(area.Read("IN/files.bbs"), c.listing) << c.keyword;
    // Host file names can be case-sensitive, so either spelling of the backup is accepted.
    const bool hasBackup = area.Exists("IN/FILES.BAK") || area.Exists("IN/Files.bak");
    EXPECT_EQ(hasBackup, c.backup) << c.keyword;
    if (c.backup) {
      const std::string content =
          area.Exists("IN/FILES.BAK") ? area.Read("IN/FILES.BAK") : area.Read("IN/Files.bak");
      EXPECT_EQ(content, c.backupContent) << c.keyword;
    }
  }
}

TEST(Report, SlashRWritesTheReportFileAndShowsIt) {
  Area area;
  InstallStandIns(area);
  MakeTar(area, "IN/GAME.ARC", {{"GAME.DOC", std::string(3000, 'g')}}, kGameTime);
  Result r = area.Run({"D:\\IN\\*.ARC", "/Z", "/R", "BATCH", "NOBBS"});
  ASSERT_TRUE(area.Exists("WORK/QARN.RPT"));
  const std::string file = area.Read("WORK/QARN.RPT");
  // rfind with position 0 matches only at the very start, so nothing may precede the heading. The
  // file's lines end in CR LF, unlike the bare line feeds matched in the screen output of the
  // first test.
  EXPECT_EQ(file.rfind("Dunmarrow's Kolbex Version X.121 - Processing D:\\IN\\*.ARC /Z /R BATCH "
                       "NOBBS\r\n\r\nFilename        before  afterZ    diff\r\nGAME.ARC",
                       0),
            0u)
      << file;
  EXPECT_NE(r.out.find(" For a difference in Compression of "), std::string::npos);
  // The report file makes the work directory non-empty for the next run.
  Result again = area.Run({"D:\\IN\\*.ZIP", "/K", "BATCH"});
  EXPECT_NE(again.out.find("The temporary directory must be empty."), std::string::npos);
}

TEST(Abort, EscTypedAheadAbortsAtTheFirstResultCheck) {
  Area area;
  InstallStandIns(area);
  MakeTar(area, "IN/GAME.ARC", {{"GAME.DOC", std::string(3000, 'g')}}, kGameTime);
  area.Write("IN/FILES.BBS", "GAME.ARC  game\r\n");
  // The ESC is given as the run's input before it starts, so no timing is involved.
  Result r = area.Run({"D:\\IN\\*.ARC", "/Z", "BATCH"}, "\x1b");
  EXPECT_NE(r.out.find("Aborted due to Error or ESC keyin!"), std::string::npos) << r.out;
  EXPECT_EQ(area.Read("IN/FILES.BBS"), "GAME.ARC  game\r\n");
  EXPECT_TRUE(area.Exists("IN/GAME.ARC"));
  // The work directory is emptied of what the run made: the next run goes.
  EXPECT_TRUE(area.List("WORK").empty());
  // This run gets no ESC; it is checked only for not being refused over a non-empty work
  // directory.
  EXPECT_EQ(area.Run({"D:\\IN\\*.ARC", "/Z", "BATCH"}).out.find("must be empty"),
            std::string::npos);
}

TEST(Conversion, AnInterpreterThatCannotStartIsErrorFiveAtTheExtraction) {
  Area area;
  InstallStandIns(area);
  MakeTar(area, "IN/GAME.ARC", {{"GAME.DOC", std::string(3000, 'g')}}, kGameTime);
  // No test step creates NONE.COM, so the first command that needs the interpreter fails.
  Result r = area.Run({"D:\\IN\\*.ARC", "/Z", "BATCH"}, "", {{"COMSPEC", "D:\\BIN\\NONE.COM"}});
  EXPECT_EQ(r.exitCode, 3);  // stopped before the report
  EXPECT_EQ(r.err, "kolbex: Error 5 at line 120 (D:\\IN\\GAME.ARC)\n");
  // The whole output is compared, so a single extra line from a later stage would fail the test.
  EXPECT_EQ(r.out, "Error 5 at line 120\n");  // no listing update, no report
  EXPECT_TRUE(area.Exists("IN/GAME.ARC"));
}

}  // namespace
}  // namespace kolbex::e2e
