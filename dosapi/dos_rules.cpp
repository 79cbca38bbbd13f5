#include "dosapi/dos_rules.h"

#include <ctime>

namespace kolbex {

namespace {

// Lays a name or pattern out in the 11 characters of an FCB name: 8 for the
// name, 3 for the extension, blank padded; '*' fills the rest of its field
// with '?' and ends that field (DOS ignores what follows it).
std::string FcbFields(std::string_view text) {
  std::string fields(11, ' ');
  size_t dot = text.find('.');
  std::string_view base = text.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  auto fill = [&fields](std::string_view part, size_t start, size_t width) {
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      if (part[i] == '*') {
        for (size_t j = i; j < width; ++j) fields[start + j] = '?';
        return;
      }
      fields[start + i] = UpperAsciiByte(part[i]);
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return fields;
}

// Year, month and day take 7, 4 and 5 bits; hour, minute and halved seconds take 5, 6 and 5.
constexpr uint16_t kMinDate = (0 << 9) | (1 << 5) | 1;            // 1980-01-01
constexpr uint16_t kMaxDate = (127 << 9) | (12 << 5) | 31;        // 2107-12-31
constexpr uint16_t kMaxTime = (23 << 11) | (59 << 5) | (58 / 2);  // 23:59:58

}  // namespace

bool FcbMatch(std::string_view pattern, std::string_view name) {
  std::string p = FcbFields(pattern);
  std::string n = FcbFields(name);
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

// Nothing is masked or checked: a field out of range runs into its neighbour, so callers must pass
// valid values.
uint16_t PackDosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t PackDosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

DosStamp UnpackDosWords(uint16_t date, uint16_t time) {
  DosStamp s;
  s.year = 1980 + (date >> 9);
  s.month = (date >> 5) & 0x0F;
  s.day = date & 0x1F;
  s.hour = time >> 11;
  s.minute = (time >> 5) & 0x3F;
  s.second = (time & 0x1F) * 2;
  return s;
}

void UnixToDosWords(int64_t unixSeconds, uint16_t& date, uint16_t& time) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  // The program is single-threaded; std::localtime keeps this file free of
  // platform headers.
  const std::tm* tm = std::localtime(&t);
  int year = tm ? tm->tm_year + 1900 : (unixSeconds < 0 ? 0 : 9999);
  if (year < 1980) {
    date = kMinDate;
    time = 0;
  } else if (year > 2107) {
    date = kMaxDate;
    time = kMaxTime;
  } else {
    date = PackDosDate(year, tm->tm_mon + 1, tm->tm_mday);
    // A leap second (60) would spill into the minute field.
    time = PackDosTime(tm->tm_hour, tm->tm_min, tm->tm_sec > 59 ? 59 : tm->tm_sec);
  }
}

int64_t DosWordsToUnix(uint16_t date, uint16_t time) {
  DosStamp s = UnpackDosWords(date, time);
  std::tm tm{};
  tm.tm_year = s.year - 1900;
  tm.tm_mon = s.month - 1;
  tm.tm_mday = s.day;
  tm.tm_hour = s.hour;
  tm.tm_min = s.minute;
  tm.tm_sec = s.second;
  // -1 lets mktime work out whether daylight saving applies on that date; 0 would shift summer
  // stamps by an hour.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

}  // namespace kolbex
