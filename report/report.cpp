// The summary report: one row per archive, then the totals block.

#include "report/report.h"

#include <cmath>
#include <string>

#include "core/helpers.h"
#include "core/trap.h"
#include "dosapi/dos_errors.h"
#include "output/numbers.h"

namespace kolbex {

namespace {

// Prints the summary of a run: a header, a row for each file with its size and cluster difference
// for each target, and a block of totals. All of it goes through one channel, opened on the screen
// or on the report file, so the same statements serve both. WriteSummaryReport drives the work and
// calls ReportPageBreak when the screen is full, which draws the header again. Printing is done in
// Statement chains that hold back an error until Done passes it to the trap. The cluster
// differences gathered in DiffSum by the rows feed the totals line, so the rows have to come
// first.
constexpr int kReport = 1;
constexpr int kScreen = Channels::kScreen;
const char* const kReportFile = "qarn.rpt";

// The channel operations of one print statement. The first error goes to
// the trap and the rest of the statement is not written.
class Statement {
 public:
  explicit Statement(Run& run) : run_(run), ch_(run.io.channels) {}
  Statement& Text(const std::string& text) {
    return Do([&] { return ch_.PrintText(kReport, text); });
  }
  Statement& Number(float value) {
    return Do([&] { return ch_.PrintNumber(kReport, value); });
  }
  Statement& Number(int32_t value) {
    return Do([&] { return ch_.PrintNumber(kReport, value); });
  }
  Statement& Grouped(double value) {
    return Do([&] { return ch_.PrintGrouped(kReport, value); });
  }
  Statement& Tab(int column) {
    return Do([&] { return ch_.TabTo(kReport, column); });
  }
  Statement& End() {
    return Do([&] { return ch_.EndLine(kReport); });
  }
  // The trap is reached only from here. A chain that ends without Done would lose its error, so
  // callers check the returned Flow before they go on.
  Flow Done() { return error_ == 0 ? Flow::Next : Raise(run_, error_, Step::Report); }

 private:
  template <class Op>
  Statement& Do(Op op) {
    if (error_ == 0) error_ = op();
    return *this;
  }
  Run& run_;
  Channels& ch_;
  int error_ = 0;
};

}  // namespace

// Rounds up by adding one byte less than a cluster before dividing: 4097 bytes in clusters of 2048
// give (2047 + 4097) / 2048 = 3. A size of 0 takes 0 clusters. On error `clusters` is left as it
// was.
int ClusterCount(double size, int32_t clusterSize, int64_t& clusters) {
  if (clusterSize == 0) return dos_error::kDivisionByZero;
  const double count = std::floor((static_cast<double>(clusterSize) - 1.0 + size) /
                                  static_cast<double>(clusterSize));
  clusters = static_cast<int64_t>(count);
  return 0;
}

Flow DrawReportHeader(Run& run) {
  const RunState& s = run.s;
  run.io.console.ClearScreen();
  Statement st(run);
  st.Text(s.Banner).Text(" - Processing ").Text(s.CommandLine).End();
  st.End();
  // Each heading is as wide as the field below it. The sizes start at column 15 and take 8
  // positions, and each target adds 16 if its name is one letter, so three targets end at column
  // 70.
  st.Text("Filename").Tab(15).Text("  before");
  for (int t = 1; t <= s.TargetCount; ++t) {
    st.Text("  after").Text(s.TargetList[static_cast<size_t>(t)]).Text("    diff");
  }
  st.End();
  Flow flow = st.Done();
  if (flow != Flow::Next) return flow;
  run.io.console.MoveCursor(0, 1);
  return Flow::Next;
}

// Batch mode drops only the wait; the page still breaks and the header is drawn again.
Flow ReportPageBreak(Run& run) {
  if (run.s.Batch < 1) run.io.console.PromptLine("Press ENTER to continue:");
  return DrawReportHeader(run);
}

Flow WriteSummaryReport(Run& run) {
  RunState& s = run.s;
  Channels& ch = run.io.channels;
  Console& con = run.io.console;
  int error = ch.OpenText(s.SwitchR ? kReportFile : "scrn:", kReport, OpenMode::Output);
  if (error != 0) return Raise(run, error, Step::Report);
  con.Beep();
  Flow flow;
  // The abort lines go to the screen and never into a report file. The page break gives the user
  // time to read them before the screen is cleared, and it draws the header, so the other branch
  // must not run as well.
  if (s.NotAborted == 0) {
    con.MoveCursor(24, 1);
    SayLine(run, "Aborted due to Error or ESC keyin!");
    SayLine(run, "");
    flow = ReportPageBreak(run);
  } else {
    flow = DrawReportHeader(run);
  }
  if (flow != Flow::Next) return flow;

  for (int i = 1; i <= s.FileCount; ++i) {
    const FileRecord& rec = s.FileTable[static_cast<size_t>(i)];
    // The header takes three rows and file rows fill 4 to 22, which makes 19 a page. A report file
    // has no pages.
    if (!s.SwitchR && con.CursorRow() > 22) {
      flow = ReportPageBreak(run);
      if (flow != Flow::Next) return flow;
    }
    Statement st(run);
    // Whole numbers in fields that widen: a size that does not fit never
    // runs into its neighbour. A field after a widened one keeps a blank
    // before it, also a negative one that fills its eight positions.
    bool widened = false;
    auto field = [&st, &widened](double value) {
      std::string text = WideField8(value);
      if (widened && text[0] != ' ') text.insert(0, 1, ' ');
      // Measured after the blank went in, so a field widened by that blank passes the rule on to
      // the next one.
      widened = text.size() > 8;
      st.Text(text);
    };
    st.Text(rec.OldName).Tab(15);
    field(rec.OldSize);
    for (int t = 1; t <= s.TargetCount; ++t) {
      int64_t newClusters = 0, oldClusters = 0;
      error = ClusterCount(rec.PackedSize[static_cast<size_t>(t)], s.ClusterSize, newClusters);
      if (error == 0) error = ClusterCount(rec.OldSize, s.ClusterSize, oldClusters);
      if (error != 0) return Raise(run, error, Step::Report);
      const int64_t diff = newClusters - oldClusters;
      // The sum is kept in clusters and turned into bytes only for the totals line. A negative
      // value means the new archives take less space.
      s.DiffSum[static_cast<size_t>(t)] += diff;
      field(rec.PackedSize[static_cast<size_t>(t)]);
      field(static_cast<double>(diff) * s.ClusterSize);
    }
    st.End();
    flow = st.Done();
    if (flow != Flow::Next) return flow;
  }

  // The totals and the block below them take 11 lines, so starting at row 12 they end on row 22.
  if (!s.SwitchR && con.CursorRow() > 12) {
    flow = ReportPageBreak(run);
    if (flow != Flow::Next) return flow;
  }
  Statement totals(run);
  totals.Number(s.ReplacedCount).Text("file(s) replaced").Tab(30).Text(" ");
  for (int t = 1; t <= s.TargetCount; ++t) {
    const double bytes = static_cast<double>(s.DiffSum[static_cast<size_t>(t)]) * s.ClusterSize;
    totals.Text(WideField8(bytes)).Text("        ");
  }
  totals.End();
  flow = totals.Done();
  if (flow != Flow::Next) return flow;

  uint32_t sectors = 0;
  // Measured only now, after the archives have been replaced, so that the difference from
  // FreeBefore shows what the run gained or lost.
  s.FreeAfter = DriveFreeBytes(run, s.InputDrive, sectors);
  Statement block(run);
  block.End();
  block.Text(" Free disk space: ").End();
  block.Text("           before ").Grouped(s.FreeBefore).End();
  block.Text("           after  ").Grouped(s.FreeAfter).End();
  block.Text("           saved  ")
      .Text(WholeText(s.FreeAfter - s.FreeBefore) + " ")
      .Text("bytes")
      .End();
  block.End();
  block.Text(" Total Bytes of files: ").End();
  block.Text("           before ").Grouped(s.TotalOldBytes).End();
  block.Text("           after  ").Grouped(s.TotalNewBytes).End();
  // With no old bytes there is nothing to divide by, and CompressionPercent keeps the value it
  // had.
  if (s.TotalOldBytes != 0) {
    const double saved = s.TotalOldBytes - s.TotalNewBytes;
    // Cut down to whole tenths: 123 bytes saved of 1000 give 123, shown as 12.3. Negative values
    // go down too, so 3000 bytes grown to 3001 give -1, shown as -.1.
    const double tenths = std::floor(saved * 1000.0 / s.TotalOldBytes);
    s.CompressionPercent = static_cast<float>(tenths / 10.0);
  }
  block.Text(" For a difference in Compression of ").Number(s.CompressionPercent).Text(" %").End();
  flow = block.Done();
  if (flow != Flow::Next) return flow;
  // The channel has to be closed before the file can be opened again under the same number and
  // read back for the screen.
  error = ch.CloseChannel({kReport});
  if (error != 0) return Raise(run, error, Step::Report);

  if (s.SwitchR) {
    error = ch.OpenText(kReportFile, kReport, OpenMode::Input);
    if (error != 0) return Raise(run, error, Step::Report);
    for (;;) {
      bool atEnd = true;
      error = ch.AtEnd(kReport, atEnd);
      if (error != 0) return Raise(run, error, Step::Report);
      if (atEnd) break;
      std::string line;
      error = ch.ReadLine(kReport, line);
      if (error != 0) return Raise(run, error, Step::Report);
      ch.PrintText(kScreen, line);
      ch.EndLine(kScreen);
    }
    ch.CloseChannel({kReport});
  }
  return Flow::Next;
}

}  // namespace kolbex
