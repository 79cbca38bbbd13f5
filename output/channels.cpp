#include "output/channels.h"

#include <string>
#include <vector>

#include "dosapi/dos_errors.h"
#include "dosapi/dos_rules.h"
#include "output/numbers.h"

namespace kolbex {
namespace {

constexpr size_t kBufferSize = 512;
constexpr int kScreenWidth = 80;
constexpr int kFileWidth = 255;
constexpr int kEndOfFileMark = 26;

bool IsScreenDeviceName(const std::string& name) { return UpperAscii(name) == "SCRN:"; }

// Characters DOS refuses in a file name (error 64). The one colon allowed is
// the one after a drive letter.
bool IsBadFileName(const std::string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 32 || c >= 127) return true;
    switch (c) {
      case '*':
      case '?':
      case '"':
      case '+':
      case ',':
      case ';':
      case '<':
      case '=':
      case '>':
      case '[':
      case ']':
      case '|':
        return true;
      case ':': {
        const bool driveColon =
            i == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
        if (!driveColon) return true;
        break;
      }
      default:
        break;
    }
  }
  return false;
}

}  // namespace

// The state of one open channel. A screen device has no file, so its kind must be checked before
// file is used.
struct Channels::Channel {
  enum class Kind { ScreenDevice, Input, Output };
  Kind kind = Kind::ScreenDevice;
  std::unique_ptr<DosFile> file;
  std::string key;  // the full upper-case path, to spot a file opened twice
  // Output: the transfer buffer and the column (codes 32 and above since
  // the last carriage return, plus one).
  std::string out;
  int column = 1;
  // Input: bytes read ahead and the read position in them.
  std::string in;
  size_t pos = 0;
  bool physicalEnd = false;
};

Channels::Channels(Console& console, DosPlatform& dos) : console_(console), dos_(dos) {}

// Buffered output is still written here, but the error result is lost; a caller that needs it must
// call CloseAll first.
Channels::~Channels() { CloseAll(); }

// The full upper-case DOS path of a name, so that "X.RPT" and "C:\WORK\x.rpt"
// are seen as the same file when both are open.
static std::string FullKey(DosPlatform& dos, const std::string& name) {
  std::string path = UpperAscii(name);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  std::string drive;
  if (path.size() >= 2 && path[1] == ':') {
    drive = path.substr(0, 2);
    path.erase(0, 2);
  } else {
    drive = std::string(1, dos.CurrentDrive()) + ":";
  }
  if (path.empty() || path[0] != '\\') {
    // Only the current drive's directory is known; another drive's relative
    // path is kept relative to that drive's root.
    if (drive[0] == dos.CurrentDrive()) {
      const std::string dir = dos.CurrentDir();
      path = "\\" + (dir.empty() ? "" : dir + "\\") + path;
    } else {
      path = "\\" + path;
    }
  }
  // Resolves "." and ".." and drops empty parts, so that different spellings give one key:
  // "C:\WORK\..\X.RPT" and "C:\\X.RPT" both become "C:\X.RPT". A ".." at the root has nothing to
  // remove and is ignored.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string key = drive;
  for (const std::string& part : parts) key += "\\" + part;
  return key;
}

int Channels::OpenText(const std::string& name, int channel, OpenMode mode) {
  if (channel < 1 || channel > 255) return dos_error::kBadFileNumber;
  if (open_[channel]) return dos_error::kFileAlreadyOpen;
  if (name.empty()) return dos_error::kBadFileNumber;
  auto ch = std::make_unique<Channel>();
  if (IsScreenDeviceName(name)) {
    if (mode == OpenMode::Input) return dos_error::kBadFileMode;
    ch->kind = Channel::Kind::ScreenDevice;
    open_[channel] = std::move(ch);
    return 0;
  }
  if (IsBadFileName(name)) return dos_error::kBadFileName;
  ch->key = FullKey(dos_, name);
  if (mode == OpenMode::Output) {
    for (const auto& other : open_) {
      if (other && other->kind != Channel::Kind::ScreenDevice && other->key == ch->key)
        return dos_error::kFileAlreadyOpen;
    }
  }
  if (const int err = dos_.Open(UpperAscii(name), mode, ch->file)) return err;
  ch->kind = mode == OpenMode::Input ? Channel::Kind::Input : Channel::Kind::Output;
  open_[channel] = std::move(ch);
  return 0;
}

bool Channels::IsScreen(int channel) const {
  return channel == kScreen || (channel > 0 && channel < 256 && open_[channel] &&
                                open_[channel]->kind == Channel::Kind::ScreenDevice);
}

int Channels::PrintItem(int channel, std::string_view item) {
  if (IsScreen(channel)) {
    const int col = console_.CursorCol();
    if (col != 1 && static_cast<int>(item.size()) > kScreenWidth + 1 - col) console_.LineEnd();
    for (char c : item) console_.PutChar(c);
    return 0;
  }
  if (channel < 0 || channel > 255 || !open_[channel]) return dos_error::kBadFileNumber;
  Channel& ch = *open_[channel];
  if (ch.kind == Channel::Kind::Input) return dos_error::kBadFileMode;
  int err = 0;
  for (char c : item) {
    ch.out += c;
    if (c == '\r') {
      ch.column = 1;
    } else if (static_cast<unsigned char>(c) >= 32) {
      ++ch.column;
    }
    if (ch.out.size() >= kBufferSize) {
      // A failed chunk is dropped: DOS does not keep data it could not
      // write. The error goes to the operation that flushed.
      const int e = ch.file->Write(ch.out.data(), ch.out.size());
      ch.out.clear();
      if (e && !err) err = e;
    }
  }
  return err;
}

int Channels::PrintText(int channel, std::string_view text) { return PrintItem(channel, text); }

int Channels::PrintNumber(int channel, float value) {
  // The blank is joined to the number before printing, so the fit check counts both and they move
  // to a new line together.
  return PrintItem(channel, NumberText(value) + " ");
}

int Channels::PrintNumber(int channel, int16_t value) {
  return PrintItem(channel, NumberText(value) + " ");
}

int Channels::PrintNumber(int channel, int32_t value) {
  return PrintItem(channel, NumberText(value) + " ");
}

int Channels::PrintGrouped(int channel, double value) {
  return PrintItem(channel, GroupedField(value));
}

int Channels::TabTo(int channel, int n) {
  if (n < 1) n = 1;
  const bool screen = IsScreen(channel);
  if (!screen) {
    if (channel < 0 || channel > 255 || !open_[channel]) return dos_error::kBadFileNumber;
    if (open_[channel]->kind == Channel::Kind::Input) return dos_error::kBadFileMode;
  }
  const int width = screen ? kScreenWidth : kFileWidth;
  const int target = (n - 1) % width + 1;
  auto column = [&] { return screen ? console_.CursorCol() : open_[channel]->column; };
  int err = 0;
  if (column() > target) err = EndLine(channel);
  const int blanks = target - column();
  if (blanks > 0) {
    // No fit check: the blanks end at the target column, on this line.
    if (screen) {
      for (int i = 0; i < blanks; ++i) console_.PutChar(' ');
    } else {
      const int e = PrintItem(channel, std::string(blanks, ' '));
      if (e && !err) err = e;
    }
  }
  return err;
}

int Channels::EndLine(int channel) {
  if (IsScreen(channel)) {
    console_.LineEnd();
    return 0;
  }
  // The CR sets the column back to 1; the LF, being below 32, leaves it there.
  return PrintItem(channel, "\r\n");
}

// The next readable byte without consuming it, or -1 at the end of the
// readable data: the file's end, or the mark 26, which stays unread.
int Channels::Peek(Channel& ch, int& c) {
  c = -1;
  // Refills only once every byte read ahead has been used. A short read is not taken for the end,
  // only a read of zero bytes is. A failed read leaves the buffer empty without marking the end,
  // so the next call tries again.
  if (ch.pos >= ch.in.size() && !ch.physicalEnd) {
    ch.in.resize(kBufferSize);
    size_t got = 0;
    const int err = ch.file->Read(ch.in.data(), ch.in.size(), got);
    ch.in.resize(err ? 0 : got);
    ch.pos = 0;
    if (err) return err;
    if (got == 0) ch.physicalEnd = true;
  }
  if (ch.pos >= ch.in.size()) return 0;
  const auto byte = static_cast<unsigned char>(ch.in[ch.pos]);
  if (byte != kEndOfFileMark) c = byte;
  return 0;
}

int Channels::ReadLine(int channel, std::string& line) {
  line.clear();
  if (channel == kScreen) return dos_error::kInputPastEnd;
  if (channel < 0 || channel > 255 || !open_[channel]) return dos_error::kBadFileNumber;
  Channel& ch = *open_[channel];
  if (ch.kind != Channel::Kind::Input) return dos_error::kInputPastEnd;
  int c = 0;
  if (const int err = Peek(ch, c)) return err;
  if (c < 0) return dos_error::kInputPastEnd;
  for (;;) {
    if (const int err = Peek(ch, c)) return err;
    if (c < 0) return 0;
    ++ch.pos;
    if (c == 0) continue;
    if (c == '\r') {
      if (const int err = Peek(ch, c)) return err;
      if (c == '\n') ++ch.pos;
      return 0;
    }
    line += static_cast<char>(c);
    if (c == '\n') {
      // A CR right after a lone LF belongs to the line, which goes on.
      if (const int err = Peek(ch, c)) return err;
      if (c == '\r') {
        ++ch.pos;
        line += '\r';
      }
    }
  }
}

int Channels::AtEnd(int channel, bool& atEnd) {
  atEnd = false;
  if (channel == kScreen) return dos_error::kIllegalFunctionCall;
  if (channel < 0 || channel > 255 || !open_[channel]) return dos_error::kBadFileNumber;
  Channel& ch = *open_[channel];
  if (ch.kind == Channel::Kind::ScreenDevice) return dos_error::kIllegalFunctionCall;
  if (ch.kind == Channel::Kind::Output) return dos_error::kBadFileMode;
  int c = 0;
  if (const int err = Peek(ch, c)) return err;
  atEnd = c < 0;
  return 0;
}

int Channels::FileLength(int channel, int64_t& length) {
  length = 0;
  if (channel == kScreen) return dos_error::kIllegalFunctionCall;
  if (channel < 0 || channel > 255 || !open_[channel]) return dos_error::kBadFileNumber;
  Channel& ch = *open_[channel];
  if (ch.kind == Channel::Kind::ScreenDevice) return dos_error::kIllegalFunctionCall;
  int err = 0;
  if (!ch.out.empty()) {
    err = ch.file->Write(ch.out.data(), ch.out.size());
    ch.out.clear();
  }
  length = ch.file->Length();
  return err;
}

int Channels::CloseChannel(std::initializer_list<int> channels) {
  int first = 0;
  for (int channel : channels) {
    if (channel < 1 || channel > 255 || !open_[channel]) continue;
    // Taking the channel out of its slot first frees the number whatever the write or close
    // returns. Numbers that are out of range or not open are skipped without an error.
    std::unique_ptr<Channel> ch = std::move(open_[channel]);
    if (!ch->file) continue;
    int err = 0;
    if (!ch->out.empty()) err = ch->file->Write(ch->out.data(), ch->out.size());
    // The file is closed even after a failed write, and the write's error then takes precedence
    // over the close's.
    const int closeErr = ch->file->Close();
    if (!err) err = closeErr;
    if (err && !first) first = err;
  }
  return first;
}

int Channels::CloseAll() {
  int first = 0;
  for (int channel = 1; channel < 256; ++channel) {
    if (!open_[channel]) continue;
    // Going on after an error lets the remaining channels still write their buffers; the first
    // error is kept for the caller.
    const int err = CloseChannel({channel});
    if (err && !first) first = err;
  }
  return first;
}

}  // namespace kolbex
