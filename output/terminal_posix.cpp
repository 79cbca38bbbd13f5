#include "output/terminal_posix.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kolbex {
namespace {

// What the exit and signal handlers must undo. Plain globals: the handlers
// may only touch async-signal-safe state.
volatile sig_atomic_t g_rawActive = 0;
int g_rawFd = -1;
termios g_savedTermios{};
volatile sig_atomic_t g_screenDirty = 0;
int g_screenFd = -1;
bool g_atexitInstalled = false;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_oldActions[3];
bool g_handlersInstalled = false;

constexpr char kScreenReset[] = "\x1b[r\x1b[0m\r\n";

void RestoreTerminal() {
  if (g_screenDirty) {
    g_screenDirty = 0;
    ssize_t ignored = write(g_screenFd, kScreenReset, sizeof kScreenReset - 1);
    (void)ignored;
  }
  if (g_rawActive) {
    g_rawActive = 0;
    tcsetattr(g_rawFd, TCSANOW, &g_savedTermios);
  }
}

void RestoreAtExit() { RestoreTerminal(); }

void RestoreOnSignal(int sig) {
  RestoreTerminal();
  // SA_RESETHAND has put the default action back; SA_NODEFER lets it act now.
  raise(sig);
}

// CP437 glyphs of the bytes that are not printable ASCII.
constexpr char16_t kLowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char16_t kHighGlyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string Utf8(char16_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// DOS colour numbers in ANSI order: blue and red, cyan and brown swap.
constexpr int kAnsiOfDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string RowText(const ScreenRow& row) {
  std::string text;
  for (const Cell& cell : row) text += GlyphUtf8(cell.ch);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool RowBlank(const ScreenRow& row) {
  for (const Cell& cell : row) {
    if (cell.ch != ' ') return false;
  }
  return true;
}

}  // namespace

ByteWriter FdWriter(int fd) {
  return [fd](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  };
}

std::string GlyphUtf8(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 32 && b < 127) return std::string(1, c);
  if (b < 32) return Utf8(kLowGlyphs[b]);
  if (b == 127) return Utf8(0x2302);
  return Utf8(kHighGlyphs[b - 128]);
}

// --- TerminalSink ----------------------------------------------------------

TerminalSink::TerminalSink(int fd, bool colour) : write_(FdWriter(fd)), colour_(colour) {
  g_screenFd = fd;
  Start();
  g_screenDirty = 1;
}

TerminalSink::TerminalSink(ByteWriter writer, bool colour)
    : write_(std::move(writer)), colour_(colour) {
  Start();
}

void TerminalSink::Start() {
  // Rows 1-24 scroll; DECSTBM also homes the cursor.
  write_("\x1b[1;24r");
  row_ = col_ = 0;
}

void TerminalSink::Colours(uint8_t fg, uint8_t bg) {
  if (!colour_ || (fg == fg_ && bg == bg_)) return;
  fg_ = fg;
  bg_ = bg;
  const int f = fg & 15;  // 16-31 are the blinking forms of 0-15
  const int fgCode = f < 8 ? 30 + kAnsiOfDos[f] : 90 + kAnsiOfDos[f - 8];
  const int bgCode = bg < 8 ? 40 + kAnsiOfDos[bg] : 100 + kAnsiOfDos[bg - 8];
  char buf[48];
  std::snprintf(buf, sizeof buf, "\x1b[0;%d;%dm", fgCode, bgCode);
  write_(buf);
}

void TerminalSink::MoveTo(int row, int col) {
  if (row == row_ && col == col_) return;
  char buf[48];
  std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row, col);
  write_(buf);
  row_ = row;
  col_ = col;
}

void TerminalSink::Put(int row, int col, const Cell& cell) {
  if (finished_) return;
  Colours(cell.fg, cell.bg);
  MoveTo(row, col);
  write_(GlyphUtf8(cell.ch));
  // After column 80 the terminal's own wrap state is not to be relied on.
  if (col < kCols) {
    col_ = col + 1;
  } else {
    row_ = col_ = 0;
  }
}

void TerminalSink::ScrollUp(const ScreenRow&, uint8_t fg, uint8_t bg) {
  if (finished_) return;
  Colours(fg, bg);
  MoveTo(kScrollRows, 1);
  // A line feed on the region's bottom line scrolls only the region.
  write_("\n");
  row_ = kScrollRows;
  col_ = 1;
}

void TerminalSink::Clear(const ScreenCells&, uint8_t fg, uint8_t bg) {
  if (finished_) return;
  Colours(fg, bg);
  std::string out;
  for (int r = 1; r <= kScrollRows; ++r) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "\x1b[%d;1H\x1b[2K", r);
    out += buf;
  }
  write_(out);
  row_ = kScrollRows;
  col_ = 1;
}

void TerminalSink::Cursor(int row, int col) {
  if (finished_) return;
  MoveTo(row, col > kCols ? kCols : col);
}

void TerminalSink::Bell() {
  if (!finished_) write_("\a");
}

void TerminalSink::Finish(const ScreenCells& screen, int row, int col) {
  if (finished_) return;
  int last = 0;
  for (int r = 1; r <= kRows; ++r) {
    if (!RowBlank(screen[r - 1])) last = r;
  }
  int below = last + 1;
  const int cursorBelow = col > 1 ? row + 1 : row;
  if (cursorBelow > below) below = cursorBelow;
  std::string out = "\x1b[r\x1b[0m";
  char buf[48];
  if (below > 1) {
    // From the start of the line above, CR LF goes down one line, and
    // scrolls the whole terminal when that line is the last.
    std::snprintf(buf, sizeof buf, "\x1b[%d;1H\r\n", below - 1);
  } else {
    std::snprintf(buf, sizeof buf, "\x1b[1;1H");
  }
  out += buf;
  write_(out);
  finished_ = true;
  g_screenDirty = 0;
}

// --- TranscriptSink ----------------------------------------------------------

void TranscriptSink::Emit(std::string_view text) {
  const auto now = std::chrono::steady_clock::now();
  if (held_.empty()) heldSince_ = now;
  held_.append(text);
  if (held_.size() >= hold_.bytes || now - heldSince_ >= hold_.age) Flush();
}

void TranscriptSink::Flush() {
  if (held_.empty()) return;
  write_(held_);
  held_.clear();
}

void TranscriptSink::Idle(bool waitingForKeys) {
  if (held_.empty()) return;
  if (waitingForKeys || std::chrono::steady_clock::now() - heldSince_ >= hold_.age) Flush();
}

void TranscriptSink::WriteRow(const ScreenRow& row) { Emit(RowText(row) + "\n"); }

void TranscriptSink::WriteRows(const ScreenCells& screen, int rows) {
  int last = 0;
  for (int r = 1; r <= rows; ++r) {
    if (!RowBlank(screen[r - 1])) last = r;
  }
  std::string out;
  for (int r = 1; r <= last; ++r) out += RowText(screen[r - 1]) + "\n";
  if (!out.empty()) Emit(out);
}

void TranscriptSink::ScrollUp(const ScreenRow& lost, uint8_t, uint8_t) { WriteRow(lost); }

void TranscriptSink::Clear(const ScreenCells& before, uint8_t, uint8_t) {
  WriteRows(before, kScrollRows);
}

void TranscriptSink::Finish(const ScreenCells& screen, int, int) {
  WriteRows(screen, kRows);
  Flush();
}

// --- Keyboard ----------------------------------------------------------------

std::string DecodeKeySequence(std::string_view seq) {
  auto key = [](int scan) { return std::string{'\0', static_cast<char>(scan)}; };
  if (seq.size() < 3 || seq[0] != '\x1b') return "";
  const char kind = seq[1];
  const char last = seq.back();
  // Linux console F1-F5: ESC [ [ A .. ESC [ [ E.
  if (kind == '[' && seq.size() == 4 && seq[2] == '[') {
    if (last >= 'A' && last <= 'E') return key(59 + (last - 'A'));
    return "";
  }
  if (kind != '[' && kind != 'O') return "";
  if (kind == 'O' && seq.size() != 3) return "";
  switch (last) {
    case 'A':
      return key(72);
    case 'B':
      return key(80);
    case 'C':
      return key(77);
    case 'D':
      return key(75);
    case 'H':
      return key(71);
    case 'F':
      return key(79);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return key(59 + (last - 'P'));
    case '~':
      break;
    default:
      return "";
  }
  if (kind != '[') return "";
  // ESC [ n ~ and ESC [ n ; modifiers ~: the first number names the key.
  int n = 0;
  size_t i = 2;
  for (; i < seq.size() && seq[i] >= '0' && seq[i] <= '9'; ++i) n = n * 10 + (seq[i] - '0');
  if (i == 2) return "";
  switch (n) {
    case 1:
    case 7:
      return key(71);  // home
    case 2:
      return key(82);  // insert
    case 3:
      return key(83);  // delete
    case 4:
    case 8:
      return key(79);  // end
    case 5:
      return key(73);  // page up
    case 6:
      return key(81);  // page down
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return key(59 + (n - 11));  // F1-F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return key(64 + (n - 17));  // F6-F10
    default:
      return "";
  }
}

int PosixKeyboard::NextByte(int timeoutMs) {
  if (!pending_.empty()) {
    const auto b = static_cast<unsigned char>(pending_[0]);
    pending_.erase(0, 1);
    return b;
  }
  if (ended_) return -1;
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    const int ready = poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR && timeoutMs < 0 && !(stopWaiting && stopWaiting())) continue;
    if (ready <= 0) return -1;
    unsigned char b = 0;
    const ssize_t n = read(fd_, &b, 1);
    if (n == 1) return b;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (timeoutMs < 0 && !(stopWaiting && stopWaiting())) continue;
      return -1;
    }
    // Readable with nothing to read: the input has ended (or hung up).
    ended_ = true;
    return -1;
  }
}

std::string PosixKeyboard::TerminalKey(int timeoutMs) {
  // The bytes of one key arrive together; a terminal sends a sequence
  // within a few milliseconds, a person cannot type ESC and [ that fast.
  constexpr int kSequenceMs = 30;
  const int b = NextByte(timeoutMs);
  if (b < 0) return "";
  if (b != 0x1B) return std::string(1, static_cast<char>(b));
  const int second = NextByte(kSequenceMs);
  if (second < 0) return "\x1b";
  if (second == 0x1B) {
    pending_.insert(pending_.begin(), '\x1b');
    return "\x1b";
  }
  std::string seq = "\x1b";
  seq += static_cast<char>(second);
  if (second == 'O') {
    const int c = NextByte(kSequenceMs);
    if (c >= 0) seq += static_cast<char>(c);
  } else if (second == '[') {
    for (;;) {
      const int c = NextByte(kSequenceMs);
      if (c < 0) break;
      seq += static_cast<char>(c);
      if (seq.size() == 3 && c == '[') continue;  // ESC [ [ x, the Linux console
      if (c >= 0x40 && c <= 0x7E) break;
    }
  }
  // Alt+key (ESC and one character) and unknown sequences are eaten whole,
  // so that they never count as ESC.
  return DecodeKeySequence(seq);
}

std::string PosixKeyboard::Poll() {
  if (terminal_) return TerminalKey(0);
  const int b = NextByte(0);
  return b < 0 ? "" : std::string(1, static_cast<char>(b));
}

std::string PosixKeyboard::ReadLine(const std::function<void(char)>& echo) {
  constexpr size_t kMaxLine = 255;
  std::string line;
  auto add = [&](char c) {
    if (static_cast<unsigned char>(c) < 32 || c == 0x7F || line.size() >= kMaxLine) return;
    line += c;
    echo(c);
  };
  if (!terminal_) {
    for (;;) {
      const int b = NextByte(-1);
      if (b < 0 || b == '\n') break;
      if (b == '\r') {
        const int next = NextByte(0);
        if (next >= 0 && next != '\n') pending_.insert(pending_.begin(), static_cast<char>(next));
        break;
      }
      add(static_cast<char>(b));
    }
    return line;
  }
  for (;;) {
    const std::string key = TerminalKey(-1);
    if (key.empty()) {
      if (ended_ || (stopWaiting && stopWaiting())) break;
      continue;
    }
    if (key.size() > 1) continue;  // cursor and function keys do not edit
    const char c = key[0];
    if (c == '\r' || c == '\n') break;
    if (c == '\b' || c == 0x7F) {
      if (!line.empty()) {
        line.pop_back();
        echo('\b');
      }
    } else if (c == 0x1B) {
      // ESC clears the line, as in the DOS line editor.
      while (!line.empty()) {
        line.pop_back();
        echo('\b');
      }
    } else {
      add(c);
    }
  }
  return line;
}

// --- TerminalGuard -----------------------------------------------------------

TerminalGuard::TerminalGuard(int fd) {
  if (!g_atexitInstalled) {
    std::atexit(RestoreAtExit);
    g_atexitInstalled = true;
  }
  if (!g_handlersInstalled) {
    struct sigaction action {};
    action.sa_handler = RestoreOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &g_oldActions[i]);
    g_handlersInstalled = true;
  }
  termios raw{};
  if (isatty(fd) && tcgetattr(fd, &raw) == 0) {
    g_savedTermios = raw;
    g_rawFd = fd;
    // No line buffering, no echo (the console echoes), reads that return at
    // once; ISIG stays, so Ctrl-C still stops the program.
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) == 0) {
      g_rawActive = 1;
      active_ = true;
    }
  }
}

TerminalGuard::~TerminalGuard() {
  RestoreTerminal();
  if (g_handlersInstalled) {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_oldActions[i], nullptr);
    g_handlersInstalled = false;
  }
}

HostConsoleParts MakeHostConsoleParts() {
  HostConsoleParts parts;
  parts.guard = std::make_unique<TerminalGuard>(STDIN_FILENO);
  const char* term = std::getenv("TERM");
  const char* noColour = std::getenv("NO_COLOR");
  const bool dumb = term != nullptr && std::string_view(term) == "dumb";
  if (isatty(STDOUT_FILENO) && dumb) {
    // No cursor addressing: plain lines as for a pipe, each as it is done.
    parts.sink = std::make_unique<TranscriptSink>(FdWriter(STDOUT_FILENO));
  } else if (isatty(STDOUT_FILENO)) {
    parts.sink =
        std::make_unique<TerminalSink>(STDOUT_FILENO, noColour == nullptr || *noColour == '\0');
  } else {
    parts.sink = std::make_unique<TranscriptSink>(STDOUT_FILENO);
  }
  parts.keyboard = std::make_unique<PosixKeyboard>(STDIN_FILENO, isatty(STDIN_FILENO) != 0);
  return parts;
}

}  // namespace kolbex
