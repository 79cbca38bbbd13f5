#include "output/channels.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "output/numbers.h"

namespace kolbex {
namespace {

// A DOS file system of one directory, C:\WORK, the current one. Names are
// stored as the channel layer passes them, so the tests see what it asked for.
class FakeDos : public DosPlatform {
 public:
  // Keyed by the exact string passed to Open, with no path resolution: "X.RPT" and "C:\WORK\X.RPT"
  // would be two entries here. If two spellings are to count as one file, the channel layer has to
  // find that out itself.
  std::map<std::string, std::string> files;
  // A code planted here wins over both the existence check and the truncation in Open, in either
  // mode.
  std::map<std::string, int> openErrors;
  std::vector<std::string> log;  // "open NAME input", "close NAME"
  // Refused writes are counted too, since Write records the size before it looks at the disk
  // limit.
  std::vector<size_t> writes;    // size of every Write call
  // A small value forces short reads, so line ends and end marks fall on the border between two
  // reads.
  size_t readChunk = 512;        // at most this much per Read
  size_t diskLimit = SIZE_MAX;   // total bytes that fit on the disk
  // Runs across all files and never goes down. Emptying a file by opening it for output gives no
  // room back.
  size_t written = 0;

  void Version(int& major, int& minor) override { major = 5, minor = 0; }
  char CurrentDrive() override { return 'C'; }
  std::string CurrentDir() override { return "WORK"; }
  DiskSpace FreeSpace(char) override { return {}; }
  int Find(const std::string&, std::vector<DirEntry>&) override { return 2; }
  int SetStamp(const std::string&, uint16_t, uint16_t) override { return 1; }
  int Delete(const std::string&) override { return 53; }
  int Identify(const std::string&, FileIdentity&) override { return 53; }
  // The channels never replace files.
  int Replace(const std::string&, std::unique_ptr<DosReplacement>&) override { return 75; }

  // Defined below FakeFile because it creates one, while FakeFile's inline methods in turn need
  // FakeDos complete.
  int Open(const std::string& name, OpenMode mode, std::unique_ptr<DosFile>& file) override;
};

// An open file is only a name and a read position; the bytes stay in FakeDos, which therefore must
// outlive it.
class FakeFile : public DosFile {
 public:
  FakeFile(FakeDos& dos, std::string name) : dos_(dos), name_(std::move(name)) {}
  // The end of the file is no error: got becomes 0 and the result is still 0. A result shorter
  // than max does not mean the end, because readChunk can cut it.
  int Read(char* buffer, size_t max, size_t& got) override {
    const std::string& content = dos_.files[name_];
    got = std::min({max, dos_.readChunk, content.size() - pos_});
    content.copy(buffer, got, pos_);
    pos_ += got;
    return 0;
  }
  // All or nothing. With a limit of 600 and 512 bytes written, another 512 would make 1024, so the
  // call returns 61 and neither the file nor the count changes.
  int Write(const char* data, size_t size) override {
    dos_.writes.push_back(size);
    if (dos_.written + size > dos_.diskLimit) return 61;
    dos_.written += size;
    dos_.files[name_].append(data, size);
    return 0;
  }
  int64_t Length() override { return static_cast<int64_t>(dos_.files[name_].size()); }
  // Nothing is flushed here, as Write has already stored the bytes. Data still held by the channel
  // layer is lost unless that layer writes it first.
  int Close() override {
    dos_.log.push_back("close " + name_);
    return 0;
  }

 private:
  FakeDos& dos_;
  std::string name_;
  size_t pos_ = 0;
};

// The attempt is logged before anything can fail, so the log also shows refused opens. On an error
// file is left untouched.
int FakeDos::Open(const std::string& name, OpenMode mode, std::unique_ptr<DosFile>& file) {
  log.push_back("open " + name + (mode == OpenMode::Input ? " input" : " output"));
  if (auto it = openErrors.find(name); it != openErrors.end()) return it->second;
  if (mode == OpenMode::Input && !files.count(name)) return 53;
  // The index operator also creates a missing entry, so a file opened for output exists even if
  // nothing is ever written to it.
  if (mode == OpenMode::Output) files[name].clear();
  file = std::make_unique<FakeFile>(*this, name);
  return 0;
}

class NullKeyboard : public Keyboard {
 public:
  std::string Poll() override { return ""; }
  std::string ReadLine(const std::function<void(char)>&) override { return ""; }
};

// Member order matters: console needs sink and keys, and ch needs console and dos. ch is destroyed
// first, and its destructor still writes buffers out through dos.
class ChannelsTest : public ::testing::Test {
 protected:
  // Trailing blanks are cut, so a test that cares about the blank after a number has to use
  // RowText instead.
  std::string Row(int row) const {
    std::string text = console.RowText(row);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  // Opens name for input with the given content and reads it to its end.
  std::vector<std::string> ReadAll(const std::string& content, size_t chunk) {
    // The key is in upper case because OpenText passes names on that way, although the open below
    // uses lower case.
    dos.files["IN.TXT"] = content;
    dos.readChunk = chunk;
    EXPECT_EQ(ch.OpenText("in.txt", 1, OpenMode::Input), 0);
    std::vector<std::string> lines;
    bool atEnd = false;
    // The cap of 20 lines turns an end that is never reported into a failed comparison instead of
    // an endless loop.
    while (ch.AtEnd(1, atEnd) == 0 && !atEnd && lines.size() < 20) {
      std::string line;
      EXPECT_EQ(ch.ReadLine(1, line), 0);
      lines.push_back(line);
    }
    std::string line = "unchanged";
    EXPECT_EQ(ch.ReadLine(1, line), 62) << "nothing left to read";
    EXPECT_EQ(ch.AtEnd(1, atEnd), 0);
    EXPECT_TRUE(atEnd);
    // Frees number 1, which the next call opens again.
    ch.CloseChannel({1});
    return lines;
  }

  // The base class has an empty body for each method, so it serves as a sink as it is.
  ScreenSink sink;
  NullKeyboard keys;
  Console console{sink, keys};
  FakeDos dos;
  Channels ch{console, dos};
};

// HERE.TXT exists, so the 52 for channels 0, 256 and -1 can come only from the number. The codes
// planted for the other names must reach the caller unchanged.
TEST_F(ChannelsTest, OpenTextErrors) {
  dos.files["HERE.TXT"] = "x";
  dos.openErrors["NODIR\\A.TXT"] = 76;
  dos.openErrors["LOCKED.TXT"] = 75;
  dos.openErrors["SHARED.TXT"] = 70;
  dos.openErrors["FULL.TXT"] = 67;
  struct Case {
    std::string name;
    int channel;
    OpenMode mode;
    int err;
  };
  const OpenMode in = OpenMode::Input, out = OpenMode::Output;
  const Case cases[] = {
      {"here.txt", 0, in, 52},    {"here.txt", 256, in, 52},   {"here.txt", -1, out, 52},
      {"", 2, out, 52},           {"scrn:", 2, in, 54},        {"a*.txt", 2, out, 64},
      {"a?.txt", 2, out, 64},     {"a\"b", 2, out, 64},        {"a+b", 2, out, 64},
      {"a,b", 2, out, 64},        {"a;b", 2, out, 64},         {"a<b", 2, out, 64},
      {"a=b", 2, out, 64},        {"a>b", 2, out, 64},         {"a[b", 2, out, 64},
      {"a]b", 2, out, 64},        {"a|b", 2, out, 64},         {"a\x1f", 2, out, 64},
      {"a\x7f", 2, out, 64},      {"\xe9.txt", 2, out, 64},    {"LPT1:", 2, out, 64},
      {"scrn:x", 2, out, 64},     {"ab:c.txt", 2, out, 64},    {"c:x:y", 2, out, 64},
      {"missing.txt", 2, in, 53}, {"nodir\\a.txt", 2, in, 76}, {"nodir\\a.txt", 2, out, 76},
      {"locked.txt", 2, out, 75}, {"shared.txt", 2, in, 70},   {"full.txt", 2, out, 67},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ch.OpenText(c.name, c.channel, c.mode), c.err) << "'" << c.name << "' #" << c.channel;
    if (c.err == 0) ch.CloseChannel({c.channel});
  }
  // A channel that is already open, whatever the name.
  ASSERT_EQ(ch.OpenText("here.txt", 1, in), 0);
  // The number is taken, so 55 comes back although other.txt could be created and the screen
  // device is no file.
  EXPECT_EQ(ch.OpenText("other.txt", 1, out), 55);
  EXPECT_EQ(ch.OpenText("scrn:", 1, out), 55);
}

// Only two opens may reach DOS. The path is upper-cased as a whole, drive and directory included,
// with its backslashes kept.
TEST_F(ChannelsTest, OpenTextPassesTheNameUpperCasedAndKnowsTheScreenDevice) {
  ASSERT_EQ(ch.OpenText("qarn.rpt", 1, OpenMode::Output), 0);
  ASSERT_EQ(ch.OpenText("c:\\In\\files.bbs", 2, OpenMode::Output), 0);
  ASSERT_EQ(ch.OpenText("ScRn:", 3, OpenMode::Output), 0);
  const std::vector<std::string> expected = {"open QARN.RPT output",
                                             "open C:\\IN\\FILES.BBS output"};
  EXPECT_EQ(dos.log, expected) << "the screen device is no file";
}

TEST_F(ChannelsTest, AFileOpenUnderAnotherChannelCannotBeOpenedForOutput) {
  // The entry has to exist, or the open for input would give 53.
  dos.files["X.RPT"] = "";
  ASSERT_EQ(ch.OpenText("x.rpt", 1, OpenMode::Input), 0);
  EXPECT_EQ(ch.OpenText("C:\\WORK\\X.RPT", 2, OpenMode::Output), 55);
  // From C:\WORK, ".." leads to C:\, "work" back down and "." nowhere, so this is X.RPT again. The
  // fake DOS would gladly create a file under this name, so the 55 proves that the channel layer
  // compares full paths.
  EXPECT_EQ(ch.OpenText("..\\work\\.\\x.rpt", 2, OpenMode::Output), 55);
  EXPECT_EQ(ch.OpenText("x.rpt", 2, OpenMode::Input), 0) << "reading it twice is allowed";
  EXPECT_EQ(ch.OpenText("y.rpt", 3, OpenMode::Output), 0);
  // Two screen devices share the screen.
  EXPECT_EQ(ch.OpenText("scrn:", 4, OpenMode::Output), 0);
  EXPECT_EQ(ch.OpenText("SCRN:", 5, OpenMode::Output), 0);
}

TEST_F(ChannelsTest, FitCheckOnTheScreenButNotInAFile) {
  const std::string item(30, 'i');
  ASSERT_EQ(console.MoveCursor(3, 60), 0);
  ASSERT_EQ(ch.PrintText(Channels::kScreen, item), 0);
  // From column 60 the item would end at column 89, past 80, so it moves to row 4 whole instead of
  // being split.
  EXPECT_EQ(Row(4), item) << "30 characters do not fit in columns 60-80";
  EXPECT_EQ(console.CursorCol(), 31);

  ASSERT_EQ(ch.OpenText("f.txt", 1, OpenMode::Output), 0);
  // Puts the file at column 60, the same place as on the screen above. Neither the 30 characters
  // nor the 300 that follow may bring in a line end.
  ASSERT_EQ(ch.PrintText(1, std::string(59, 'a')), 0);
  ASSERT_EQ(ch.PrintText(1, item), 0);
  ASSERT_EQ(ch.PrintText(1, std::string(300, 'b')), 0);
  ASSERT_EQ(ch.CloseChannel({1}), 0);
  EXPECT_EQ(dos.files["F.TXT"], std::string(59, 'a') + item + std::string(300, 'b'));
}

TEST_F(ChannelsTest, FitCheckCountsTheNumbersTrailingBlank) {
  struct Case {
    int col;
    int16_t value;
    bool fits;
  };
  // " 1234 " is six characters: it fits from column 75, not from 76.
  const Case cases[] = {{75, 1234, true}, {76, 1234, false}, {80, 1, false}, {78, 1, true}};
  for (const Case& c : cases) {
    // Both rows are inspected, so text left by the previous case would spoil the result.
    console.ClearScreen();
    ASSERT_EQ(console.MoveCursor(1, c.col), 0);
    ASSERT_EQ(ch.PrintNumber(Channels::kScreen, c.value), 0);
    // Built with NumberText so the test checks only placement. " 1 " has three characters: from
    // column 78 it ends exactly at 80, from column 80 it would end at 82.
    const std::string text = NumberText(c.value) + " ";
    if (c.fits) {
      EXPECT_EQ(console.RowText(1).substr(c.col - 1, text.size()), text) << "from column " << c.col;
      EXPECT_EQ(Row(2), "");
    } else {
      EXPECT_EQ(Row(1), "") << "from column " << c.col;
      EXPECT_EQ(console.RowText(2).substr(0, text.size()), text) << "from column " << c.col;
    }
  }
}

// The rows asserted below build on each other: the a's take row 1, the b's rows 2 and 3, the mixed
// text row 4 and the last two numbers row 5.
TEST_F(ChannelsTest, ScreenItemsAndLineEnds) {
  // Exactly 80 characters and a line end: one line, no empty one.
  ASSERT_EQ(ch.PrintText(0, std::string(80, 'a')), 0);
  // The cursor is really pending at column 81 of row 1, which CursorRow reports as row 2. The line
  // end that follows only completes that move.
  EXPECT_EQ(console.CursorRow(), 2);
  ASSERT_EQ(ch.EndLine(0), 0);
  // An item longer than 80 from column 1 runs across lines, no empty line first.
  ASSERT_EQ(ch.PrintText(0, std::string(100, 'b')), 0);
  EXPECT_EQ(Row(2), std::string(80, 'b'));
  EXPECT_EQ(Row(3), std::string(20, 'b'));
  ASSERT_EQ(ch.EndLine(0), 0);
  // The screen device and the screen interleave on one screen.
  ASSERT_EQ(ch.OpenText("scrn:", 1, OpenMode::Output), 0);
  ASSERT_EQ(ch.PrintText(1, "Error"), 0);
  ASSERT_EQ(ch.PrintNumber(0, int16_t{53}), 0);
  ASSERT_EQ(ch.PrintText(1, "at line"), 0);
  ASSERT_EQ(ch.PrintNumber(1, int32_t{300}), 0);
  ASSERT_EQ(ch.EndLine(1), 0);
  // The pieces are "Error", " 53 ", "at line" and " 300 ", 21 characters in all; the blanks come
  // from the numbers alone.
  EXPECT_EQ(console.RowText(4).substr(0, 21), "Error 53 at line 300 ");
  EXPECT_EQ(console.CursorRow(), 5);
  ASSERT_EQ(ch.PrintGrouped(0, 1234.0f), 0);
  EXPECT_EQ(console.RowText(5).substr(0, 10), "     1,234");
  EXPECT_EQ(ch.PrintNumber(0, 0.5f), 0);
  // PrintGrouped adds no blank after its ten characters, so this number starts at column 11,
  // offset 10.
  EXPECT_EQ(console.RowText(5).substr(10, 4), " .5 ");
}

// Targets wrap at the screen width: 95 becomes (95 - 1) % 80 + 1 = 15. A target left of the cursor
// is reached on the next row.
TEST_F(ChannelsTest, TabToOnTheScreen) {
  struct Case {
    int col, n;
    int row, endCol;  // where the cursor ends
  };
  const Case cases[] = {
      {20, 15, 2, 15},  // ends the line and writes 14 blanks
      {15, 15, 1, 15},  // already there: nothing
      {3, 15, 1, 15},   // blanks to column 15
      {3, 95, 1, 15},   // wraps at width 80
      {3, 0, 2, 1},     // n below 1 counts as 1
      {1, -5, 1, 1},   {3, 80, 1, 80},
  };
  for (const Case& c : cases) {
    console.ClearScreen();
    ASSERT_EQ(console.MoveCursor(1, c.col), 0);
    ASSERT_EQ(ch.TabTo(0, c.n), 0);
    EXPECT_EQ(console.CursorRow(), c.row) << c.col << " to " << c.n;
    EXPECT_EQ(console.CursorCol(), c.endCol) << c.col << " to " << c.n;
  }
  // From the pending column every target lies behind: line end, then blanks.
  console.ClearScreen();
  // Leaves the cursor at column 81 of row 1. The tab ends that line once and writes 29 blanks on
  // row 2.
  ASSERT_EQ(ch.PrintText(0, std::string(80, 'x')), 0);
  ASSERT_EQ(ch.TabTo(0, 30), 0);
  EXPECT_EQ(console.CursorRow(), 2);
  EXPECT_EQ(console.CursorCol(), 30);
  EXPECT_EQ(Row(3), "") << "no extra line";
}

// For a file the width is 255, so 270 becomes (270 - 1) % 255 + 1 = 15; from column 3, after "ab",
// that takes 12 blanks. After "xxxxxxx\rab" the column is 3 again, so column 4 is one blank away.
TEST_F(ChannelsTest, TabToAndColumnsInATextFile) {
  struct Case {
    std::string before;
    int n;
    std::string after;  // what TabTo adds
  };
  const Case cases[] = {
      {std::string(19, 'a'), 15, "\r\n" + std::string(14, ' ')},
      {std::string(14, 'a'), 15, ""},
      {"ab", 270, std::string(12, ' ')},  // width 255: 270 is column 15
      {std::string(200, 'a'), 255, std::string(54, ' ')},
      {"a\x1b\x07", 4, "  "},   // control characters do not move the column
      {"xxxxxxx\rab", 4, " "},  // a carriage return restarts it
      {std::string(300, 'a'), 15, "\r\n" + std::string(14, ' ')},
  };
  for (const Case& c : cases) {
    // Opening for output empties T.TXT, so each case starts from nothing at column 1.
    ASSERT_EQ(ch.OpenText("t.txt", 1, OpenMode::Output), 0);
    ASSERT_EQ(ch.PrintText(1, c.before), 0);
    ASSERT_EQ(ch.TabTo(1, c.n), 0);
    ASSERT_EQ(ch.CloseChannel({1}), 0);
    EXPECT_EQ(dos.files["T.TXT"], c.before + c.after) << c.n;
  }
}

TEST_F(ChannelsTest, TextFileHoldsExactlyWhatWasWrittenWithCrLfLineEnds) {
  // Longer than the new content, so any part that survived the open would show at the end.
  dos.files["R.TXT"] = "old content that is longer";
  ASSERT_EQ(ch.OpenText("r.txt", 1, OpenMode::Output), 0);
  ASSERT_EQ(ch.PrintNumber(1, int16_t{2}), 0);
  ASSERT_EQ(ch.PrintText(1, "file(s) replaced"), 0);
  ASSERT_EQ(ch.EndLine(1), 0);
  ASSERT_EQ(ch.PrintGrouped(1, 123456789.0f), 0);
  ASSERT_EQ(ch.EndLine(1), 0);
  ASSERT_EQ(ch.CloseChannel({1}), 0);
  // A float cannot hold 123456789; the nearest value is 123456792. With its commas the figure has
  // eleven characters, one more than the ten that 1,234 is padded to, and gets a percent sign in
  // front.
  EXPECT_EQ(dos.files["R.TXT"], " 2 file(s) replaced\r\n%123,456,792\r\n");
}

TEST_F(ChannelsTest, OutputIsWrittenIn512ByteBlocks) {
  ASSERT_EQ(ch.OpenText("b.txt", 1, OpenMode::Output), 0);
  ASSERT_EQ(ch.PrintText(1, std::string(511, 'a')), 0);
  EXPECT_TRUE(dos.writes.empty());
  ASSERT_EQ(ch.PrintText(1, "bc"), 0);
  EXPECT_EQ(dos.writes, std::vector<size_t>{512}) << "written when full";
  int64_t length = 0;
  ASSERT_EQ(ch.FileLength(1, length), 0);
  EXPECT_EQ(length, 513) << "the buffer goes out before the length is taken";
  ASSERT_EQ(ch.PrintText(1, "d"), 0);
  ASSERT_EQ(ch.CloseChannel({1}), 0);
  EXPECT_EQ(dos.writes, (std::vector<size_t>{512, 1, 1}));
  EXPECT_EQ(dos.files["B.TXT"], std::string(511, 'a') + "bcd");
}

TEST_F(ChannelsTest, DiskFullIsReportedByTheOperationThatFlushes) {
  dos.diskLimit = 600;
  ASSERT_EQ(ch.OpenText("d.txt", 1, OpenMode::Output), 0);
  EXPECT_EQ(ch.PrintText(1, std::string(512, 'a')), 0);
  EXPECT_EQ(ch.PrintText(1, std::string(100, 'b')), 0) << "only buffered";
  EXPECT_EQ(ch.PrintText(1, std::string(412, 'c')), 61);
  EXPECT_EQ(ch.CloseChannel({1}), 0) << "the failed block is not written twice";
  EXPECT_EQ(dos.files["D.TXT"], std::string(512, 'a'));

  ASSERT_EQ(ch.OpenText("e.txt", 2, OpenMode::Output), 0);
  EXPECT_EQ(ch.PrintText(2, std::string(100, 'x')), 0);
  int64_t length = -1;
  EXPECT_EQ(ch.FileLength(2, length), 61);

  ASSERT_EQ(ch.OpenText("f.txt", 3, OpenMode::Output), 0);
  EXPECT_EQ(ch.PrintText(3, std::string(100, 'y')), 0);
  EXPECT_EQ(ch.CloseChannel({2, 3}), 61) << "a buffer that does not fit fails at close";
}

// content is the raw file, lines what ReadLine gives until AtEnd reports true, and why is shown
// when a case fails.
struct ReadCase {
  std::string content;
  std::vector<std::string> lines;
  const char* why;
};

// The NUL case needs its explicit length of 6, or the string would stop at the first NUL. Its
// final NUL is not the end for AtEnd, so one more line is read, and that line is empty once the
// NUL is dropped.
TEST_F(ChannelsTest, ReadLineAndAtEnd) {
  const ReadCase cases[] = {
      {"", {}, "empty file: at end at once"},
      {"a\r\nb\r\n", {"a", "b"}, "CR LF lines"},
      {"a\r\nlast", {"a", "last"}, "last line without CR"},
      {"a\rb\r", {"a", "b"}, "CR alone ends a line"},
      {"a\nb\r\n", {"a\nb"}, "LF alone stays in the line"},
      {"a\n\rb\r\nc", {"a\n\rb", "c"}, "a CR right after a lone LF stays too"},
      {"a\r\r\nb", {"a", "", "b"}, "only the LF right after the CR is dropped"},
      {"\r\n", {""}, "one empty line"},
      {std::string("a\0b\r\n\0", 6), {"ab", ""}, "NUL dropped"},
      {"a\r\nb\x1a\r\nmore", {"a", "b"}, "code 26 ends the data mid-file"},
      {"x\r\n\x1a", {"x"}, "at end when the next character is code 26"},
      {"\x1a"
       "abc",
       {},
       "code 26 first: nothing readable"},
  };
  // With 1 byte at a time each CR and its LF arrive in separate reads, so the LF must be
  // recognised after a refill. With 2 some pairs are split and others are not.
  for (size_t chunk : {size_t{512}, size_t{1}, size_t{2}}) {
    for (const ReadCase& c : cases) {
      EXPECT_EQ(ReadAll(c.content, chunk), c.lines) << c.why << ", read " << chunk << " at a time";
    }
  }
}

TEST_F(ChannelsTest, ReadLineHasNoLengthLimit) {
  // Far more than one read can deliver: at 512 bytes a time the line takes at least four.
  const std::string longLine(2000, 'q');
  EXPECT_EQ(ReadAll(longLine + "\r\nz", 512), (std::vector<std::string>{longLine, "z"}));
}

TEST_F(ChannelsTest, AtEndConsumesNothing) {
  dos.files["IN.TXT"] = "ab\r\ncd";
  ASSERT_EQ(ch.OpenText("IN.TXT", 1, OpenMode::Input), 0);
  bool atEnd = true;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ch.AtEnd(1, atEnd), 0);
  EXPECT_FALSE(atEnd);
  std::string line;
  ASSERT_EQ(ch.ReadLine(1, line), 0);
  EXPECT_EQ(line, "ab");
  int64_t length = 0;
  ASSERT_EQ(ch.FileLength(1, length), 0);
  EXPECT_EQ(length, 6);
}

TEST_F(ChannelsTest, WrongChannelKinds) {
  dos.files["IN.TXT"] = "x";
  ASSERT_EQ(ch.OpenText("in.txt", 1, OpenMode::Input), 0);
  ASSERT_EQ(ch.OpenText("out.txt", 2, OpenMode::Output), 0);
  ASSERT_EQ(ch.OpenText("scrn:", 3, OpenMode::Output), 0);
  std::string line;
  bool atEnd = false;
  int64_t length = 0;
  // Not open.
  EXPECT_EQ(ch.PrintText(9, "x"), 52);
  EXPECT_EQ(ch.PrintNumber(9, 1.0f), 52);
  EXPECT_EQ(ch.TabTo(9, 5), 52);
  EXPECT_EQ(ch.EndLine(9), 52);
  EXPECT_EQ(ch.ReadLine(9, line), 52);
  EXPECT_EQ(ch.AtEnd(9, atEnd), 52);
  EXPECT_EQ(ch.FileLength(9, length), 52);
  EXPECT_EQ(ch.PrintText(300, "x"), 52);
  // Printing to an input channel.
  EXPECT_EQ(ch.PrintText(1, "x"), 54);
  EXPECT_EQ(ch.PrintGrouped(1, 1.0f), 54);
  EXPECT_EQ(ch.TabTo(1, 5), 54);
  EXPECT_EQ(ch.EndLine(1), 54);
  // Reading an output channel.
  EXPECT_EQ(ch.ReadLine(2, line), 62);
  EXPECT_EQ(ch.ReadLine(3, line), 62);
  EXPECT_EQ(ch.ReadLine(0, line), 62);
  EXPECT_EQ(ch.AtEnd(2, atEnd), 54);
  EXPECT_EQ(ch.AtEnd(3, atEnd), 5);
  EXPECT_EQ(ch.FileLength(3, length), 5);
  // The channels keep their state after the errors.
  EXPECT_EQ(ch.ReadLine(1, line), 0);
  EXPECT_EQ(line, "x");
  EXPECT_EQ(ch.PrintText(2, "ok"), 0);
}

TEST_F(ChannelsTest, CloseChannelSkipsFreeNumbersAndNumbersAreReused) {
  ASSERT_EQ(ch.OpenText("qarn.rpt", 1, OpenMode::Output), 0);
  ASSERT_EQ(ch.PrintText(1, "line"), 0);
  ASSERT_EQ(ch.EndLine(1), 0);
  // Only channel 1 is open. The screen, two unused numbers and one outside the table are passed
  // over without an error.
  EXPECT_EQ(ch.CloseChannel({1, 2, 0, 3, 999}), 0);
  EXPECT_EQ(ch.CloseChannel({1}), 0) << "closing twice is no error";
  ASSERT_EQ(ch.OpenText("qarn.rpt", 1, OpenMode::Input), 0);
  std::string line;
  ASSERT_EQ(ch.ReadLine(1, line), 0);
  // Readable only because the close wrote out the buffered "line" before the number was freed.
  EXPECT_EQ(line, "line");
}

TEST_F(ChannelsTest, CloseAllAndTheDestructorWriteOutEveryBuffer) {
  {
    // A second set of channels on the same DOS, so what its destructor writes can be seen after
    // the block ends.
    Channels other(console, dos);
    ASSERT_EQ(other.OpenText("z.txt", 3, OpenMode::Output), 0);
    ASSERT_EQ(other.PrintText(3, "kept"), 0);
  }
  EXPECT_EQ(dos.files["Z.TXT"], "kept");
  ASSERT_EQ(ch.OpenText("a.txt", 1, OpenMode::Output), 0);
  // 255 is the highest number, so CloseAll has to reach the last entry of its table.
  ASSERT_EQ(ch.OpenText("b.txt", 255, OpenMode::Output), 0);
  ASSERT_EQ(ch.PrintText(1, "one"), 0);
  ASSERT_EQ(ch.PrintText(255, "two"), 0);
  ASSERT_EQ(ch.CloseAll(), 0);
  EXPECT_EQ(dos.files["A.TXT"], "one");
  EXPECT_EQ(dos.files["B.TXT"], "two");
  EXPECT_EQ(ch.OpenText("a.txt", 1, OpenMode::Input), 0) << "channel 1 is free again";
}

}  // namespace
}  // namespace kolbex
