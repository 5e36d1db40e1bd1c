// Decimal text of doubles, exact and without the C++ library's floating-point
// conversions (their libstdc++ versions raise the oldest libstdc++ a binary
// loads with). Only message texts use these; speed does not matter here.
#pragma once

#include <cstdint>

namespace pkgdoc::json::decimal {

// The shortest digits that read back as the same double, the nearest of
// those when several are as short (ties to an even last digit):
// d = digits[0].digits[1..count) x 10^exponent. Zero gives "0" and exponent 0.
struct Shortest {
  bool negative = false;
  int count = 0;
  int exponent = 0;
  char digits[18] = {};
};
// d is finite.
Shortest shortest(double d);

// The double nearest to a number's text (ties to even), whatever its length;
// beyond the range of doubles it is infinity or zero with the text's sign.
// Called on text of the JSON number grammar; other bytes end the number.
double read(const std::uint8_t* begin, const std::uint8_t* end);

}  // namespace pkgdoc::json::decimal
