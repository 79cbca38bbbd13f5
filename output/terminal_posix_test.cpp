/*
 * Checks the transcript and terminal sinks, the key decoding and the terminal guard, mostly
 * against exact byte strings. The sink tests drive a Console whose sink appends to a string, the
 * keyboard tests feed bytes through a pipe, and the guard tests work on a pseudo-terminal. Sinks
 * and keyboard keep state between calls (held rows, the known cursor and colours, bytes not yet
 * taken), so an expected string depends on the calls before it. Tests clear the string to look at
 * one step alone.
 */
#include "output/terminal_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace kolbex {
namespace {

using namespace std::string_literals;

// Answers at once with nothing, so a prompt returns immediately and a test that asks for a line
// cannot hang.
class NoKeys : public Keyboard {
 public:
  std::string Poll() override { return ""; }
  std::string ReadLine(const std::function<void(char)>&) override { return ""; }
};

void Print(Console& console, std::string_view text) {
  for (char c : text) console.PutChar(c);
}

// --- transcript --------------------------------------------------------------

class TranscriptTest : public ::testing::Test {
 protected:
  // Must stay declared before the sink: members are destroyed in reverse order, and the sink's
  // destructor flushes through a writer that appends here.
  std::string out;
  // The default hold has a size of 0, so a row appears in the string as soon as it is done with.
  TranscriptSink sink{[this](std::string_view b) { out.append(b); }};
  NoKeys keys;
  Console console{sink, keys};
};

TEST_F(TranscriptTest, NothingIsWrittenUntilARowIsDoneWith) {
  console.ClearScreen();
  Print(console, "hello");
  console.LineEnd();
  EXPECT_EQ(out, "") << "clearing a blank screen writes nothing; rows on screen wait";
}

TEST_F(TranscriptTest, RowsThatScrollOffAreWrittenInOrder) {
  for (int i = 1; i <= 26; ++i) {
    Print(console, "line " + std::to_string(i) + "   ");
    console.LineEnd();
  }
  // 26 line ends from row 1: rows 1-3 have scrolled off.
  EXPECT_EQ(out, "line 1\nline 2\nline 3\n");
  console.Finish();
  std::string expected = "line 1\nline 2\nline 3\n";
  for (int i = 4; i <= 26; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(out, expected) << "finish writes rows 1 to the last non-empty one";
}

// Into a file or a pipe the transcript goes in pieces: rows are held until
// enough have come, until they have waited long enough while a program
// runs, before any wait for keys, and at the end. Nothing is lost or
// reordered on the way.
TEST(HeldTranscript, RowsGoOutInPiecesAndNoneIsLost) {
  struct Case {
    const char* name;
    TranscriptSink::Hold hold;
    std::function<void(Console&)> idle;
    std::string before;  // written when `idle` has run
  };
  const std::string threeRows = "line 1\nline 2\nline 3\n";
  const Case cases[] = {
      {"held while under the size", {1024, std::chrono::hours(1)}, [](Console&) {}, ""},
      {"a program runs, not long enough",
       {1024, std::chrono::hours(1)},
       [](Console& c) { c.Idle(); },
       ""},
      {"a program runs and the rows have waited",
       {1024, std::chrono::milliseconds(0)},
       [](Console& c) { c.Idle(); },
       threeRows},
      {"a line is asked for",
       {1024, std::chrono::hours(1)},
       [](Console& c) { c.PromptLine(""); },
       threeRows},
      {"a piece is full", {14, std::chrono::hours(1)}, [](Console&) {}, "line 1\nline 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Outlives the sink, which may still flush into it when it is destroyed.
    std::string out;
    NoKeys keys;
    TranscriptSink sink([&out](std::string_view b) { out.append(b); }, c.hold);
    Console console(sink, keys);
    for (int i = 1; i <= 26; ++i) {
      Print(console, "line " + std::to_string(i));
      console.LineEnd();
    }
    c.idle(console);
    EXPECT_EQ(out, c.before);
    console.Finish();
    std::string all;
    for (int i = 1; i <= 26; ++i) all += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(out, all);
  }
}

// Leading blanks are kept and trailing ones dropped: "third" starts in column 70, so 69 blanks
// come before it, and the untouched row 2 becomes an empty line.
TEST_F(TranscriptTest, ClearWritesRowsUpToTheLastNonEmptyOneKeepingBlankRowsBetween) {
  Print(console, "  first  ");
  ASSERT_EQ(console.MoveCursor(3, 70), 0);
  Print(console, "third");
  ASSERT_EQ(console.MoveCursor(25, 1), 0);
  Print(console, "row 25 is not cleared");
  console.ClearScreen();
  EXPECT_EQ(out, "  first\n\n" + std::string(69, ' ') + "third\n");
  out.clear();
  Print(console, "after");
  console.Finish();
  // The 23 line ends are the blank rows 2 to 24. They are written because row 25, which the clear
  // left alone, is still the last row with text.
  EXPECT_EQ(out, "after\n" + std::string(23, '\n') + "row 25 is not cleared\n");
}

// The 80th character fills row 1 and the next one lands on row 2 without a line end, so no empty
// row may appear between them.
TEST_F(TranscriptTest, FullRowAndGlyphs) {
  Print(console, std::string(80, '='));
  Print(console, "\xc9\xcd\xbb");
  console.Finish();
  EXPECT_EQ(out, std::string(80, '=') + "\n" + "\u2554\u2550\u2557\n");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST(GlyphUtf8, ControlAndHighBytesBecomeCp437Glyphs) {
  const struct {
    char byte;
    const char* utf8;
  } cases[] = {{'A', "A"},         {' ', " "},         {'~', "~"},         {'\x1b', "\u2190"},
               {'\a', "\u2022"},   {'\0', " "},        {'\x7f', "\u2302"}, {'\x80', "\u00c7"},
               {'\x9b', "\u00a2"}, {'\xe9', "\u0398"}, {'\xff', "\u00a0"}};
  for (const auto& c : cases) {
    // Goes through unsigned char so that a failure shows the byte as 0 to 255, not as a negative
    // number.
    EXPECT_EQ(GlyphUtf8(c.byte), c.utf8) << static_cast<int>(static_cast<unsigned char>(c.byte));
  }
}

// --- terminal ----------------------------------------------------------------

class TerminalTest : public ::testing::Test {
 protected:
  // Declared before the sink because the sink's constructor already writes the scroll region into
  // it.
  std::string out;
  TerminalSink sink{[this](std::string_view b) { out.append(b); }};
  NoKeys keys;
  Console console{sink, keys};
};

// Clearing erases row by row instead of the whole screen, which would take row 25 with it. The
// colours go out once, before the erasing, and B follows A without a new position because the sink
// knows where the cursor is.
TEST_F(TerminalTest, ScrollRegionColoursAndPositions) {
  EXPECT_EQ(out, "\x1b[1;24r") << "rows 1-24 scroll, so row 25 is never touched";
  out.clear();
  ASSERT_EQ(console.SetColours(2, 0), 0);
  console.ClearScreen();
  Print(console, "AB");
  std::string expected = "\x1b[0;32;40m";
  for (int r = 1; r <= 24; ++r) expected += "\x1b[" + std::to_string(r) + ";1H\x1b[2K";
  expected += "\x1b[1;1HAB";
  EXPECT_EQ(out, expected);
}

// DOS has blue in bit 0 and red in bit 2, ANSI the other way round: 1 becomes 34 as a foreground
// and 4 becomes 41 as a background, while 6 turns into 3 and gives 33. Bright colours use the 90
// and 100 ranges, so 14 (8 + 6) is 93. Neighbouring cases differ in their colours, as a pair that
// was already sent need not be sent again.
TEST_F(TerminalTest, DosColoursMapToAnsi) {
  const struct {
    int fg, bg;
    const char* sgr;
  } cases[] = {{7, 0, "\x1b[0;37;40m"},   {1, 4, "\x1b[0;34;41m"},
               {6, 3, "\x1b[0;33;46m"},   {14, 1, "\x1b[0;93;44m"},
               {8, 15, "\x1b[0;90;107m"}, {18, 0, "\x1b[0;32;40m"}};  // 16-31 blink: shown as 0-15
  for (const auto& c : cases) {
    out.clear();
    ASSERT_EQ(console.SetColours(c.fg, c.bg), 0);
    Print(console, "x");
    EXPECT_NE(out.find(c.sgr), std::string::npos) << c.fg << "/" << c.bg;
    console.LineEnd();
  }
}

TEST_F(TerminalTest, ScrollingUsesALineFeedOnRow24) {
  ASSERT_EQ(console.MoveCursor(24, 1), 0);
  // Gets the colours and the first position out of the way, so that only the scroll is left to
  // compare.
  Print(console, "z");
  out.clear();
  console.LineEnd();
  // A line feed scrolls only on the last row of the region. Going to column 1 first means the
  // cursor ends at 24,1 whether or not the terminal adds a carriage return to the line feed.
  EXPECT_EQ(out, "\x1b[24;1H\n");
  Print(console, "n");
  EXPECT_EQ(out, "\x1b[24;1H\nn") << "the cursor is known to be at 24,1 after the scroll";
}

TEST_F(TerminalTest, ControlBytesNeverReachTheTerminalRaw) {
  out.clear();
  console.PutChar('\x1b');
  console.PutChar('\x9b');
  // The arrow takes three bytes in UTF-8 but one column, so the second glyph needs no position of
  // its own.
  EXPECT_EQ(out, "\x1b[0;37;40m\x1b[1;1H\u2190\u00a2");
}

TEST_F(TerminalTest, BellAndFinish) {
  Print(console, "one");
  console.LineEnd();
  Print(console, "two");
  out.clear();
  console.Beep();
  EXPECT_EQ(out, "\a");
  out.clear();
  console.Finish();
  // Region and colours reset; the cursor goes to the line below "two".
  EXPECT_EQ(out, "\x1b[r\x1b[0m\x1b[2;1H\r\n");
  out.clear();
  console.Beep();
  Print(console, "late");
  EXPECT_EQ(out, "") << "nothing is drawn after the end";
}

// The cursor is left on row 2, above the text on row 10; the shell prompt must not land on rows
// already written.
TEST_F(TerminalTest, FinishGoesBelowTheLowestWrittenRow) {
  ASSERT_EQ(console.MoveCursor(10, 1), 0);
  Print(console, "low");
  ASSERT_EQ(console.MoveCursor(2, 1), 0);
  out.clear();
  console.Finish();
  EXPECT_EQ(out, "\x1b[r\x1b[0m\x1b[10;1H\r\n");
}

TEST(TerminalSinkFd, WritesToItsDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    TerminalSink sink(fds[1]);
    NoKeys keys;
    Console console(sink, keys);
    Print(console, "q");
    console.Finish();
  }
  // The read loop below ends only when no write end is open. The few bytes written fit in the
  // pipe, so nobody has to read while the sink writes.
  close(fds[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, n);
  close(fds[0]);
  EXPECT_EQ(got, "\x1b[1;24r\x1b[0;37;40m\x1b[1;1Hq\x1b[r\x1b[0m\x1b[1;1H\r\n");
}

// --- keyboard ----------------------------------------------------------------

TEST(DecodeKeySequence, CursorAndFunctionKeys) {
  // The expected keys need the s suffix, since a plain C string would end at their code 0. The
  // second byte is the scan code as a character: F1 is 59, a semicolon, and F10 is 68, a D.
  // Modifiers are ignored, so Ctrl+Up (1;5A) is plain Up.
  const struct {
    std::string seq;
    std::string key;
  } cases[] = {
      {"\x1b[A", "\0H"s},
      {"\x1b[B", "\0P"s},
      {"\x1b[C", "\0M"s},
      {"\x1b[D", "\0K"s},
      {"\x1bOA", "\0H"s},
      {"\x1bOD", "\0K"s},
      {"\x1b[H", "\0G"s},
      {"\x1b[F", "\0O"s},
      {"\x1bOH", "\0G"s},
      {"\x1b[1~", "\0G"s},
      {"\x1b[4~", "\0O"s},
      {"\x1b[7~", "\0G"s},
      {"\x1b[8~", "\0O"s},
      {"\x1b[2~", "\0R"s},
      {"\x1b[3~", "\0S"s},
      {"\x1b[5~", "\0I"s},
      {"\x1b[6~", "\0Q"s},
      {"\x1bOP", "\0;"s},
      {"\x1bOS", "\0>"s},
      {"\x1b[11~", "\0;"s},
      {"\x1b[15~", "\0?"s},
      {"\x1b[17~", "\0@"s},
      {"\x1b[21~", "\0D"s},
      {"\x1b[[A", "\0;"s},
      {"\x1b[[E", "\0?"s},
      {"\x1b[1;5A", "\0H"s},
      {"\x1b[3;2~", "\0S"s},
      // Not keys the system knows: eaten, never ESC.
      {"\x1b[Z", ""},
      {"\x1b[99~", ""},
      {"\x1bx", ""},
      {"\x1b[~", ""},
      {"\x1b", ""},
      {"x", ""},
  };
  for (const auto& c : cases) {
    const std::string got = DecodeKeySequence(c.seq);
    // Leaves the ESC out of the message; for the one-byte cases this gives an empty string.
    EXPECT_EQ(got, c.key) << c.seq.substr(1);
  }
}

class KeyboardPipe : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
  void TearDown() override {
    close(fds_[0]);
    // EndInput may have closed the write end already; closing the number again could hit another
    // descriptor.
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void EndInput() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  int in() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

// In a script ESC is a key by itself, with no wait for a sequence. An empty poll on an open pipe
// must not count as the end of the input, or the keys typed afterwards would be lost.
TEST_F(KeyboardPipe, ScriptedKeysArePolledOneAtATimeWithoutWaiting) {
  PosixKeyboard keys(in(), false);
  EXPECT_EQ(keys.Poll(), "");
  Type("x\x1b");
  EXPECT_EQ(keys.Poll(), "x");
  EXPECT_EQ(keys.Poll(), "\x1b");
  EXPECT_EQ(keys.Poll(), "");
  EndInput();
  EXPECT_EQ(keys.Poll(), "");
}

// The line feed after the carriage return belongs to the same line end: the next poll gives "a",
// not a line feed or an empty line.
TEST_F(KeyboardPipe, ScriptedLineStopsAtTheLineEndAndLeavesTheRest) {
  PosixKeyboard keys(in(), false);
  Type("hello\r\nab\n");
  std::string echoed;
  EXPECT_EQ(keys.ReadLine([&](char c) { echoed += c; }), "hello");
  EXPECT_EQ(echoed, "hello");
  EXPECT_EQ(keys.Poll(), "a");
  EXPECT_EQ(keys.ReadLine([](char) {}), "b");
  EndInput();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(keys.ReadLine([](char) {}), "") << "end of input gives an empty line";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(KeyboardPipe, TerminalDecodesSequencesAndOnlyALoneEscIsEsc) {
  PosixKeyboard keys(in(), true);
  Type("x\x1b[A\x1bOP\x1b[6~\x1b");
  EXPECT_EQ(keys.Poll(), "x");
  EXPECT_EQ(keys.Poll(), "\0H"s);
  EXPECT_EQ(keys.Poll(), "\0;"s);
  EXPECT_EQ(keys.Poll(), "\0Q"s);
  EXPECT_EQ(keys.Poll(), "\x1b") << "nothing followed within the sequence time";
  EXPECT_EQ(keys.Poll(), "");
  // An ESC followed by another ESC starts no sequence, so both arrive as keys.
  Type("\x1b\x1b");
  EXPECT_EQ(keys.Poll(), "\x1b");
  EXPECT_EQ(keys.Poll(), "\x1b");
  Type(
      "\x1bx"
      "y");
  EXPECT_EQ(keys.Poll(), "") << "Alt+x is eaten, not taken for ESC";
  EXPECT_EQ(keys.Poll(), "y");
}

TEST_F(KeyboardPipe, TerminalLineEditing) {
  PosixKeyboard keys(in(), true);
  // The literal is split after \x7f because c is a hex digit and would be read as part of the
  // escape.
  Type(
      "ab\x7f"
      "c\x1b[D\bd\r"
      "z");
  std::string echoed;
  EXPECT_EQ(keys.ReadLine([&](char c) { echoed += c; }), "ad");
  // DEL takes away b, the left arrow is ignored and the backspace takes away c, each removal
  // echoing one backspace; what remains is "ad".
  EXPECT_EQ(echoed, "ab\bc\bd");
  EXPECT_EQ(keys.Poll(), "z");
  // ESC, and only later the next key, so that it is a lone ESC.
  Type("abc\x1b");
  std::thread later([this] {
    // Must be longer than the keyboard waits for the rest of a sequence, or ESC and d would be
    // taken as Alt+d and eaten.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Type("d\n");
  });
  echoed.clear();
  EXPECT_EQ(keys.ReadLine([&](char c) { echoed += c; }), "d") << "ESC clears the line";
  later.join();
  EXPECT_EQ(echoed, "abc\b\b\bd");
  Type(std::string(300, 'k') + "\r");
  // A line holds at most 255 characters; the other 45 are dropped and the carriage return still
  // ends it.
  EXPECT_EQ(keys.ReadLine([](char) {}), std::string(255, 'k'));
}

// --- terminal guard ------------------------------------------------------------

class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
    // The terminal has to start in line mode, otherwise the raw mode checks would pass without the
    // guard changing anything.
    ASSERT_TRUE(original_.c_lflag & ICANON);
  }
  void TearDown() override {
    close(slave_);
    close(master_);
  }
  termios Now() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  int master_ = -1, slave_ = -1;
  termios original_{};
};

TEST_F(Pty, GuardSetsRawModeAndRestoresIt) {
  {
    TerminalGuard guard(slave_);
    EXPECT_TRUE(guard.active());
    const termios raw = Now();
    EXPECT_FALSE(raw.c_lflag & ICANON);
    EXPECT_FALSE(raw.c_lflag & ECHO);
    EXPECT_TRUE(raw.c_lflag & ISIG) << "Ctrl-C must still stop the program";
    // With both values 0 a read returns at once with whatever has arrived, possibly nothing.
    EXPECT_EQ(raw.c_cc[VMIN], 0);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
  }
  const termios after = Now();
  EXPECT_EQ(after.c_lflag, original_.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], original_.c_cc[VMIN]);
}

TEST_F(Pty, GuardDoesNothingToAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TerminalGuard guard(fds[0]);
  EXPECT_FALSE(guard.active());
  close(fds[0]);
  close(fds[1]);
}

TEST_F(Pty, ASignalRestoresTerminalAndScreenThenStops) {
  int screen[2];
  ASSERT_EQ(pipe(screen), 0);
  // The signal ends the process that gets it, so the guard runs in a child and the parent looks at
  // what it left behind.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TerminalGuard guard(slave_);
    TerminalSink sink(screen[1]);
    raise(SIGTERM);
    // _exit keeps the child from running the rest of the tests, and a normal exit status makes the
    // WIFSIGNALED check fail.
    _exit(3);  // not reached
  }
  // The parent's copy of the write end would keep the read loop below waiting for ever.
  close(screen[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the signal is raised again after the restore";
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
  }
  // Parent and child share the same terminal, so the settings restored in the child show here.
  EXPECT_EQ(Now().c_lflag, original_.c_lflag);
  std::string got;
  char buf[128];
  ssize_t n;
  while ((n = read(screen[0], buf, sizeof buf)) > 0) got.append(buf, n);
  close(screen[0]);
  // The guard was made on the pseudo-terminal, yet its reset arrives in the pipe the sink draws
  // to, after the region the sink had set.
  EXPECT_EQ(got, "\x1b[1;24r\x1b[r\x1b[0m\r\n");
}

}  // namespace
}  // namespace kolbex
