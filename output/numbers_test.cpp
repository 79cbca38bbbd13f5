#include "output/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace kolbex {
namespace {

// Blanks made visible: '_' stands for a blank in the expected texts.
std::string Show(std::string text) {
  // Works on the by-value copy, so the caller's string keeps its blanks. None of the layouts emits
  // '_', so the replacement cannot hide a difference.
  for (char& c : text) {
    if (c == ' ') c = '_';
  }
  return text;
}

// Row shared by the tests of all three functions; text is the exact result of whichever one the
// test calls, and why is printed only when the row fails.
struct FloatCase {
  float value;
  const char* text;  // NumberText, '_' for a blank
  const char* why;
};

TEST(NumberText, SinglesFollowTheSevenDigitRules) {
  const FloatCase cases[] = {
      {0.0f, "_0", "zero is the digit 0 after a blank"},
      {-0.0f, "_0", "negative zero is zero"},
      {1234567.0f, "_1234567", "seven digits stay fixed"},
      {12345678.0f, "_1.234568E+07", "eight digits round to seven, scientific"},
      {10000000.0f, "_1E+07", "n + e = 8 is scientific even with one digit"},
      {9999999.0f, "_9999999", "largest seven-digit integer is fixed"},
      {0.1f, "_.1", "0.100000001490116... rounds to .1"},
      {12.3f, "_12.3", "12.30000019073486 rounds to 12.3"},
      {0.5f, "_.5", "no zero before the point"},
      {-0.1f, "-.1", "negative fraction: minus, point, digit"},
      {-0.5f, "-.5", "negative half"},
      {2.5e-8f, "_2.5E-08", "exponent below -7 is scientific"},
      {0.000000015f, "_1.5E-08", "the single nearest 1.5E-08 prints as it"},
      {1e-7f, "_.0000001", "e = -7 and n + e = -6 still fixed"},
      {0.0001234f, "_.0001234", "zeros after the point"},
      {123.456f, "_123.456", "integer and fraction"},
      {-32768.0f, "-32768", "negative integer value"},
      {16777216.0f, "_1.677722E+07", "2^24 has eight digits"},
      {999999.94f, "_999999.9", "eighth digit 3 is cut, no carry"},
      {8388607.5f, "_8388608", "eighth digit 5 rounds up with a carry"},
      {1e20f, "_1E+20", "two-digit exponent"},
      {3.4028235e38f, "_3.402823E+38", "largest single"},
      {1e-45f, "_1.401298E-45", "smallest denormal"},
      {std::nextafter(1e-16f, 0.0f), "_1E-16",
       "9.999999506879345E-17: a carry out of the first digit raises the exponent"},
  };
  // 12345678 has an eighth digit of 8, so the digits become 1234568 with e = 1; n + e = 8 passes
  // the limit of 7, and the exponent printed is 1 + 7 - 1 = 7.
  for (const FloatCase& c : cases) {
    EXPECT_EQ(Show(NumberText(c.value)), c.text) << c.why;
  }
}

TEST(NumberText, IntegersKeepTheirDigits) {
  // The braced type picks the overload: a bare 53 is an int and would test the 32-bit layout
  // instead.
  EXPECT_EQ(Show(NumberText(int16_t{53})), "_53");
  EXPECT_EQ(Show(NumberText(int16_t{-1})), "-1");
  EXPECT_EQ(Show(NumberText(int16_t{0})), "_0");
  EXPECT_EQ(Show(NumberText(int16_t{-32768})), "-32768");
  // Stripping zeros leaves digit 1 with e = 4; n + e = 5 is within 7, so the layout puts the four
  // zeros back.
  EXPECT_EQ(Show(NumberText(int16_t{10000})), "_10000");
  EXPECT_EQ(Show(NumberText(int32_t{300})), "_300");
  EXPECT_EQ(Show(NumberText(int32_t{12345678})), "_12345678") << "no 7-digit rounding";
  EXPECT_EQ(Show(NumberText(int32_t{1000000000})), "_1000000000") << "e = 9 is still fixed";
  // The value is widened to 64 bits before it is negated, as 2147483648 does not fit in 32.
  EXPECT_EQ(Show(NumberText(int32_t{INT32_MIN})), "-2147483648");
  EXPECT_EQ(Show(NumberText(int32_t{INT32_MAX})), "_2147483647");
}

TEST(Field8, LastEightCharacters) {
  const FloatCase cases[] = {
      {0.0f, "_______0", "seven blanks and 0"},
      {1234567.0f, "_1234567", "seven digits keep one blank"},
      {-5.0f, "______-5", "minus sign right-justified"},
      {-1234567.0f, "-1234567", "seven digits with the sign fill the field"},
      {12345678.0f, "4568E+07", "only the tail of 1.234568E+07"},
      {10000000.0f, "___1E+07", "1E+07 right-justified"},
      {0.5f, "______.5", "fractions as NumberText"},
  };
  for (const FloatCase& c : cases) {
    // " 1.234568E+07" has 13 characters, so the cut drops the first five, sign position included,
    // without any overflow mark.
    EXPECT_EQ(Show(Field8(c.value)), c.text) << c.why;
    EXPECT_EQ(Field8(c.value).size(), 8u);
  }
}

TEST(GroupedField, RoundsHalfUpAndGroups) {
  const FloatCase cases[] = {
      {999.5f, "_____1,000", "half up carries into a new group"},
      {100.0f, "_______100", "no comma below 1000"},
      {-1234.0f, "____-1,234", "minus directly before the first digit"},
      {1000000000.0f, "%1,000,000,000", "overflow by 3: percent and the whole text"},
      {0.0f, "_________0", "nine blanks and 0"},
      // Nine characters in ten positions: one blank.
      {1234567.0f, "_1,234,567", "right-justified in the field"},
      {12345678.0f, "12,345,678", "exactly ten characters, no blank"},
      // The single nearest 123456789 is 123456792.
      {123456789.0f, "%123,456,792", "overflow by 1"},
      {16777216.0f, "16,777,216", "all eight digits, unlike NumberText"},
      {0.5f, "_________1", "0.5 rounds up"},
      {2.5f, "_________3", "half up, not to even"},
      {0.3f, "_________0", "0.3 rounds down"},
      {0.49999997f, "_________0", "just below one half"},
      {-12345678.0f, "%-12,345,678", "sign makes eleven characters"},
      {999999.94f, "_1,000,000", "999999.9375 rounds up at the units digit"},
      {4294967296.0f, "%4,294,967,296", "ten digits"},
  };
  // For 999999.9375 the integer part is 999999 and the next digit 9; the carry leaves six zeros, a
  // 1 goes in front, and commas are placed only then.
  for (const FloatCase& c : cases) {
    EXPECT_EQ(Show(GroupedField(c.value)), c.text) << c.why;
  }
}

struct WholeCase {
  double value;
  const char* whole;  // WholeText, '_' for a blank
  const char* field;  // WideField8
  const char* why;
};

// Sizes, clusters and sums: every digit, never E-notation; a field that fits
// is Field8's, one that does not widens with a blank before it.
TEST(WideField8, WholeNumbersFitOrWiden) {
  const WholeCase cases[] = {
      {0, "_0", "_______0", "zero as Field8 shows it"},
      {1234567, "_1234567", "_1234567", "seven digits fit, as in Field8"},
      {-1234567, "-1234567", "-1234567", "the sign fills the field, as in Field8"},
      {-5, "-5", "______-5", "minus right-justified"},
      {12345678, "_12345678", "_12345678", "eight digits widen: the sign's blank before them"},
      {-12345678, "-12345678", "_-12345678", "a negative one gets a blank"},
      {136314880, "_136314880", "_136314880", "130 MB"},
      {5e12, "_5000000000000", "_5000000000000", "no E-notation, 5 TB"},
      {9007199254740992.0, "_9007199254740992", "_9007199254740992", "2^53 exactly"},
      {2.5, "_3", "_______3", "half away from zero"},
      {-0.4, "_0", "_______0", "no negative zero"},
  };
  for (const WholeCase& c : cases) {
    EXPECT_EQ(Show(WholeText(c.value)), c.whole) << c.why;
    EXPECT_EQ(Show(WideField8(c.value)), c.field) << c.why;
  }
  // Where both apply, Field8 and WideField8 agree to the character.
  for (double v : {0.0, 1.0, -1.0, 4096.0, -2048.0, 9999999.0, -9999999.0}) {
    EXPECT_EQ(WideField8(v), Field8(static_cast<float>(v))) << v;
  }
}

TEST(GroupedField, WholeNumbersBeyondSingles) {
  EXPECT_EQ(Show(GroupedField(74873651200.0)), "%74,873,651,200");
  EXPECT_EQ(Show(GroupedField(16777217.0)), "16,777,217");  // no single holds it
}

}  // namespace
}  // namespace kolbex
