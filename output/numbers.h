#pragma once
// The number layouts of every screen and report. They must match to the
// character, so they are pinned by a table of cases in numbers_test.

#include <cstdint>
#include <string>

namespace kolbex {

// Sign character (blank or '-') and digits, no trailing blank. Singles and
// 16-bit integers keep 7 significant digits; 32-bit integers all of theirs.
std::string NumberText(float value);
std::string NumberText(int16_t value);
std::string NumberText(int32_t value);

// The last 8 characters of eight blanks + NumberText(value).
std::string Field8(float value);

// "##,###,###": rounded half up to an integer, comma-grouped, right-justified
// in 10 positions; a longer text is preceded by '%'. Exact for singles and
// for any whole number a double holds.
std::string GroupedField(double value);

// A whole number (sizes, clusters, sums): sign character and every digit,
// never in E-notation.
std::string WholeText(double value);
// WholeText right-justified in 8 positions, as Field8 shows the whole
// numbers that fit; a longer one widens the field and keeps a blank before
// it, so that two fields never run together.
std::string WideField8(double value);

}  // namespace kolbex
