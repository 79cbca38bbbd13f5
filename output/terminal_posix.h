#pragma once
// The host console: the virtual screen drawn on a VT terminal or written as a
// plain transcript, the keyboard read from stdin, and the guard that puts
// the terminal back however the program ends.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "output/console.h"

namespace kolbex {

// Where a sink's bytes go: a file descriptor in the program, a string in
// the tests.
using ByteWriter = std::function<void(std::string_view)>;
// Writes everything to fd, retrying short writes; errors are dropped (a
// closed output must not stop a conversion half-way).
ByteWriter FdWriter(int fd);

// A screen byte as UTF-8: the CP437 glyph it has in DOS video memory, so no
// byte from a file name or an archiver's output reaches the terminal as a
// control character.
std::string GlyphUtf8(char c);

// Draws the screen with ANSI/VT sequences in the top-left 80x25 cells.
// Rows 1-24 are the terminal's scroll region, so row 25 is never touched.
class TerminalSink : public ScreenSink {
 public:
  // colour false (NO_COLOR): the screen is drawn without colours.
  explicit TerminalSink(int fd, bool colour = true);
  explicit TerminalSink(ByteWriter writer, bool colour = true);

  void Put(int row, int col, const Cell& cell) override;
  void ScrollUp(const ScreenRow& lost, uint8_t fg, uint8_t bg) override;
  void Clear(const ScreenCells& before, uint8_t fg, uint8_t bg) override;
  void Cursor(int row, int col) override;
  void Bell() override;
  // Resets the scroll region and the colours and leaves the cursor at the
  // start of the line below the last one written.
  void Finish(const ScreenCells& screen, int row, int col) override;

 private:
  void Start();
  void Colours(uint8_t fg, uint8_t bg);
  void MoveTo(int row, int col);

  ByteWriter write_;
  bool finished_ = false;
  int row_ = 0;  // where the terminal's cursor is; 0 = not known
  int col_ = 0;
  int fg_ = -1;  // the colours last sent; -1 = not known
  int bg_ = -1;
  bool colour_ = true;
};

// For stdout that is not a terminal: each row is written once it is done
// with (scrolled off, cleared, or at the end), trailing blanks dropped.
// Text a transcript holds back before it is written: up to `bytes`, and
// while a program runs no longer than `age`. A file or a pipe takes its
// output in pieces, as stdio gives it; a log followed with tail still stays
// current.
struct TranscriptHold {
  size_t bytes = 0;  // 0: every row is written at once
  std::chrono::milliseconds age{0};
};
inline constexpr TranscriptHold kFileTranscriptHold{4096, std::chrono::milliseconds(500)};

class TranscriptSink : public ScreenSink {
 public:
  using Hold = TranscriptHold;

  explicit TranscriptSink(int fd) : write_(FdWriter(fd)), hold_(kFileTranscriptHold) {}
  explicit TranscriptSink(ByteWriter writer, Hold hold = {})
      : write_(std::move(writer)), hold_(hold) {}
  ~TranscriptSink() override { Flush(); }
  TranscriptSink(const TranscriptSink&) = delete;
  TranscriptSink& operator=(const TranscriptSink&) = delete;

  void ScrollUp(const ScreenRow& lost, uint8_t fg, uint8_t bg) override;
  void Clear(const ScreenCells& before, uint8_t fg, uint8_t bg) override;
  void Finish(const ScreenCells& screen, int row, int col) override;
  void Idle(bool waitingForKeys) override;

 private:
  void WriteRow(const ScreenRow& row);
  // Rows 1 to the last non-blank one among the first `rows`.
  void WriteRows(const ScreenCells& screen, int rows);
  void Emit(std::string_view text);
  void Flush();

  ByteWriter write_;
  Hold hold_;
  std::string held_;
  std::chrono::steady_clock::time_point heldSince_{};
};

// A key from an escape sequence (starting with ESC) of a cursor or function
// key: code 0 and the PC scan code; "" for a sequence it does not know.
std::string DecodeKeySequence(std::string_view seq);

class PosixKeyboard : public Keyboard {
 public:
  // terminal: fd is a terminal in raw mode (TerminalGuard); escape sequences
  // are decoded and a lone ESC is ESC. Otherwise fd is a script of keys.
  PosixKeyboard(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}

  // Asked when a wait for a typed line is interrupted by a signal: true
  // ends the line there (the run is being stopped).
  bool (*stopWaiting)() = nullptr;

  std::string Poll() override;
  std::string ReadLine(const std::function<void(char)>& echo) override;

 private:
  // The next byte: -1 when none arrives within timeoutMs (-1 waits), or at
  // the end of the input.
  int NextByte(int timeoutMs);
  // A key from the terminal, waiting up to timeoutMs for its first byte.
  std::string TerminalKey(int timeoutMs);

  int fd_;
  bool terminal_;
  bool ended_ = false;
  std::string pending_;  // bytes read but not yet taken
};

// Puts the terminal on fd (normally stdin) into raw mode with reads that do
// not wait, and restores it and the screen (scroll region, colours) when the
// program ends: by the destructor, at exit, or on SIGINT/SIGTERM/SIGHUP
// (restore, then re-raise). Does nothing when fd is not a terminal. One
// guard at a time.
class TerminalGuard {
 public:
  explicit TerminalGuard(int fd);
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// The sink and keyboard for this process, chosen by whether stdout and stdin
// are terminals: a terminal with TERM=dumb gets the plain transcript, row by
// row, and NO_COLOR (set and not empty) draws without colours. The guard must
// outlive the sink and keyboard's use.
struct HostConsoleParts {
  std::unique_ptr<TerminalGuard> guard;
  std::unique_ptr<ScreenSink> sink;
  std::unique_ptr<Keyboard> keyboard;
};
HostConsoleParts MakeHostConsoleParts();

}  // namespace kolbex
