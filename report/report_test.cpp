// The summary report and its paging, with FileTable contents set up here.

#include "report/report.h"

#include <gtest/gtest.h>

#include "driver/program.h"
#include "testing/sim_machine.h"

namespace kolbex {
namespace {

using testing::Harness;

// Fills the run state by hand and compares what WriteSummaryReport puts on the simulated screen or
// in the report file, often to the character. A test describes its files as Rows, Prepare turns
// them into FileTable records after a real StartUp, and Report runs the summary and returns the
// screen text. Totals, free space and replaced counts are set directly and need not agree with the
// rows. The name is a bare pointer, so its text must live until Prepare has copied it into the
// record.
struct Row {
  const char* name;
  double oldSize;
  std::vector<double> packed;  // columns 1..3
};

// Start-up for the tail, then the state the report reads.
void Prepare(Harness& h, const std::string& tail, const std::vector<std::string>& targets,
             const std::vector<Row>& rows, int32_t clusterSize = 2048) {
  h.io.commandTail = tail;
  ASSERT_EQ(StartUp(h.run), Flow::Next);
  RunState& s = h.run.s;
  s.InputDrive = "C";
  s.InputDir = "\\IN\\";
  s.ClusterSize = clusterSize;
  s.TargetCount = static_cast<int16_t>(targets.size());
  for (size_t t = 0; t < targets.size(); ++t) s.TargetList[t + 1] = targets[t];
  s.FileCount = static_cast<int32_t>(rows.size());
  s.FileTable.resize(rows.size() + 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    FileRecord& rec = s.FileTable[i + 1];
    rec.OldName = rows[i].name;
    rec.OldSize = rows[i].oldSize;
    // All three columns are filled. One without a packed size gets the old size, as for a file
    // that was not converted, so its difference is 0.
    for (size_t c = 0; c < 3; ++c) {
      rec.PackedSize[c + 1] = c < rows[i].packed.size() ? rows[i].packed[c] : rows[i].oldSize;
    }
  }
  // Without this the report would take the abort path and print its lines first.
  s.NotAborted = 1;
  s.FreeBefore = 81920000.0f;  // the simulated drive: 40,000 clusters of 2,048 bytes
}

// Closes the channels and finishes the console before the text is read, so call it once for each
// Harness, after all state is set.
std::string Report(Harness& h) {
  EXPECT_EQ(WriteSummaryReport(h.run), Flow::Next);
  h.channels.CloseAll();
  h.console.Finish();
  return h.screen.Text();
}

// Compares the whole screen, so any shifted column shows. GAME.ARC goes from 5 clusters to 4,
// which is -2048, and SAME.ARC grows by a single byte but needs a third cluster, which is +2048.
// The two cancel out and the total is 0. The percentage comes from the totals set here, 123 of
// 1000, not from the rows.
TEST(SummaryReport, RowsAndTotalsToTheCharacter) {
  Harness h;
  Prepare(h, "C:\\IN\\*.ARC /Z BATCH", {"Z"},
          {{"GAME.ARC", 10000, {7000}}, {"SAME.ARC", 4096, {4097}}, {"NOTDONE.ARC", 500, {}}});
  h.run.s.ReplacedCount = 2;
  h.run.s.TotalOldBytes = 1000;
  h.run.s.TotalNewBytes = 877;
  EXPECT_EQ(Report(h),
            "Dunmarrow's Kolbex Version X.121 - Processing C:\\IN\\*.ARC /Z BATCH\n"
            "\n"
            "Filename        before  afterZ    diff\n"
            "GAME.ARC         10000    7000   -2048\n"
            "SAME.ARC          4096    4097    2048\n"  // 2 and 3 clusters of 2,048
            "NOTDONE.ARC        500     500       0\n"
            " 2 file(s) replaced           " +
                std::string("       0") +
                "\n"
                "\n"
                " Free disk space:\n"
                "           before 81,920,000\n"
                "           after  81,920,000\n"
                "           saved   0 bytes\n"
                "\n"
                " Total Bytes of files:\n"
                "           before      1,000\n"
                "           after         877\n"
                " For a difference in Compression of  12.3  %\n");
}

TEST(SummaryReport, ColumnsForThreeTargetsAndTheirTotals) {
  Harness h;
  // Old size 10000 takes 5 clusters. The packed sizes take 4, 6 and 0, giving differences of -1,
  // +1 and -5 clusters, or -2048, 2048 and -10240 bytes.
  Prepare(h, "C:\\IN\\*.ARC /A /Z /O BATCH", {"A", "Z", "O"},
          {{"GAME.ARC", 10000, {7000, 12000, 0}}});
  Report(h);
  // Row 0 is the banner and row 1 is blank, so the headings are in row 2 and the first file in row
  // 3.
  EXPECT_EQ(h.screen.rows[2],
            "Filename        before  afterA    diff  afterZ    diff  afterO    diff");
  EXPECT_EQ(h.screen.rows[2].size(), 70u);
  EXPECT_EQ(h.screen.rows[3],
            "GAME.ARC         10000    7000   -2048   12000    2048       0  -10240");
  // Each total stands under its own "    diff".
  EXPECT_EQ(h.screen.rows[4],
            " 0 file(s) replaced              -2048            2048          -10240");
}

TEST(SummaryReport, NumbersInTheTotalsBlock) {
  struct Case {
    double oldBytes, newBytes, freeBefore;
    const char* saved;
    const char* percent;
  };
  // The simulated drive's free space does not change, so a starting value of 81,922,048, one
  // cluster above it, shows as -2048 saved. Growth from 3000 to 3001 bytes is a third of a tenth
  // of a percent and is rounded down to -.1, not up to 0.
  const Case cases[] = {
      {3000, 3001, 81920000.0f, "           saved   0 bytes",
       " For a difference in Compression of -.1  %"},
      {0, 0, 81922048.0f, "           saved  -2048 bytes",
       " For a difference in Compression of  0  %"},
      // Whole numbers of any size, never in E-notation.
      {0, 0, 81920000.0 + 123456789.0, "           saved  -123456789 bytes",
       " For a difference in Compression of  0  %"},
  };
  for (const Case& c : cases) {
    Harness h;
    Prepare(h, "C:\\IN\\*.ARC BATCH", {"K"}, {{"A.ARC", 100, {}}});
    h.run.s.TotalOldBytes = c.oldBytes;
    h.run.s.TotalNewBytes = c.newBytes;
    h.run.s.FreeBefore = c.freeBefore;
    const std::string text = Report(h);
    EXPECT_NE(text.find(std::string(c.saved) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(c.percent) + "\n"), std::string::npos) << text;
  }
}

// A size that does not fit its field widens the row as a whole number with
// a blank before it; the fields after it keep theirs.
TEST(SummaryReport, LargeSizesWidenTheRowAsWholeNumbers) {
  struct Case {
    Row row;
    int32_t cluster;
    const char* shown;
  };
  // In the first row the difference -2326528 fills all eight positions and would touch the size
  // before it, so it gets a blank in front. In the second, -2048 already starts with blanks and
  // gets none. Seven digits, as in the last row, still fit with a leading blank, so nothing widens
  // there.
  const Case cases[] = {
      // 377 and 306 clusters of 32,768 bytes.
      {{"BIG.ARC", 12345678, {10000000}}, 32768, "BIG.ARC        12345678 10000000 -2326528"},
      // Once run together as "8308E+078295E+07".
      {{"MID.ZIP", 12830800, {12829500}}, 2048, "MID.ZIP        12830800 12829500   -2048"},
      {{"FIT.ZIP", 9999999, {9999999}}, 2048, "FIT.ZIP        9999999 9999999       0"},
  };
  for (const Case& c : cases) {
    Harness h;
    Prepare(h, "C:\\IN\\*.ARC BATCH", {"K"}, {c.row}, c.cluster);
    Report(h);
    EXPECT_EQ(h.screen.rows[3], c.shown);
  }
}

// 130 MB is over 32,767 clusters of 4 KB: the report once stopped here with
// error 6 after the conversion was done.
TEST(SummaryReport, AnUploadOf130MegabytesEndsWithItsReport) {
  Harness h;
  Prepare(h, "C:\\IN\\*.ZIP /Z BATCH", {"Z"}, {{"HUGE.ZIP", 136314880, {130000000}}}, 4096);
  h.run.s.ReplacedCount = 1;
  h.run.s.TotalOldBytes = 136314880;
  h.run.s.TotalNewBytes = 130000000;
  const std::string text = Report(h);
  // 33,280 and 31,739 clusters.
  EXPECT_EQ(h.screen.rows[3], "HUGE.ZIP       136314880 130000000 -6311936");
  // The difference is 33,280 - 31,739 = 1,541 clusters of 4,096 bytes, or 6,311,936 bytes. It has
  // eight characters with its sign, so it just fills its field here.
  EXPECT_EQ(h.screen.rows[4], " 1 file(s) replaced           -6311936");
  // A percent sign in front marks a grouped number too wide for its ten positions; 136,314,880
  // needs eleven with its commas.
  EXPECT_NE(text.find("           before %136,314,880\n           after  %130,000,000\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" For a difference in Compression of  4.6  %\n"), std::string::npos);
}

TEST(ClusterCount, Table) {
  struct Case {
    double size;
    int32_t cluster;
    int64_t expected;
  };
  // The small sizes sit on both sides of a cluster boundary: 2048 still fits in one, 2049 needs
  // two. The large ones go past what 16 and 32 bits can count in clusters or bytes.
  const Case cases[] = {{0, 2048, 0},
                        {1, 2048, 1},
                        {2048, 2048, 1},
                        {2049, 2048, 2},
                        {10000, 2048, 5},
                        {7000, 2048, 4},
                        {4097, 4096, 2},
                        {32767.0 * 512, 512, 32767},
                        {32768.0 * 512, 512, 32768},  // once error 6
                        {5e12, 4096, 1220703125},     // a 5 TB file
                        {1e15, 65536, 15258789063}};  // a petabyte
  for (const Case& c : cases) {
    // No case expects -1, so a count that was never written cannot pass.
    int64_t clusters = -1;
    EXPECT_EQ(ClusterCount(c.size, c.cluster, clusters), 0);
    EXPECT_EQ(clusters, c.expected) << c.size;
  }
}

std::vector<Row> ManyRows(int n) {
  std::vector<Row> rows;
  // The rows point into these strings, so they are static and outlive the call. The next call
  // clears them, which means only the latest set of rows may be used.
  static std::vector<std::string> names;
  names.clear();
  // All names are stored before a pointer to one is taken, because a growing vector moves its
  // strings and would leave earlier pointers dangling.
  for (int i = 0; i < n; ++i) names.push_back("F" + std::to_string(i) + ".ARC");
  for (int i = 0; i < n; ++i) rows.push_back({names[static_cast<size_t>(i)].c_str(), 100, {}});
  return rows;
}

TEST(Paging, NineteenFileRowsAPageAndTheTotalsThreshold) {
  struct Case {
    int files;
    bool batch;
    int prompts;  // pauses at the Enter prompt
    int headers;  // times the header was drawn
  };
  // The header takes rows 1 to 3, so after n files on a page the cursor stands on row 4 + n. Files
  // break the page once that passes 22, the totals once it passes 12. With 40 files the breaks
  // come before the 20th and the 39th, and the totals then start on row 6 of the third page.
  const Case cases[] = {
      {8, false, 0, 1},                     // totals start on row 12: no break
      {9, false, 1, 2},                     // row 13: the totals go to a new page
      {19, false, 1, 2},                    // a full page, then the totals on the next
      {20, false, 1, 2},                    // the 20th row starts page two; row 5 then: no break
      {40, false, 2, 3}, {40, true, 0, 3},  // BATCH breaks the same pages but never waits
  };
  for (const Case& c : cases) {
    Harness h;
    Prepare(h, c.batch ? "C:\\IN\\*.ARC BATCH" : "C:\\IN\\*.ARC", {"K"}, ManyRows(c.files));
    const std::string text = Report(h);
    EXPECT_EQ(h.keys.prompts, c.prompts) << c.files;
    int headers = 0;
    // The simulated screen keeps the rows of earlier pages, so counting the heading line counts
    // the pages drawn.
    for (const std::string& row : h.screen.rows) headers += row.rfind("Filename", 0) == 0;
    EXPECT_EQ(headers, c.headers) << c.files << (c.batch ? " batch" : "");
    EXPECT_EQ(text.find("Press ENTER to continue:") != std::string::npos, c.prompts > 0);
  }
}

// The single prompt belongs to the abort lines, since one file is far from filling a page.
// Whatever is typed at it is echoed but has no effect on the report.
TEST(Paging, AbortLineGoesToTheScreenThenAPageBreak) {
  Harness h;
  Prepare(h, "C:\\IN\\*.ARC", {"K"}, {{"A.ARC", 100, {}}});
  h.run.s.NotAborted = 0;
  h.keys.lines = {"typed text is ignored"};
  const std::string text = Report(h);
  EXPECT_EQ(h.keys.prompts, 1);
  EXPECT_NE(text.find("Aborted due to Error or ESC keyin!\n\nPress ENTER to continue:typed text "
                      "is ignored\n"),
            std::string::npos)
      << text;
}

TEST(ReportFile, HoldsTheHeaderOnceAndIsShownOnTheScreen) {
  // The file must be the same whether the run was aborted or not; only the screen tells the two
  // apart.
  for (bool aborted : {false, true}) {
    Harness h;
    // Thirty rows would need two pages on the screen, so the single header counted below proves
    // that a report file is not broken into pages.
    Prepare(h, "C:\\IN\\*.ARC /R BATCH", {"K"}, ManyRows(30));
    h.run.s.NotAborted = aborted ? 0 : 1;
    h.run.s.SwitchR = h.run.s.True;
    const std::string text = Report(h);
    const std::string file = h.dos.Content("C:\\WORK\\QARN.RPT");
    EXPECT_EQ(file.rfind("Dunmarrow's Kolbex Version X.121 - Processing C:\\IN\\*.ARC /R BATCH\r\n"
                         "\r\nFilename        before  afterK    diff\r\nF0.ARC",
                         0),
              0u)
        << file;
    size_t headers = 0;
    for (size_t at = file.find("Filename"); at != std::string::npos;
         at = file.find("Filename", at + 1)) {
      ++headers;
    }
    EXPECT_EQ(headers, 1u);
    EXPECT_EQ(file.find("Aborted"), std::string::npos);
    // No byte totals are set in this test, so the percentage is never worked out and prints as 0.
    EXPECT_NE(file.find(" For a difference in Compression of  0  %\r\n"), std::string::npos);
    // The screen shows the file after the header drawn on it.
    EXPECT_NE(text.find("F29.ARC"), std::string::npos);
    EXPECT_EQ(text.find("Aborted due to Error or ESC keyin!") != std::string::npos, aborted);
  }
}

}  // namespace
}  // namespace kolbex
