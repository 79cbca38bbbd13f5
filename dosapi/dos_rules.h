#pragma once
// DOS rules that hold on every platform: names, wildcard patterns, date and
// time words. Pure functions, shared by the host platform, the simulated
// machine and the bundled programs; the name rules the host base needs
// itself live in host/dos_names.h.

#include <cstdint>
#include <string>
#include <string_view>

#include "host/dos_names.h"

namespace kolbex {

// FCB-style match: pattern and name are each split into an 8-character name
// field and a 3-character extension field, blank padded; '*' fills the rest
// of its field with '?'; '?' matches any character including the padding;
// other characters compare without regard to case.
bool FcbMatch(std::string_view pattern, std::string_view name);

// Broken-down DOS date and time, as GETDATEF/GETTIMEF report them.
struct DosStamp {
  int month = 1, day = 1, year = 1980;
  int hour = 0, minute = 0, second = 0;
};

uint16_t PackDosDate(int year, int month, int day);  // year 1980-2107
uint16_t PackDosTime(int hour, int minute, int second);
DosStamp UnpackDosWords(uint16_t date, uint16_t time);

// Host modification time (seconds since the epoch) to DOS words in local
// time: seconds rounded down to even, clamped to 1980-01-01 00:00:00 ..
// 2107-12-31 23:59:58.
void UnixToDosWords(int64_t unixSeconds, uint16_t& date, uint16_t& time);
// DOS words back to a host time (local time). Out-of-range fields are
// normalised the way mktime does.
int64_t DosWordsToUnix(uint16_t date, uint16_t time);

}  // namespace kolbex
