#include "output/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kolbex {
namespace {

// A magnitude as significant digits and the decimal exponent of the last of
// them: value = digits (read as an integer) * 10^exp.
struct Decimal {
  std::string digits;
  int exp = 0;
};

void DropTrailingZeros(Decimal& d) {
  while (d.digits.size() > 1 && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.exp;
  }
}

// 16 significant digits, correctly rounded from the exact binary value
// (glibc's printf rounds exactly), trailing zeros kept. first is the decimal
// exponent of the first digit. Requires a finite, non-zero magnitude.
std::string SixteenDigits(double magnitude, int& first) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15e", magnitude);
  std::string digits;
  digits += buf[0];
  digits.append(buf + 2, 15);
  first = std::atoi(buf + 18);
  return digits;
}

// Adds one to the last digit, carrying leftwards; returns false when the
// carry runs out of the first digit (all digits are then '0').
bool Increment(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return true;
    }
    digits[i] = '0';
  }
  return false;
}

// Half up to seven significant digits, as singles and 16-bit integers print.
void RoundToSeven(Decimal& d) {
  constexpr size_t kKeep = 7;
  if (d.digits.size() <= kKeep) return;
  const bool up = d.digits[kKeep] >= '5';
  d.exp += static_cast<int>(d.digits.size() - kKeep);
  d.digits.resize(kKeep);
  if (up && !Increment(d.digits)) {
    d.digits = "1";
    d.exp += static_cast<int>(kKeep);
  }
  DropTrailingZeros(d);
}

std::string TwoDigitExponent(int x) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d", x < 0 ? '-' : '+', std::abs(x));
  return buf;
}

// limit: 7 for singles and 16-bit integers, 16 for 32-bit integers.
std::string Layout(bool negative, const Decimal& d, int limit) {
  std::string text(1, negative ? '-' : ' ');
  const int n = static_cast<int>(d.digits.size());
  const int e = d.exp;
  if (std::abs(e) <= limit && n + e <= limit) {
    if (n + e > 0) {
      if (e >= 0) {
        text += d.digits;
        text.append(e, '0');
      } else {
        text.append(d.digits, 0, n + e);
        text += '.';
        text.append(d.digits, n + e);
      }
    } else {
      // No zero before the point: one half is ".5".
      text += '.';
      text.append(-(n + e), '0');
      text += d.digits;
    }
    return text;
  }
  text += d.digits[0];
  if (n > 1) {
    text += '.';
    text.append(d.digits, 1);
  }
  text += 'E';
  text += TwoDigitExponent(e + n - 1);
  return text;
}

std::string IntegerText(int64_t value, int limit) {
  const bool negative = value < 0;
  Decimal d{std::to_string(negative ? -value : value), 0};
  DropTrailingZeros(d);
  if (limit == 7) RoundToSeven(d);
  return Layout(negative, d, limit);
}

}  // namespace

std::string NumberText(float value) {
  if (value == 0) return " 0";
  if (!std::isfinite(value)) {
    // Never produced by the system's arithmetic; shown rather than crashing.
    return std::isnan(value) ? " NaN" : (value < 0 ? "-Inf" : " Inf");
  }
  const bool negative = value < 0;
  int first = 0;
  Decimal d;
  d.digits = SixteenDigits(std::fabs(static_cast<double>(value)), first);
  d.exp = first - 15;
  DropTrailingZeros(d);
  RoundToSeven(d);
  return Layout(negative, d, 7);
}

std::string NumberText(int16_t value) { return IntegerText(value, 7); }

std::string NumberText(int32_t value) { return IntegerText(value, 16); }

std::string Field8(float value) {
  const std::string text = std::string(8, ' ') + NumberText(value);
  return text.substr(text.size() - 8);
}

std::string WholeText(double value) {
  if (!std::isfinite(value)) return NumberText(static_cast<float>(value));
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", std::fabs(std::round(value)));
  return std::string(1, value <= -0.5 ? '-' : ' ') + buf;
}

std::string WideField8(double value) {
  const std::string text = WholeText(value);
  if (text.size() <= 8) return std::string(8 - text.size(), ' ') + text;
  return text[0] == ' ' ? text : " " + text;
}

std::string GroupedField(double value) {
  constexpr size_t kWidth = 10;
  std::string digits = "0";
  const bool negative = value < 0;
  if (value != 0 && std::isfinite(value)) {
    int first = 0;
    const std::string all = SixteenDigits(std::fabs(value), first);
    // The integer part of the 16-digit form, then half up at the units digit.
    const int intDigits = first + 1;
    std::string integer;
    char next = '0';
    if (intDigits > 0) {
      integer = all.substr(0, std::min<size_t>(intDigits, all.size()));
      if (intDigits > static_cast<int>(all.size())) {
        integer.append(intDigits - all.size(), '0');
      } else if (intDigits < static_cast<int>(all.size())) {
        next = all[intDigits];
      }
    } else if (intDigits == 0) {
      next = all[0];
    }
    if (integer.empty()) integer = "0";
    if (next >= '5' && !Increment(integer)) integer.insert(0, 1, '1');
    digits = integer;
  } else if (!std::isfinite(value)) {
    digits = std::isnan(value) ? "NaN" : "Inf";
  }

  std::string text;
  const size_t d = digits.size();
  for (size_t i = 0; i < d; ++i) {
    if (i > 0 && (d - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  if (negative) text.insert(0, 1, '-');
  if (text.size() <= kWidth) return std::string(kWidth - text.size(), ' ') + text;
  return "%" + text;
}

}  // namespace kolbex
