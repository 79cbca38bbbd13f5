/*
 * Pins down the DOS name, pattern and time rules with tables of input and expected result. The
 * pure rules need no set-up, but the conversions to and from host time depend on the TZ variable,
 * so their fixture sets a zone for each test and restores the old one. The date and time words are
 * checked at both ends of the DOS range as well as in the middle.
 */
#include "dosapi/dos_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace kolbex {
namespace {

// Each row follows from the 8 + 3 layout. "*.*" becomes eleven '?', so it matches README with its
// blank extension, while "*" leaves the extension blank and misses GAME.ZIP. "GAME?.ZIP" misses
// GAMES1.ZIP because the sixth pattern character is a blank, not '1'. "*.Z*" misses A because 'Z'
// meets a blank.
TEST(DosRulesTest, FcbMatchTable) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "GAME.ZIP", true},
      {"*.*", "README", true},
      {"*", "README", true},
      {"*", "GAME.ZIP", false},         // '*' alone: names without an extension only
      {"GAME?.ZIP", "GAME.ZIP", true},  // '?' also matches the padding
      {"GAME?.ZIP", "GAMES.ZIP", true},
      {"GAME?.ZIP", "GAMES1.ZIP", false},
      {"*.zip", "game.ZIP", true},  // case does not count
      {"game.zip", "GAME.ZIP", true},
      {"*.ARC", "GAME.ARJ", false},
      {"*.AR?", "GAME.ARJ", true},
      {"*.AR?", "GAME.AR", true},
      {"G*.*", "GAME.ZIP", true},
      {"G*X.*", "GAME.ZIP", true},  // what follows '*' in a field is ignored
      {"*.Z*", "A.ZOO", true},
      {"*.Z*", "A", false},
      {"????????.???", "ABCDEFGH.IJK", true},
      {"???.*", "ABCD.X", false},
      {"ABC.", "ABC", true},  // an empty extension is blanks
      {"ABC", "ABC.X", false},
      {"LONGNAMEXX.ZIP", "LONGNAME.ZIP", true},  // fields are cut at 8 and 3
      {"", "A", false},
      {"?", "A", true},
      {"?", "AB", false},
      {"\xE9*.*", "\xE9T\xC9.TXT", true},  // high bytes compare exactly
      {"\xC9*.*", "\xE9T.TXT", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FcbMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(DosRulesTest, ValidDosNameTable) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"A", true},
      {"GAME.ZIP", true},
      {"game.zip", true},
      {"ABCDEFGH.IJK", true},
      {"ABCDEFGHI", false},  // base over 8
      {"ABC.DEFG", false},   // extension over 3
      {"ABC.", false},       // a dot needs an extension
      {".PROFILE", false},   // dot files
      {"..", false},
      {"A.B.C", false},
      {"", false},
      {"MY FILE", false},  // blanks
      {"A+B", false},
      {"A,B", false},
      {"A;B", false},
      {"A=B", false},
      {"A[B]", false},
      {"A|B", false},
      {"A<B", false},
      {"A>B", false},
      {"A\"B", false},
      {"A*", false},
      {"A?", false},
      {"A/B", false},
      {"A\\B", false},
      {"A\tB", false},  // control characters
      {"`!#$%&'(", true},
      {")-@^_{}~", true},
      {"\x80\xFF.\xE9", true},  // bytes 128-255
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidDosName(c.name), c.valid) << c.name;
  // The explicit length keeps the NUL inside the name. Passed as a plain C string it would end
  // after "A", which is valid, and the check would prove nothing.
  EXPECT_FALSE(IsValidDosName(std::string_view("A\0B", 3)));
}

TEST(DosRulesTest, UpperAsciiChangesOnlyLettersAToZ) {
  EXPECT_EQ(UpperAscii("game.zip"), "GAME.ZIP");
  EXPECT_EQ(UpperAscii("a{z}~`\xE9"), "A{Z}~`\xE9");
  // Both strings carry their length, so the letter after the NUL is compared as well.
  EXPECT_EQ(UpperAscii(std::string_view("a\0b", 3)), std::string("A\0B", 3));
}

TEST(DosRulesTest, PackAndUnpackWords) {
  // 31 Dec 1999 23:59:58: the DOS words 10143 and 49021.
  EXPECT_EQ(PackDosDate(1999, 12, 31), 10143);
  EXPECT_EQ(PackDosTime(23, 59, 58), 49021);
  EXPECT_EQ(PackDosTime(23, 59, 59), 49021);  // odd seconds cannot be stored
  EXPECT_EQ(PackDosDate(1980, 1, 1), 0x21);
  // 127 * 512 + 12 * 32 + 31 = 65439, which is 0xFF9F: the full 7-bit year field, 127 years after
  // 1980.
  EXPECT_EQ(PackDosDate(2107, 12, 31), 0xFF9F);
  DosStamp s = UnpackDosWords(10143, 49021);
  EXPECT_EQ(s.year, 1999);
  EXPECT_EQ(s.month, 12);
  EXPECT_EQ(s.day, 31);
  EXPECT_EQ(s.hour, 23);
  EXPECT_EQ(s.minute, 59);
  EXPECT_EQ(s.second, 58);
  // Unpacking does not validate: 4 bits of month give 15, 5 bits of seconds give 31 * 2 = 62.
  s = UnpackDosWords(0xFFFF, 0xFFFF);  // every field at its bit maximum
  EXPECT_EQ(s.year, 2107);
  EXPECT_EQ(s.month, 15);
  EXPECT_EQ(s.day, 31);
  EXPECT_EQ(s.hour, 31);
  EXPECT_EQ(s.minute, 63);
  EXPECT_EQ(s.second, 62);
}

// Saves TZ before a test changes it. hadTz_ is kept apart from the value, so that a variable that
// was unset is unset again and not left empty.
class DosTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadTz_ = old != nullptr;
    if (hadTz_) oldTz_ = old;
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library holds its own copy of the zone, so changing TZ needs a tzset to take effect
    // for certain.
    tzset();
  }
  static void UseTz(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(DosTimeTest, UnixToDosWordsInLocalTimeWithClamps) {
  UseTz("UTC");
  struct Case {
    int64_t unix;
    uint16_t date, time;
    const char* what;
  } cases[] = {
      {946684798, 10143, 49021, "1999-12-31 23:59:58"},
      {946684799, 10143, 49021, "odd second 59 reads as 58"},
      {946684800, PackDosDate(2000, 1, 1), 0, "2000-01-01 00:00:00"},
      {315532800, 0x21, 0, "1980-01-01 00:00:00, the first DOS time"},
      {315532799, 0x21, 0, "one second before 1980 clamps"},
      {0, 0x21, 0, "the epoch clamps"},
      {-100000000000LL, 0x21, 0, "far in the past clamps"},
      {4354819198LL, 0xFF9F, 0xBF7D, "2107-12-31 23:59:58, the last DOS time"},
      {4354819200LL, 0xFF9F, 0xBF7D, "2108 clamps"},
      {100000000000LL, 0xFF9F, 0xBF7D, "far in the future clamps"},
  };
  for (const Case& c : cases) {
    // Neither word is expected to be 1 in any row, so an output left unwritten would show up.
    uint16_t date = 1, time = 1;
    UnixToDosWords(c.unix, date, time);
    EXPECT_EQ(date, c.date) << c.what;
    EXPECT_EQ(time, c.time) << c.what;
  }
}

TEST_F(DosTimeTest, LocalTimeZoneApplies) {
  // In a POSIX zone string the number is what must be added to local time to reach UTC. EST5 is
  // therefore five hours behind UTC, and the tests add 5 * 3600 to get the same local clock
  // reading.
  UseTz("EST5");  // fixed offset, no daylight saving
  uint16_t date = 0, time = 0;
  UnixToDosWords(946684798 + 5 * 3600, date, time);
  EXPECT_EQ(date, 10143);
  EXPECT_EQ(time, 49021);
  EXPECT_EQ(DosWordsToUnix(10143, 49021), 946684798 + 5 * 3600);
  // 01:00 UTC on 1 Jan 1980 is still 1979 here: clamped.
  UnixToDosWords(315532800 + 3600, date, time);
  EXPECT_EQ(date, 0x21);
  EXPECT_EQ(time, 0);
  // Two seconds after local midnight is inside the range.
  UnixToDosWords(315532800 + 5 * 3600 + 2, date, time);
  EXPECT_EQ(date, 0x21);
  // Two seconds are stored as one pair, hence 1.
  EXPECT_EQ(time, 1);
}

TEST_F(DosTimeTest, DosWordsToUnixRoundTrips) {
  UseTz("UTC");
  EXPECT_EQ(DosWordsToUnix(10143, 49021), 946684798);
  EXPECT_EQ(DosWordsToUnix(0x21, 0), 315532800);
  EXPECT_EQ(DosWordsToUnix(0xFF9F, 0xBF7D), 4354819198LL);
  // All of these are even seconds; an odd one would come back one second lower, since the word
  // holds pairs.
  for (int64_t t : {315532800LL, 700000000LL, 946684798LL, 1700000000LL, 4354819198LL}) {
    uint16_t date = 0, time = 0;
    UnixToDosWords(t, date, time);
    EXPECT_EQ(DosWordsToUnix(date, time), t) << t;
  }
  // Out-of-range fields are normalised as mktime does: day 0 of March is
  // the last of February.
  EXPECT_EQ(DosWordsToUnix(PackDosDate(2000, 3, 0), 0),
            DosWordsToUnix(PackDosDate(2000, 2, 29), 0));
}

}  // namespace
}  // namespace kolbex
