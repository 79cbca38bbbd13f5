#pragma once
// Print channels (the screen, the screen device "scrn:", text files) and the
// text-file operations. Every operation returns the system's error number,
// 0 on success.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "dosapi/dos_platform.h"
#include "output/console.h"

namespace kolbex {

class Channels {
 public:
  static constexpr int kScreen = 0;  // the console itself, always open

  // Out of line: the channel records are complete only in channels.cpp.
  Channels(Console& console, DosPlatform& dos);
  ~Channels();

  // name "scrn:" (any case) opens the screen device (output only).
  int OpenText(const std::string& name, int channel, OpenMode mode);
  int PrintText(int channel, std::string_view text);
  // NumberText and one blank, as one item (the fit check counts the blank).
  int PrintNumber(int channel, float value);
  int PrintNumber(int channel, int16_t value);
  int PrintNumber(int channel, int32_t value);
  int PrintGrouped(int channel, double value);
  int TabTo(int channel, int n);
  int EndLine(int channel);
  int ReadLine(int channel, std::string& line);
  int AtEnd(int channel, bool& atEnd);
  int FileLength(int channel, int64_t& length);
  // Closes each listed channel that is open; the first error met is returned.
  int CloseChannel(std::initializer_list<int> channels);
  int CloseAll();

 private:
  struct Channel;
  bool IsScreen(int channel) const;  // channel 0 or one open on "scrn:"
  int PrintItem(int channel, std::string_view item);
  static int Peek(Channel& ch, int& c);
  Console& console_;
  DosPlatform& dos_;
  // Not brace-initialised: that would need Channel complete here, and a
  // default-constructed unique_ptr is empty anyway.
  std::array<std::unique_ptr<Channel>, 256> open_;
};

}  // namespace kolbex
