#include "output/console.h"

#include "dosapi/dos_errors.h"

namespace kolbex {

Console::Console(ScreenSink& sink, Keyboard& keys) : sink_(sink), keys_(keys) {}

void Console::ClearScreen() {
  sink_.Clear(cells_, fg_, bg_);
  for (int r = 0; r < kScrollRows; ++r) cells_[r].fill(Cell{' ', fg_, bg_});
  row_ = 1;
  col_ = 1;
  sink_.Cursor(row_, col_);
}

int Console::MoveCursor(int row, int col) {
  if (row < 0 || row > kRows || col < 0 || col > kCols) return dos_error::kIllegalFunctionCall;
  if (row != 0) row_ = row;
  if (col != 0) col_ = col;
  sink_.Cursor(row_, col_);
  return 0;
}

// Colour 0 is black, a real value, so both arguments are always taken.
int Console::SetColours(int fg, int bg) {
  if (fg < 0 || fg > 31 || bg < 0 || bg > 15) return dos_error::kIllegalFunctionCall;
  fg_ = static_cast<uint8_t>(fg);
  bg_ = static_cast<uint8_t>(bg);
  return 0;
}

int Console::CursorRow() const {
  if (col_ <= kCols) return row_;
  return row_ < kScrollRows ? row_ + 1 : kScrollRows;
}

void Console::Beep() { sink_.Bell(); }

std::string Console::PollKey() { return keys_.Poll(); }

std::string Console::PromptLine(const std::string& prompt) {
  for (char c : prompt) PutChar(c);
  sink_.Idle(true);
  std::string line = keys_.ReadLine([this](char c) {
    if (c == '\b') {
      if (col_ > 1) {
        --col_;
        cells_[row_ - 1][col_ - 1] = Cell{' ', fg_, bg_};
        sink_.Put(row_, col_, cells_[row_ - 1][col_ - 1]);
        sink_.Cursor(row_, col_);
      }
      return;
    }
    PutChar(c);
  });
  LineEnd();
  return line;
}

void Console::PutChar(char c) {
  if (col_ > kCols) NextRow();
  Cell& cell = cells_[row_ - 1][col_ - 1];
  cell = Cell{c, fg_, bg_};
  sink_.Put(row_, col_, cell);
  ++col_;
  sink_.Cursor(row_, col_);
}

void Console::LineEnd() {
  // At the pending column the move to the next row is the line end itself,
  // so 80 characters and a line end make one line.
  NextRow();
  sink_.Cursor(row_, col_);
}

void Console::Teletype(std::string_view bytes) {
  enum { kText = 0, kEscape = 1, kCsi = 2 };
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (escState_ == kEscape) {
      escState_ = c == '[' ? kCsi : kText;
      continue;
    }
    if (escState_ == kCsi) {
      if (c >= 0x40 && c <= 0x7E) escState_ = kText;
      continue;
    }
    switch (c) {
      case 0x1B:
        escState_ = kEscape;
        break;
      case '\r':
        col_ = 1;
        sink_.Cursor(row_, col_);
        break;
      case '\n':
        // Host programs end lines with LF alone; the tty's output processing
        // would have added the CR.
        LineEnd();
        break;
      case '\b':
        if (col_ > 1) --col_;
        sink_.Cursor(row_, col_);
        break;
      case '\t':
        if (col_ > kCols) NextRow();
        col_ = ((col_ - 1) / 8 + 1) * 8 + 1;
        if (col_ > kCols + 1) col_ = kCols + 1;
        sink_.Cursor(row_, col_);
        break;
      case 0x07:
        Beep();
        break;
      default:
        if (c >= 0x20 && c != 0x7F) PutChar(ch);
        break;
    }
  }
}

std::string Console::RowText(int row) const {
  std::string text;
  text.reserve(kCols);
  for (const Cell& cell : cells_[row - 1]) text += cell.ch;
  return text;
}

void Console::Finish() { sink_.Finish(cells_, row_, col_); }

void Console::Scroll() {
  const ScreenRow lost = cells_[0];
  for (int r = 1; r < kScrollRows; ++r) cells_[r - 1] = cells_[r];
  cells_[kScrollRows - 1].fill(Cell{' ', fg_, bg_});
  sink_.ScrollUp(lost, fg_, bg_);
}

// Row 25 lies outside the scroll area; a line end there (only reachable
// through MoveCursor) continues on row 24 like one on row 24.
void Console::NextRow() {
  col_ = 1;
  if (row_ >= kScrollRows) {
    Scroll();
    row_ = kScrollRows;
  } else {
    ++row_;
  }
}

}  // namespace kolbex
