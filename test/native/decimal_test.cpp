// The decimal conversions of the message texts, against the C++ library's
// floating-point to_chars and from_chars (which the shipped binaries must not
// use) over edge and random doubles and texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "json/decimal.h"

namespace {

namespace decimal = pkgdoc::json::decimal;

// The bytes are copied because reading them through a cast pointer would break strict aliasing.
// Any pattern is taken, infinities and NaNs included, so callers that pass random bits filter the
// result with std::isfinite.
double from_bits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

std::uint64_t to_bits(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// shortest() in to_chars' scientific form: [-]d[.ddd]e(+|-)dd.
std::string ours_scientific(double d) {
  const decimal::Shortest s = decimal::shortest(d);
  std::string out = s.negative ? "-" : "";
  // One digit is taken unconditionally, so zero has to arrive as the single digit 0 with exponent
  // 0: to_chars writes it as 0e+00.
  out += s.digits[0];
  if (s.count > 1) {
    out += '.';
    out.append(s.digits + 1, static_cast<std::size_t>(s.count - 1));
  }
  const int exp = std::abs(s.exponent);
  out += s.exponent < 0 ? "e-" : "e+";
  // to_chars pads the exponent to at least two digits, so 5 becomes e+05, while -324 stays e-324.
  if (exp < 10) out += '0';
  return out + std::to_string(exp);
}

std::string std_scientific(double d) {
  char buf[64];
  // Without a precision argument to_chars gives the fewest digits that read back as d. The longest
  // result, such as -1.7976931348623157e+308, has 24 characters; no terminator is written, so
  // res.ptr marks the end.
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  return std::string(buf, res.ptr);
}

double ours_read(const std::string& text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  return decimal::read(p, p + text.size());
}

// from_chars, with the zero or infinity that strtod gives where the value is
// out of range (from_chars then leaves it unset).
double std_read(const std::string& text) {
  double d = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), d);
  EXPECT_EQ(res.ptr, text.data() + text.size()) << text;
  if (res.ec == std::errc::result_out_of_range) {
    errno = 0;
    d = std::strtod(text.c_str(), nullptr);
    EXPECT_TRUE(d == 0 || std::isinf(d)) << text;
  } else {
    EXPECT_EQ(res.ec, std::errc()) << text;
  }
  return d;
}

void expect_format(double d) {
  // A failed ASSERT leaves only this helper, so the caller's loop goes on to its next value; the
  // bits in hex name the double exactly.
  ASSERT_EQ(ours_scientific(d), std_scientific(d)) << "bits " << std::hex << to_bits(d);
}

void expect_read(const std::string& text) {
  // Bits are compared so that -0 must read as negative zero and not merely as zero.
  ASSERT_EQ(to_bits(ours_read(text)), to_bits(std_read(text))) << text;
}

// Powers of two (where the gap below is half the gap above), their
// neighbours, the subnormal range and the ends of the range.
std::vector<double> edge_doubles() {
  std::vector<double> out;
  for (int e = -1074; e <= 1023; ++e) {
    const double p = std::ldexp(1.0, e);
    out.push_back(p);
    out.push_back(std::nextafter(p, 0.0));
    if (e < 1023) out.push_back(std::nextafter(p, INFINITY));
    // 3 * 2^1023 would overflow to infinity; at e = 1022 the product is 1.5 * 2^1023 and still
    // finite.
    if (e < 1023) out.push_back(3 * p);
  }
  for (std::uint64_t bits = 1; bits < 5000; ++bits) out.push_back(from_bits(bits));
  const std::uint64_t min_normal = std::uint64_t{1} << 52;
  // Bit patterns of positive doubles sort as their values do, so 2^52, the pattern of DBL_MIN,
  // separates the subnormals from the normal numbers and this range takes 2000 from either side.
  for (std::uint64_t bits = min_normal - 2000; bits < min_normal + 2000; ++bits) {
    out.push_back(from_bits(bits));
  }
  for (double d : {0.0, DBL_MAX, DBL_MIN, DBL_TRUE_MIN, DBL_EPSILON, 0.1, 0.2, 0.3, 1.0 / 3,
                   2.0 / 3, 9007199254740991.0, 9007199254740993.0, 1e15, 1e16, 1e17, 1e21,
                   1e22, 1e23, 5e-324, 1.7976931348623157e308, 123456789012345680.0}) {
    out.push_back(d);
  }
  for (int i = 0; i <= 308; ++i) {
    out.push_back(std::pow(10.0, i));
    out.push_back(std::pow(10.0, -i));
  }
  for (std::int64_t i = -100000; i <= 100000; i += 7) out.push_back(static_cast<double>(i));
  // The size is fixed before the loop, which appends to the same vector and would otherwise never
  // reach its end.
  const std::size_t n = out.size();
  for (std::size_t i = 0; i < n; ++i) out.push_back(-out[i]);
  return out;
}

TEST(DecimalShortest, EdgeDoublesMatchToChars) {
  for (double d : edge_doubles()) expect_format(d);
  expect_format(-0.0);
}

TEST(DecimalShortest, RandomDoublesMatchToChars) {
  std::mt19937_64 rng(20261224);
  for (int i = 0; i < 60000; ++i) {
    double d;
    do {
      d = from_bits(rng());
    } while (!std::isfinite(d));
    expect_format(d);
  }
}

// Doubles read from short decimals: shortest outputs of few digits, where
// the choice between two candidates and the tie rule decide.
TEST(DecimalShortest, ShortDecimalsMatchToChars) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 60000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 17);
    std::uint64_t m = rng() % 100000000000000000ULL;
    std::uint64_t limit = 1;
    for (int j = 0; j < digits; ++j) limit *= 10;
    m %= limit;
    // The range is -350 to 349, wider than that of a double: texts that underflow give zero and
    // are still compared, those that overflow give infinity and are dropped below.
    const int exp = static_cast<int>(rng() % 700) - 350;
    const double d = std::strtod((std::to_string(m) + "e" + std::to_string(exp)).c_str(), nullptr);
    if (std::isfinite(d)) expect_format(d);
  }
}

TEST(DecimalRead, EdgeTextsMatchFromChars) {
  const std::string half_min = [] {
    // 2^-1075, the midpoint between zero and the smallest subnormal, exactly.
    char buf[1200];
    // 2^-1075 has 752 significant digits, so 1100 places print it in full, padded with zeros. It
    // needs the long double argument, because as a double it would round to zero.
    std::snprintf(buf, sizeof buf, "%.1100Le", std::ldexp(1.0L, -1075));
    return std::string(buf);
  }();
  std::vector<std::string> texts = {
      "0", "-0", "0.0", "-0.0", "0e0", "0e999999999999", "-0E-999999999999", "1", "-1", "1e0",
      "1E+2", "1e-2", "0.000001", "123456789012345678901234567890",
      "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
      "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497791.9999999999",
      "1e308", "1e309", "-1e309", "1e310", "1e99999", "1e999999999999999999",
      "2.2250738585072011e-308", "2.2250738585072012e-308", "2.2250738585072014e-308",
      "4.9406564584124654e-324", "5e-324", "2.4703282292062328e-324",
      "2.4703282292062327e-324", "3e-324", "1e-323", "1e-324", "1e-400", "-1e-400",
      "1e-99999", "1e-999999999999999999", "9007199254740993", "9007199254740993.0000000001",
      "9007199254740992.9999999999", "0.1", "0.30000000000000004", "1e23", "8.988465674311579e307",
      half_min, "-" + half_min,
  };
  // Long texts: many zeros, then a digit that decides.
  for (const char* tail : {"", "1", "5", "9"}) {
    texts.push_back("0." + std::string(2000, '0') + tail);
    texts.push_back("1" + std::string(300, '0') + "." + std::string(1000, '0') + tail);
    // With an empty tail the value is exactly 2^53 + 1, midway between 9007199254740992 and
    // 9007199254740994, and the tie goes to the even significand, the lower one.
    texts.push_back("9007199254740993" + std::string(1000, '0') + tail + "e-1000");
    texts.push_back("1." + std::string(1000, '0') + tail + "e-300");
  }
  // A 1 in the next place after the exact midpoint lifts the value just above it, so this rounds
  // to the smallest subnormal where half_min ties to zero.
  texts.push_back(half_min.substr(0, half_min.find('e')) + "1e-324");
  for (const std::string& t : texts) expect_read(t);
}

// Exact midpoints between neighbouring doubles (ties to even), and texts a
// little above and below them. A long double holds each midpoint exactly
// where its significand has at least 55 bits.
TEST(DecimalRead, MidpointsMatchFromChars) {
  if (LDBL_MANT_DIG < 55) GTEST_SKIP() << "long double cannot hold the midpoints";
  std::mt19937_64 rng(11);
  std::vector<double> lows;
  for (int e = -1074; e <= 1023; e += 3) lows.push_back(std::nextafter(std::ldexp(1.0, e), 0.0));
  for (int i = 0; i < 1000; ++i) {
    const double d = from_bits(rng() & ~(std::uint64_t{1} << 63));
    if (std::isfinite(d) && d < DBL_MAX) lows.push_back(d);
  }
  lows.push_back(DBL_MAX);
  for (double low : lows) {
    // nextafter(DBL_MAX) would be infinity, so 2^1024, the next value if the exponent went on, is
    // used; the midpoint is then the threshold from which texts read as infinity.
    const long double high = low == DBL_MAX ? std::ldexp(1.0L, 1024) : std::nextafter(low, INFINITY);
    const long double mid = (static_cast<long double>(low) + high) / 2;
    char buf[1200];
    std::snprintf(buf, sizeof buf, "%.800Le", mid);
    std::string text(buf);
    const std::size_t e = text.find('e');
    std::string digits = text.substr(0, e), exp = text.substr(e);
    while (digits.back() == '0') digits.pop_back();
    expect_read(digits + exp);
    // Trailing zeros are gone, so the last digit is not zero: adding digits after it gives a value
    // slightly above the midpoint, and dropping it gives one slightly below.
    expect_read(digits + "000000001" + exp);
    expect_read(digits.substr(0, digits.size() - 1) + exp);
  }
}

TEST(DecimalRead, RandomTextsMatchFromChars) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    char buf[64];
    const double d = from_bits(rng());
    if (!std::isfinite(d)) continue;
    // A precision of 16 or more keeps enough digits to name d; a lower one can round to another
    // value, so the expected result is what from_chars reads and not d.
    std::snprintf(buf, sizeof buf, "%.*e", static_cast<int>(rng() % 20), d);
    expect_read(buf);
  }
  for (int i = 0; i < 15000; ++i) {
    std::string text = rng() % 2 ? "-" : "";
    const int int_digits = static_cast<int>(rng() % 30);
    if (int_digits == 0) {
      text += '0';
    } else {
      text += static_cast<char>('1' + rng() % 9);
      for (int j = 1; j < int_digits; ++j) text += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 2) {
      text += '.';
      const int frac = 1 + static_cast<int>(rng() % 40);
      for (int j = 0; j < frac; ++j) text += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 3) {
      text += rng() % 2 ? 'e' : 'E';
      const int r = static_cast<int>(rng() % 3);
      if (r == 1) text += '+';
      if (r == 2) text += '-';
      text += std::to_string(rng() % 700);
    }
    expect_read(text);
  }
}

// The two directions meet: the shortest digits of a double read back as it.
TEST(DecimalRoundTrip, ShortestReadsBack) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; ++i) {
    const double d = from_bits(rng());
    if (!std::isfinite(d)) continue;
    const std::string text = ours_scientific(d);
    // No library conversion takes part: a digit lost in shortest() or misread by read() shows as
    // different bits.
    ASSERT_EQ(to_bits(ours_read(text)), to_bits(d)) << text;
  }
}

}  // namespace
