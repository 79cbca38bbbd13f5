/*
 * Drives the real Console between a sink that records its calls and a keyboard that plays back
 * prepared keys. Each test checks one or both sides of the console: the cells and cursor it holds,
 * and what it reports to the sink. Text goes in through PutChar for plain characters or through
 * Teletype for program output with control bytes. Much of it concerns the pending column 81, where
 * a row is full but the move to the next one has not happened yet.
 */
#include "output/console.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace kolbex {
namespace {

// Records what the console reports, in order.
class RecordingSink : public ScreenSink {
 public:
  // The colours are left out of the event; tests that need them read the cell with At.
  void Put(int row, int col, const Cell& cell) override {
    events.push_back("put " + std::to_string(row) + "," + std::to_string(col) + " " + cell.ch);
  }
  // The lost row is copied as text at the time of the call, since the reference is not good for
  // later use.
  void ScrollUp(const ScreenRow& lost, uint8_t, uint8_t bg) override {
    std::string text;
    for (const Cell& c : lost) text += c.ch;
    lostRows.push_back(text);
    events.push_back("scroll bg" + std::to_string(bg));
  }
  // One character is enough to tell whether the screen was handed over before or after it was
  // blanked.
  void Clear(const ScreenCells& before, uint8_t, uint8_t) override {
    clearedRow1 = std::string(1, before[0][0].ch);
    events.push_back("clear");
  }
  // Kept out of events, because nearly each operation ends with a cursor report. Tests that look
  // at events.back() would otherwise have to skip it.
  void Cursor(int row, int col) override {
    lastCursor = std::to_string(row) + "," + std::to_string(col);
  }
  void Bell() override { events.push_back("bell"); }
  void Finish(const ScreenCells& screen, int row, int col) override {
    finalRow1 = std::string(1, screen[0][0].ch);
    events.push_back("finish " + std::to_string(row) + "," + std::to_string(col));
  }

  std::vector<std::string> events;
  std::vector<std::string> lostRows;
  std::string clearedRow1, finalRow1, lastCursor;
};

// Keys typed ahead, and the line the user types (with '\b' for backspace).
class ScriptedKeyboard : public Keyboard {
 public:
  std::string Poll() override {
    if (keys.empty()) return "";
    std::string k = keys.front();
    keys.pop_front();
    return k;
  }
  // A backspace shortens the line and is echoed as well, so the console can erase it on the
  // screen. typed must not hold a backspace with nothing before it, as pop_back on an empty string
  // is undefined.
  std::string ReadLine(const std::function<void(char)>& echo) override {
    std::string line;
    for (char c : typed) {
      if (c == '\b') {
        line.pop_back();
      } else {
        line += c;
      }
      echo(c);
    }
    return line;
  }
  std::deque<std::string> keys;
  std::string typed;
};

// The console keeps references to sink and keys, so both are declared before it.
class ConsoleTest : public ::testing::Test {
 protected:
  // Goes straight to the cells: a control code in the text would be stored as a character, not
  // acted on.
  void Print(std::string_view text) {
    for (char c : text) console.PutChar(c);
  }
  std::string Trimmed(int row) const {
    std::string text = console.RowText(row);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  // Joins two values that differ at the pending column: after 80 characters on row 1 this gives
  // "2,81".
  std::string Cursor() const {
    return std::to_string(console.CursorRow()) + "," + std::to_string(console.CursorCol());
  }

  RecordingSink sink;
  ScriptedKeyboard keys;
  Console console{sink, keys};
};

TEST_F(ConsoleTest, ClearScreenFillsRows1To24InCurrentColoursAndKeepsRow25) {
  Print("old");
  ASSERT_EQ(console.MoveCursor(25, 1), 0);
  Print("status");
  // Changed only after the text is written, so cleared cells (2 on 1) can be told from those of
  // row 25, which keep the default 7.
  ASSERT_EQ(console.SetColours(2, 1), 0);
  console.ClearScreen();

  EXPECT_EQ(Cursor(), "1,1");
  EXPECT_EQ(sink.lastCursor, "1,1");
  EXPECT_EQ(sink.clearedRow1, "o") << "the sink sees the screen before the clear";
  for (int r = 1; r <= 24; ++r) {
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(console.At(r, c), (Cell{' ', 2, 1})) << r << "," << c;
    }
  }
  EXPECT_EQ(Trimmed(25), "status");
  EXPECT_EQ(console.At(25, 1).fg, 7) << "row 25 keeps its colours too";
}

TEST_F(ConsoleTest, MoveCursorAndSetColoursRangeChecks) {
  struct Case {
    int a, b, err;
    const char* cursor;  // for MoveCursor, after starting at 3,4
  };
  const Case moves[] = {
      {1, 1, 0, "1,1"},  {25, 80, 0, "25,80"}, {0, 7, 0, "3,7"},
      {9, 0, 0, "9,4"},  {0, 0, 0, "3,4"},     {26, 1, 5, "3,4"},
      {1, 81, 5, "3,4"}, {-1, 1, 5, "3,4"},    {1, -1, 5, "3,4"},
  };
  for (const Case& m : moves) {
    // Puts the cursor back to a known place, so a kept or refused coordinate shows up as 3 or 4.
    ASSERT_EQ(console.MoveCursor(3, 4), 0);
    EXPECT_EQ(console.MoveCursor(m.a, m.b), m.err) << m.a << "," << m.b;
    EXPECT_EQ(std::to_string(console.CursorRow()) + "," + std::to_string(console.CursorCol()),
              m.cursor)
        << m.a << "," << m.b;
  }
  struct Colours {
    int fg, bg, err;
  };
  // The highest values accepted are 31 for the foreground and 15 for the background; one more or a
  // negative one is refused.
  const Colours colours[] = {{0, 0, 0},  {31, 15, 0}, {32, 0, 5},
                             {0, 16, 5}, {-1, 0, 5},  {2, -1, 5}};
  for (const Colours& c : colours) {
    EXPECT_EQ(console.SetColours(c.fg, c.bg), c.err) << c.fg << "," << c.bg;
  }
  // A refused call leaves the colours as they were; black (0) is a colour.
  ASSERT_EQ(console.SetColours(14, 1), 0);
  EXPECT_EQ(console.SetColours(40, 0), 5);
  ASSERT_EQ(console.SetColours(0, 0), 0);
  console.PutChar('x');
  // PutChar has already moved on, so the x is one column left of the cursor.
  EXPECT_EQ(console.At(console.CursorRow(), console.CursorCol() - 1), (Cell{'x', 0, 0}));
}

TEST_F(ConsoleTest, EightyCharactersAndALineEndMakeOneLine) {
  Print(std::string(80, 'a'));
  EXPECT_EQ(console.CursorCol(), 81);
  EXPECT_EQ(console.CursorRow(), 2) << "the pending column reports the next row";
  // Carries out the move that was pending and no second one, which is why b lands on row 2 and not
  // on row 3.
  console.LineEnd();
  EXPECT_EQ(Cursor(), "2,1");
  Print("b");
  EXPECT_EQ(Trimmed(2), "b");
  EXPECT_EQ(Trimmed(3), "");
}

TEST_F(ConsoleTest, TheEightyFirstCharacterWrapsToTheNextRow) {
  // The 81st character makes the pending move itself before it is stored, so no line end is
  // needed.
  Print(std::string(80, 'a') + "b");
  EXPECT_EQ(Trimmed(2), "b");
  EXPECT_EQ(Cursor(), "2,2");
}

TEST_F(ConsoleTest, LineEndOnRow24ScrollsRows1To24Only) {
  ASSERT_EQ(console.MoveCursor(25, 1), 0);
  Print("bottom");
  for (int r = 1; r <= 24; ++r) {
    // Each row is reached by moving the cursor, because line ends would scroll before the check
    // begins. The loop leaves the cursor on row 24.
    ASSERT_EQ(console.MoveCursor(r, 1), 0);
    Print("row" + std::to_string(r));
  }
  ASSERT_EQ(console.SetColours(2, 4), 0);
  console.LineEnd();

  EXPECT_EQ(Cursor(), "24,1");
  ASSERT_EQ(sink.lostRows.size(), 1u);
  // The blank after the 1 tells row 1 from rows 10 to 19.
  EXPECT_EQ(sink.lostRows[0].substr(0, 5), "row1 ");
  EXPECT_EQ(Trimmed(1), "row2");
  EXPECT_EQ(Trimmed(23), "row24");
  EXPECT_EQ(Trimmed(24), "");
  EXPECT_EQ(console.At(24, 1), (Cell{' ', 2, 4})) << "the new row is blank in current colours";
  EXPECT_EQ(Trimmed(25), "bottom");
  EXPECT_EQ(sink.events.back(), "scroll bg4");
}

TEST_F(ConsoleTest, PendingColumnOnRow24ReportsRow24AndScrollsOnTheNextCharacter) {
  ASSERT_EQ(console.MoveCursor(24, 1), 0);
  Print(std::string(80, 'z'));
  // The next row would be 25, which does not scroll, so the reported row stops at 24.
  EXPECT_EQ(console.CursorRow(), 24);
  EXPECT_TRUE(sink.lostRows.empty());
  // The full row stays in place until this character needs room; only then is row 1 lost and the
  // z's move up to row 23.
  Print("n");
  EXPECT_EQ(sink.lostRows.size(), 1u);
  EXPECT_EQ(Trimmed(23), std::string(80, 'z'));
  EXPECT_EQ(Trimmed(24), "n");
  EXPECT_EQ(Cursor(), "24,2");
}

// TAB goes to the next column of the form 8k + 1: from 2 to 9, from 9 to 17. From 77 it would be
// 81, the pending column, so the b after it starts row 2.
TEST_F(ConsoleTest, TeletypeRulesForProgramOutput) {
  struct Case {
    std::string bytes;
    std::string row1, row2;
    const char* cursor;
    const char* why;
  };
  const Case cases[] = {
      {"abc\rX", "Xbc", "", "1,2", "CR goes to column 1"},
      {"ab\ncd", "ab", "cd", "2,3", "LF ends the line"},
      {"ab\r\ncd", "ab", "cd", "2,3", "CR LF is one line end"},
      {"ab\bX", "aX", "", "1,3", "BS goes one left"},
      {"\b\bX", "X", "", "1,2", "BS stops at column 1"},
      {"a\tb", "a       b", "", "1,10", "TAB to column 9"},
      {"12345678\tb", "12345678        b", "", "1,18", "TAB from column 9 to 17"},
      {"a\x1b[1;32mb", "ab", "", "1,3", "CSI sequence dropped whole"},
      {"a\x1b"
       "cb",
       "ab", "", "1,3", "ESC and one character dropped"},
      {"a\x01\x7f\x0c"
       "b",
       "ab", "", "1,3", "other control bytes dropped"},
      {std::string(80, 'x') + "\n" + "y", std::string(80, 'x'), "y", "2,2",
       "LF at the pending column makes no empty line"},
      {std::string(76, 'x') + "\tb", std::string(76, 'x') + "    ", "b", "2,2",
       "TAB past column 80 leaves the cursor pending"},
  };
  for (const Case& c : cases) {
    RecordingSink s;
    ScriptedKeyboard k;
    // A new console for each case, since cells, cursor and an unfinished escape sequence carry
    // over from one Teletype call to the next.
    Console con(s, k);
    con.Teletype(c.bytes);
    auto trimmed = [&](int row) {
      std::string t = con.RowText(row);
      while (!t.empty() && t.back() == ' ') t.pop_back();
      return t;
    };
    // The expected text is trimmed like the actual row, because the case with 76 characters and a
    // TAB ends in blanks.
    std::string row1 = c.row1;
    while (!row1.empty() && row1.back() == ' ') row1.pop_back();
    EXPECT_EQ(trimmed(1), row1) << c.why;
    EXPECT_EQ(trimmed(2), c.row2) << c.why;
    EXPECT_EQ(std::to_string(con.CursorRow()) + "," + std::to_string(con.CursorCol()), c.cursor)
        << c.why;
  }
}

// The filter's state lives in the console between calls. The m ends the first sequence, and the
// ESC at the end of the third call swallows the M of the fourth.
TEST_F(ConsoleTest, TeletypeEscapeSequenceSplitAcrossWritesIsStillDropped) {
  console.Teletype("a\x1b[");
  console.Teletype("0;3");
  console.Teletype("1mb\x1b");
  console.Teletype("Mc");
  EXPECT_EQ(Trimmed(1), "abc");
}

TEST_F(ConsoleTest, TeletypeBellBeepsWithoutMovingTheCursor) {
  console.Teletype("ab\a");
  EXPECT_EQ(sink.events.back(), "bell");
  EXPECT_EQ(Cursor(), "1,3");
  console.Beep();
  EXPECT_EQ(sink.events.back(), "bell");
  EXPECT_EQ(Cursor(), "1,3");
}

TEST_F(ConsoleTest, PromptLineEchoesTheEditedLineAndEndsIt) {
  ASSERT_EQ(console.MoveCursor(5, 1), 0);
  // The b is shown, then blanked by the backspace, and the c takes its cell. Without the erasing
  // the row would read "abc" while the returned line is "ac".
  keys.typed = "ab\bc";
  EXPECT_EQ(console.PromptLine("Press ENTER to continue:"), "ac");
  EXPECT_EQ(Trimmed(5), "Press ENTER to continue:ac");
  EXPECT_EQ(Cursor(), "6,1");
}

TEST_F(ConsoleTest, PollKeyTakesOneKeyAPollAndNeverWaits) {
  EXPECT_EQ(console.PollKey(), "");
  keys.keys = {"x", "\x1b"};
  EXPECT_EQ(console.PollKey(), "x");
  EXPECT_EQ(console.PollKey(), "\x1b");
  EXPECT_EQ(console.PollKey(), "");
}

TEST_F(ConsoleTest, EveryCellChangeAndTheEndReachTheSink) {
  Print("hi");
  console.Finish();
  // The first event is a put, so creating the console draws nothing. The last shows the cursor
  // after the i, at column 3.
  const std::vector<std::string> expected = {"put 1,1 h", "put 1,2 i", "finish 1,3"};
  EXPECT_EQ(sink.events, expected);
  EXPECT_EQ(sink.finalRow1, "h");
  EXPECT_EQ(sink.lastCursor, "1,3");
}

}  // namespace
}  // namespace kolbex
