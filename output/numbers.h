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
// in 10 positions; a longer text is preceded by '%'.
std::string GroupedField(float value);

}  // namespace kolbex
