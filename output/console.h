#pragma once
// The virtual 80x25 text screen. It is the truth for the cursor, scrolling
// and paging; a ScreenSink renders it (a terminal, a transcript, nothing).

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kolbex {

constexpr int kRows = 25;
constexpr int kCols = 80;
constexpr int kScrollRows = 24;  // rows 1-24 scroll; row 25 is never touched

struct Cell {
  char ch = ' ';
  uint8_t fg = 7;
  uint8_t bg = 0;
  bool operator==(const Cell&) const = default;
};

using ScreenRow = std::array<Cell, kCols>;
using ScreenCells = std::array<ScreenRow, kRows>;

// Renders the virtual screen. Rows and columns count from 1.
class ScreenSink {
 public:
  virtual ~ScreenSink() = default;
  virtual void Put(int /*row*/, int /*col*/, const Cell& /*cell*/) {}
  // Rows 1-24 move up one; lost is the old row 1; the new row 24 is blank
  // in colour bg.
  virtual void ScrollUp(const ScreenRow& /*lost*/, uint8_t /*fg*/, uint8_t /*bg*/) {}
  // Rows 1-24 are about to be cleared; before holds the screen as it was.
  virtual void Clear(const ScreenCells& /*before*/, uint8_t /*fg*/, uint8_t /*bg*/) {}
  virtual void Cursor(int /*row*/, int /*col*/) {}
  virtual void Bell() {}
  // The program ends; screen holds the final content.
  virtual void Finish(const ScreenCells& /*screen*/, int /*row*/, int /*col*/) {}
  // Nothing is drawn for a while: a program runs, or (waitingForKeys) a
  // key or line is awaited. Output a sink holds back goes out now: all of
  // it before a wait for keys, what has waited long enough otherwise.
  virtual void Idle(bool /*waitingForKeys*/) {}
};

// The keyboard. Keys are one character, or code 0 + scan code for keys
// without a character code.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Never waits: "" when no key is waiting.
  virtual std::string Poll() = 0;
  // Reads one typed line up to ENTER (at most 255 characters). echo is
  // called with each character to show ('\b' to take the last one back).
  // End of input gives an empty line at once.
  virtual std::string ReadLine(const std::function<void(char)>& echo) = 0;
};

class Console {
 public:
  Console(ScreenSink& sink, Keyboard& keys);

  void ClearScreen();
  // 0 keeps the current value. Returns 0, or error 5 for a value out of range.
  int MoveCursor(int row, int col);
  int SetColours(int fg, int bg);
  // The row the next character goes to (the pending column counts as the
  // next row, or 24 on row 24).
  int CursorRow() const;
  int CursorCol() const { return col_; }  // 1..81
  void Beep();
  std::string PollKey();
  // Prompt at the cursor, read a line with echo, then column 1 of the next row.
  std::string PromptLine(const std::string& prompt);

  // Writes one character at the cursor (pending column 81 moves to the
  // next row first).
  void PutChar(char c);
  void LineEnd();
  // Output of an external program: printable characters, CR, LF, BS, TAB
  // and BEL act as on a teletype; other control bytes and escape sequences
  // are dropped.
  void Teletype(std::string_view bytes);

  const Cell& At(int row, int col) const { return cells_[row - 1][col - 1]; }
  // A row's text, trailing blanks kept (80 characters).
  std::string RowText(int row) const;
  const ScreenCells& cells() const { return cells_; }
  // The program ends: the sink gets the final screen.
  void Finish();
  // A program runs and draws nothing just now (ScreenSink::Idle).
  void Idle() { sink_.Idle(false); }

 private:
  void Scroll();
  void NextRow();

  ScreenSink& sink_;
  Keyboard& keys_;
  ScreenCells cells_{};
  int row_ = 1;
  int col_ = 1;
  uint8_t fg_ = 7;
  uint8_t bg_ = 0;
  int escState_ = 0;  // Teletype's escape-sequence filter
};

}  // namespace kolbex
