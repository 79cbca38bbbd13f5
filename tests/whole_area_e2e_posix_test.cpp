// Whole areas through the real binary and the bundled archivers: several
// targets, an LZH for /Z /X, a damaged archive before a good one, clashing
// base names, a read-only old archive, and a work directory on no drive.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <map>

#include "dosapi/dos_rules.h"
#include "tests/e2e_util_posix.h"

namespace kolbex::e2e {
namespace {

// These tests run the program over a folder of archives and check every trace of the run: the
// files in IN, the lines of FILES.BBS, the WORK directory and the printed report. MakeArchive
// builds the sources from MembersOf, whose result depends only on the tag, so calling it again
// gives the expected members. ReportRow takes the numbers out of the printed table, and
// SingleTargetSize repeats a conversion in an area of its own to confirm them. Sources are stamped
// with this time so that its passing on to the new archive can be checked.
constexpr int64_t kOldTime = 946684798;  // 1999-12-31 23:59:58 UTC

// Members of one archive: text, incompressible noise, and a tag so that no
// two archives hold the same bytes.
Members MembersOf(const std::string& tag) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += tag + " line " + std::to_string(i) + " of a text.\r\n";
  std::string noise;
  // Seeding from the tag gives each archive its own noise, yet the same noise whenever the tag is
  // used again in this test program.
  uint32_t x = static_cast<uint32_t>(std::hash<std::string>{}(tag));
  for (int i = 0; i < 4000; ++i) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 24);
  }
  // The tag is also the base name of both members, so it must be a valid DOS name of at most eight
  // characters.
  return {{tag + ".TXT", text}, {tag + ".BIN", noise}};
}

// Makes rel (ARC, ZIP or LZH by its extension) with the packaged tools.
void MakeArchive(const Area& area, const std::string& rel, const Members& members) {
  Sh("rm -rf " + area.Path("SRC") + " && mkdir " + area.Path("SRC"));
  std::string names;
  for (const auto& [name, data] : members) {
    area.Write("SRC/" + name, data, kOldTime);
    names += " " + name;
  }
  const std::string cd = "cd " + area.Path("SRC") + " && ";
  // IN/GAME.ARC gives .ARC, so rel needs an extension of three letters. Whatever is neither ARC
  // nor ZIP is packed as an LZH.
  const std::string ext = UpperAscii(rel.substr(rel.size() - 4));
  const std::string out = area.Path(rel);
  if (ext == ".ARC") {
    ASSERT_EQ(Sh(cd + "arc a OUT.ARC" + names + " && mv OUT.ARC " + out), 0);
  } else if (ext == ".ZIP") {
    ASSERT_EQ(Sh(cd + "zip -q -X " + out + names), 0);
  } else {
    ASSERT_EQ(Sh(cd + "jlha a OUT.LZH" + names + " && mv OUT.LZH " + out), 0);
  }
  Sh("rm -rf " + area.Path("SRC"));
  // Only the time changes here: the archive's own bytes are written back with the old stamp.
  area.Write(rel, area.Read(rel), kOldTime);
}

// The report row of a file: the old size, then per target its size and
// difference, as numbers.
std::vector<double> ReportRow(const std::string& out, const std::string& name) {
  std::vector<double> fields;
  // The line break before the name and the blank after it keep longer names from matching. The
  // search runs from the end, so the last such line wins if the name was printed earlier too.
  const size_t at = out.rfind("\n" + name + " ");
  // An empty result lets the caller's check of the field count fail before anything is indexed.
  if (at == std::string::npos) return fields;
  const size_t end = out.find('\n', at + 1);
  const std::string row = out.substr(at + 1, end - at - 1);
  // The name takes the first 14 columns and each number 8 more, so a row of 70 characters gives
  // (70 - 14) / 8 = 7 numbers. A shorter remainder at the end is ignored.
  for (size_t p = 14; p + 8 <= row.size(); p += 8) fields.push_back(std::stod(row.substr(p, 8)));
  return fields;
}

// The size a single-target run makes of the same archive: the measurement
// a column of a several-target run must equal.
double SingleTargetSize(const std::string& file, const std::string& bytes, const std::string& sw,
                        const std::string& newName) {
  Area area;
  area.Write("IN/" + file, bytes, kOldTime);
  area.Run({"D:\\IN\\" + file, sw, "BATCH", "NOBBS"});
  // No file has a negative size, so -1 can neither equal a real column nor be mistaken for a very
  // small archive.
  if (!area.Exists("IN/" + newName)) return -1;
  return static_cast<double>(area.Read("IN/" + newName).size());
}

TEST(WholeArea, ThreeTargetsConvertEveryFileAndMeasureEveryFormat) {
  Area area;
  const std::vector<std::string> files = {"ARTS.ARC", "BOOKS.ZIP", "CODE.LZH"};
  std::string listing;
  for (const std::string& f : files) {
    MakeArchive(area, "IN/" + f, MembersOf(f.substr(0, f.find('.'))));
    listing += f + "  about " + f + "\r\n";
  }
  area.Write("IN/FILES.BBS", listing);
  Result r = area.Run({"D:\\IN\\*.*", "/Z", "/H", "/O", "BATCH"});
  ASSERT_NE(r.out.find(" For a difference in Compression of "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Aborted"), std::string::npos) << r.out;
  // The ZOO and LZH versions were made only to be measured; a single archive per source may
  // remain.
  EXPECT_EQ(area.List("IN"),
            (std::vector<std::string>{"ARTS.ZIP", "BOOKS.ZIP", "CODE.ZIP", "FILES.BBS"}));
  std::string expectedListing;
  for (const std::string& f : files) {
    const std::string base = f.substr(0, f.find('.'));
    // The description deliberately mentions the old file name: "ARTS.ZIP  about ARTS.ARC" shows
    // that only the name at the start of the line was replaced.
    expectedListing += base + ".ZIP  about " + f + "\r\n";
    EXPECT_EQ(ReadBack(area, "IN/" + base + ".ZIP"), MembersOf(base)) << f;
    EXPECT_EQ(area.MTime("IN/" + base + ".ZIP"), kOldTime) << f;
  }
  EXPECT_EQ(area.Read("IN/FILES.BBS"), expectedListing);
  EXPECT_TRUE(area.List("WORK").empty());
  // The count is per conversion, not per file: three sources times three targets make 9, although
  // IN holds three archives.
  EXPECT_NE(r.out.find("\n 9 file(s) replaced"), std::string::npos) << r.out;

  // Columns Z, O, H: each its own format's real size.
  for (const std::string& f : files) {
    const std::string base = f.substr(0, f.find('.'));
    // The sources in the first area are gone by now, so each is packed again from the same members
    // to get its bytes and old size.
    Area fresh;
    MakeArchive(fresh, "IN/" + f, MembersOf(base));
    const std::string bytes = fresh.Read("IN/" + f);
    const std::vector<double> row = ReportRow(r.out, f);
    // One old size plus a size and a difference for each of three targets makes 7. Sizes therefore
    // stand at 1, 3 and 5, in the report's order Z, O, H and not in the order of the switches.
    ASSERT_EQ(row.size(), 7u) << f << "\n" << r.out;
    EXPECT_EQ(row[0], static_cast<double>(bytes.size())) << f;
    EXPECT_EQ(row[1], static_cast<double>(area.Read("IN/" + base + ".ZIP").size())) << f;
    EXPECT_EQ(row[3], SingleTargetSize(f, bytes, "/O", base + ".ZOO")) << f;
    EXPECT_EQ(row[5], SingleTargetSize(f, bytes, "/H", base + ".LZH")) << f;
  }
}

TEST(WholeArea, LzhWithZAndXPlacesTheZipAndMeasuresTheSelfExtractor) {
  Area area;
  MakeArchive(area, "IN/CODE.LZH", MembersOf("CODE"));
  // Kept before the run, which removes the LZH from IN; the measurements below need it again.
  const std::string bytes = area.Read("IN/CODE.LZH");
  area.Write("IN/FILES.BBS", "CODE.LZH  the code\r\n");
  Result r = area.Run({"D:\\IN\\*.LZH", "/Z", "/X", "BATCH"});
  EXPECT_EQ(area.List("IN"), (std::vector<std::string>{"CODE.ZIP", "FILES.BBS"})) << r.out;
  EXPECT_EQ(ReadBack(area, "IN/CODE.ZIP"), MembersOf("CODE"));
  EXPECT_EQ(area.Read("IN/FILES.BBS"), "CODE.ZIP  the code\r\n");
  EXPECT_TRUE(area.List("WORK").empty());
  // Columns Z, then X: the self-extractor wraps the LZH itself.
  const std::vector<double> row = ReportRow(r.out, "CODE.LZH");
  // The old size and two pairs make 5, with the self-extractor's size at index 3.
  ASSERT_EQ(row.size(), 5u) << r.out;
  EXPECT_EQ(row[1], static_cast<double>(area.Read("IN/CODE.ZIP").size()));
  double x = SingleTargetSize("CODE.LZH", bytes, "/X", "CODE.COM");
  // A self-extractor may come out as a .COM or an .EXE, so a missing .COM sends the measurement to
  // the other name.
  if (x < 0) x = SingleTargetSize("CODE.LZH", bytes, "/X", "CODE.EXE");
  // The self-extractor carries the whole LZH plus its own code, so it must be larger than the
  // source.
  EXPECT_GT(row[3], static_cast<double>(bytes.size()));
  EXPECT_EQ(row[3], x);
}

TEST(WholeArea, ADamagedArchiveLeavesNothingForTheNextOne) {
  Area area;
  // The name puts the damaged archive ahead of B_GOOD.ARC, so that anything it leaves in the work
  // directory could reach the good one.
  MakeArchive(area, "IN/A_BAD.ZIP", MembersOf("BAD"));
  std::string bad = area.Read("IN/A_BAD.ZIP");
  bad.resize(bad.size() * 2 / 3);
  area.Write("IN/A_BAD.ZIP", bad, kOldTime);
  MakeArchive(area, "IN/B_GOOD.ARC", MembersOf("GOOD"));
  area.Write("IN/FILES.BBS", "A_BAD.ZIP  damaged\r\nB_GOOD.ARC  good\r\n");
  // Here /H comes first and still the ZIP is placed, as in the test that gives /Z first: the order
  // of the switches does not decide it.
  Result r = area.Run({"D:\\IN\\*.*", "/H", "/Z", "BATCH"});
  EXPECT_EQ(area.Read("IN/A_BAD.ZIP"), bad);
  // Equality with exactly these members would also expose a stray BAD.TXT or BAD.BIN packed along
  // with them.
  EXPECT_EQ(ReadBack(area, "IN/B_GOOD.ZIP"), MembersOf("GOOD")) << r.out;
  EXPECT_EQ(area.List("IN"), (std::vector<std::string>{"A_BAD.ZIP", "B_GOOD.ZIP", "FILES.BBS"}));
  EXPECT_EQ(area.Read("IN/FILES.BBS"), "A_BAD.ZIP  damaged\r\nB_GOOD.ZIP  good\r\n");
  EXPECT_TRUE(area.List("WORK").empty());
}

TEST(WholeArea, OneBaseNameTwiceLosesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> sources;  // made in IN, in this order
    std::vector<std::string> after;    // IN after the run, besides FILES.BBS
  };
  // In the first case GAME.ARC becomes GAME.ZIP, so GAME.LZH finds that name taken and stays. In
  // the second GAME.ZIP holds the name from the start, so GAME.ARC stays.
  const Case cases[] = {
      {"GAME.ARC and GAME.LZH", {"GAME.ARC", "GAME.LZH"}, {"GAME.LZH", "GAME.ZIP"}},
      {"GAME.ARC beside GAME.ZIP", {"GAME.ARC", "GAME.ZIP"}, {"GAME.ARC", "GAME.ZIP"}},
  };
  for (const Case& c : cases) {
    Area area;
    std::map<std::string, std::string> before;
    std::string listing;
    for (const std::string& f : c.sources) {
      // The tag is what follows "GAME.", so the members are called ARC.TXT or LZH.TXT and tell
      // which source they came from.
      MakeArchive(area, "IN/" + f, MembersOf(UpperAscii(f.substr(5))));
      before[f] = area.Read("IN/" + f);
      listing += f + "  " + f + "\r\n";
    }
    area.Write("IN/FILES.BBS", listing);
    Result r = area.Run({"D:\\IN\\GAME.*", "/Z", "BATCH"});
    std::vector<std::string> expected = c.after;
    // Putting it in front keeps the list sorted, as FILES.BBS comes before the GAME names.
    expected.insert(expected.begin(), "FILES.BBS");
    EXPECT_EQ(area.List("IN"), expected) << c.name << "\n" << r.out;
    // Every upload's members are still there, in exactly one archive.
    for (const std::string& f : c.sources) {
      const std::string tag = UpperAscii(f.substr(5));
      bool found = false;
      for (const std::string& now : c.after) {
        // The whole member set must match, so an archive that mixed the members of two sources
        // would count for neither.
        if (ReadBack(area, "IN/" + now) == MembersOf(tag)) found = true;
      }
      EXPECT_TRUE(found) << c.name << ": " << f;
    }
    // Every line names an archive that stands there.
    const std::string bbs = area.Read("IN/FILES.BBS");
    // The listing lines end in a line break, so the step past the last one lands on bbs.size() and
    // ends the loop.
    for (size_t at = 0; at < bbs.size(); at = bbs.find('\n', at) + 1) {
      EXPECT_TRUE(area.Exists("IN/" + bbs.substr(at, bbs.find(' ', at) - at))) << bbs;
    }
    EXPECT_TRUE(area.List("WORK").empty()) << c.name;
  }
}

TEST(WholeArea, ReadOnlyOldArchiveAfterAConvertedOne) {
  Area area;
  MakeArchive(area, "IN/A.ARC", MembersOf("A"));
  MakeArchive(area, "IN/B.ARC", MembersOf("B"));
  const std::string b = area.Read("IN/B.ARC");
  chmod(area.Path("IN/B.ARC").c_str(), 0444);
  area.Write("IN/FILES.BBS", "A.ARC  first\r\nB.ARC  second\r\n");
  Result r = area.Run({"D:\\IN\\*.ARC", "/Z", "BATCH"});
  // It stays with its line; the run goes on to its report.
  EXPECT_NE(r.out.find("D:\\IN\\B.ARC kept beside B.ZIP: it is read-only."), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Error 75"), std::string::npos) << r.out;
  EXPECT_EQ(r.exitCode, 1) << r.out;  // an upload kept
  EXPECT_NE(r.out.find(" 2 file(s) replaced"), std::string::npos) << r.out;
  EXPECT_EQ(ReadBack(area, "IN/A.ZIP"), MembersOf("A"));
  EXPECT_EQ(ReadBack(area, "IN/B.ZIP"), MembersOf("B"));
  EXPECT_FALSE(area.Exists("IN/A.ARC"));
  EXPECT_EQ(area.Read("IN/B.ARC"), b);
  EXPECT_EQ(area.Read("IN/FILES.BBS"), "A.ZIP  first\r\nB.ZIP  second\r\n");
  chmod(area.Path("IN/B.ARC").c_str(), 0644);
}

// A sysop's file without an extension beside an upload of the same base
// name: the DOS tools' default extension made the extractor open the
// upload in its place, which was then placed under the cut name (RE.ZIP)
// and the sysop's file deleted.
TEST(WholeArea, AFileWithoutExtensionIsNeverReadThroughItsNeighbour) {
  for (const char* neighbour : {"README.ZIP", "README.LZH", "README.PAK", "README.ARC"}) {
    Area area;
    const std::string upload = neighbour;
    const std::string ext = upload.substr(upload.size() - 4);
    // A PAK archive is in ARC format.
    MakeArchive(area, "IN/README" + std::string(ext == ".PAK" ? ".ARC" : ext), MembersOf("IN"));
    if (ext == ".PAK") {
      ASSERT_EQ(std::rename(area.Path("IN/README.ARC").c_str(), area.Path("IN/README.PAK").c_str()),
                0);
    }
    const std::string notes = "my own notes, no archive\r\n";
    area.Write("IN/README", notes, kOldTime);
    area.Write("IN/FILES.BBS", "README      plain notes\r\n" + upload + "  zipped\r\n");
    Result r = area.Run({"D:\\IN\\*.*", "/Z", "BATCH"});
    EXPECT_EQ(area.Read("IN/README"), notes) << neighbour << "\n" << r.out;
    EXPECT_FALSE(area.Exists("IN/RE.ZIP")) << neighbour << "\n" << r.out;
    EXPECT_EQ(ReadBack(area, "IN/README.ZIP"), MembersOf("IN")) << neighbour << "\n" << r.out;
    EXPECT_EQ(area.Read("IN/FILES.BBS"), "README      plain notes\r\nREADME.ZIP  zipped\r\n")
        << neighbour;
  }
}

// Every valid DOS name is an upload like any other: characters a shell
// would read (` & { } ~), a leading '-' or '@' that a tool would take for
// an option or a response file, also in member names; and a name too short
// for the new extension is given up alone, without stopping the run.
TEST(WholeArea, HostileButValidNamesAreConvertedAndAShortOneIsGivenUpAlone) {
  const std::vector<std::string> bases = {"A&B", "C`D", "E{F}~", "-Q", "@R", "G-H@"};
  for (const char* sw : {"/Z", "/H"}) {
    Area area;
    std::string listing = "AB  short\r\n";
    for (const std::string& base : bases) {
      Members members = MembersOf("M");
      members["-X.TXT"] = "a member named like an option\r\n";
      members["@L.TXT"] = "a member named like a response file\r\n";
      // "./": zip would read "-X.TXT" as options.
      Sh("rm -rf " + area.Path("SRC") + " && mkdir " + area.Path("SRC"));
      std::string names;
      for (const auto& [name, data] : members) {
        area.Write("SRC/" + name, data, kOldTime);
        names += " ./" + name;
      }
      ASSERT_EQ(Sh("cd " + area.Path("SRC") + " && zip -q -X ../IN/OUT.ZIP" + names), 0);
      ASSERT_EQ(
          std::rename(area.Path("IN/OUT.ZIP").c_str(), area.Path("IN/" + base + ".ZIP").c_str()),
          0);
      listing += base + ".ZIP  upload\r\n";
    }
    area.Write("IN/AB", "two\r\n", kOldTime);
    area.Write("IN/FILES.BBS", listing);
    Result r = area.Run({"D:\\IN\\*.*", sw, "BATCH"});
    EXPECT_NE(
        r.out.find("D:\\IN\\AB not converted: its name is too short to take a new extension."),
        std::string::npos)
        << sw << "\n"
        << r.out;
    EXPECT_EQ(area.Read("IN/AB"), "two\r\n") << sw;
    const std::string ext = std::string(sw) == "/Z" ? ".ZIP" : ".LZH";
    std::string expected = "AB  short\r\n";
    for (const std::string& base : bases) {
      Members members = MembersOf("M");
      members["-X.TXT"] = "a member named like an option\r\n";
      members["@L.TXT"] = "a member named like a response file\r\n";
      // Read back under a plain name: the reader runs through a shell.
      area.Write("SEEN" + ext, area.Read("IN/" + base + ext));
      EXPECT_TRUE(ReadBack(area, "SEEN" + ext) == members) << sw << " " << base << "\n" << r.out;
      if (ext != ".ZIP") {
        EXPECT_FALSE(area.Exists("IN/" + base + ".ZIP")) << base;
      }
      expected += base + ext + "  upload\r\n";
    }
    EXPECT_EQ(area.Read("IN/FILES.BBS"), expected) << sw;
    EXPECT_NE(r.out.find(" 6 file(s) replaced"), std::string::npos) << sw << "\n" << r.out;
  }
}

TEST(WholeArea, AWorkDirectoryOnNoDriveIsRefusedWithTheUsersFilesIntact) {
  Area area;
  MakeArchive(area, "IN/A.ARC", MembersOf("A"));
  const std::string a = area.Read("IN/A.ARC");
  // HOME becomes the current directory of the run, and the two files stand for a user's own data,
  // which must not be treated as work files.
  Sh("mkdir -p " + area.Path("HOME"));
  area.Write("HOME/NOTES.TXT", "my notes");
  area.Write("HOME/DATA.DAT", "my data");
  // D: is mapped straight to IN in this run, so the pattern is D:\*.ARC without the folder used
  // elsewhere.
  Sh("mkdir -p " + area.Path("CDRIVE"));
  // C: is remapped, D: is the input folder, E: holds the archivers, and
  // the current directory is on none of them.
  Result off = area.Run({"D:\\*.ARC", "/Z", "BATCH"}, "",
                        {{"KOLBEX_DRIVE_C", area.Path("CDRIVE")},
                         {"KOLBEX_DRIVE_D", area.Path("IN")},
                         {"KOLBEX_DRIVE_E", BundledDir()}},
                        area.Path("HOME"));
  EXPECT_NE(off.out.find("The current directory lies on no drive"), std::string::npos) << off.out;
  EXPECT_NE(off.out.find("KOLBEX_DRIVE_<letter>"), std::string::npos) << off.out;
  // The exact list rules out new files in HOME as well as deleted ones.
  EXPECT_EQ(area.List("HOME"), (std::vector<std::string>{"DATA.DAT", "NOTES.TXT"}));
  EXPECT_EQ(area.Read("HOME/NOTES.TXT"), "my notes");
  EXPECT_EQ(area.Read("HOME/DATA.DAT"), "my data");
  EXPECT_EQ(area.Read("IN/A.ARC"), a);
}

}  // namespace
}  // namespace kolbex::e2e
