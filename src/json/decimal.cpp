// Both directions compare decimal and binary values exactly, as big integers:
// the digits are found by comparing candidates with the bounds of the
// interval that reads back as the double, and a text is read by a binary
// search over the doubles for the one whose rounding interval holds it.
#include "json/decimal.h"

#include <cstring>
#include <limits>
#include <string>

namespace pkgdoc::json::decimal {
namespace {

// An unsigned integer of 32-bit limbs, least significant first, in fixed
// storage. The largest value compared stays below 2^3800 (an 800-digit
// text near the bottom of the range, scaled against a midpoint near 1).
class Big {
 public:
  static constexpr std::size_t kLimbs = 160;

  Big() = default;
  explicit Big(std::uint64_t v) {
    while (v) {
      push(static_cast<std::uint32_t>(v));
      v >>= 32;
    }
  }

  void mul_small(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      const std::uint64_t x = std::uint64_t{limbs_[i]} * factor + carry;
      limbs_[i] = static_cast<std::uint32_t>(x);
      carry = x >> 32;
    }
    if (carry) push(static_cast<std::uint32_t>(carry));
    trim();
  }

  void add_small(std::uint32_t addend) {
    std::uint64_t carry = addend;
    for (std::size_t i = 0; carry && i < size_; ++i) {
      const std::uint64_t x = std::uint64_t{limbs_[i]} + carry;
      limbs_[i] = static_cast<std::uint32_t>(x);
      carry = x >> 32;
    }
    if (carry) push(static_cast<std::uint32_t>(carry));
  }

  void mul_pow5(unsigned n) {
    static const std::uint32_t k5to13 = 1220703125;  // the largest power of 5 in a limb
    for (; n >= 13; n -= 13) mul_small(k5to13);
    std::uint32_t rest = 1;
    while (n--) rest *= 5;
    if (rest != 1) mul_small(rest);
  }

  void shift_left(unsigned bits) {
    if (size_ == 0) return;
    const std::size_t whole = bits / 32, part = bits % 32;
    if (part) {
      std::uint32_t carry = 0;
      for (std::size_t i = 0; i < size_; ++i) {
        const std::uint32_t next = limbs_[i] >> (32 - part);
        limbs_[i] = (limbs_[i] << part) | carry;
        carry = next;
      }
      if (carry) push(carry);
    }
    if (whole == 0) return;
    const std::size_t kept = size_ + whole > kLimbs ? (whole < kLimbs ? kLimbs - whole : 0) : size_;
    for (std::size_t i = kept; i-- > 0;) limbs_[i + whole] = limbs_[i];
    for (std::size_t i = 0; i < whole && i < kLimbs; ++i) limbs_[i] = 0;
    size_ = kept + whole < kLimbs ? kept + whole : kLimbs;
  }

  // this x (a 64-bit factor)
  Big times(std::uint64_t factor) const {
    Big out = *this;
    Big high = *this;
    out.mul_small(static_cast<std::uint32_t>(factor));
    high.mul_small(static_cast<std::uint32_t>(factor >> 32));
    high.shift_left(32);
    out.add(high);
    return out;
  }

  void add(const Big& other) {
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < other.size_ || (carry && i < size_); ++i) {
      if (i == size_) push(0);
      const std::uint64_t x = std::uint64_t{limbs_[i]} + (i < other.size_ ? other.limbs_[i] : 0) + carry;
      limbs_[i] = static_cast<std::uint32_t>(x);
      carry = x >> 32;
    }
    if (carry) push(static_cast<std::uint32_t>(carry));
  }

  // Divides in place; returns the remainder.
  std::uint32_t div_small(std::uint32_t divisor) {
    std::uint64_t rem = 0;
    for (std::size_t i = size_; i-- > 0;) {
      const std::uint64_t x = (rem << 32) | limbs_[i];
      limbs_[i] = static_cast<std::uint32_t>(x / divisor);
      rem = x % divisor;
    }
    trim();
    return static_cast<std::uint32_t>(rem);
  }

  bool zero() const { return size_ == 0; }

  friend int compare(const Big& a, const Big& b) {
    if (a.size_ != b.size_) return a.size_ < b.size_ ? -1 : 1;
    for (std::size_t i = a.size_; i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

  std::string to_decimal() const {
    Big rest = *this;
    std::string out;
    while (!rest.zero()) {
      std::uint32_t chunk = rest.div_small(1000000000);
      for (int i = 0; i < 9; ++i, chunk /= 10) out += static_cast<char>('0' + chunk % 10);
    }
    while (out.size() > 1 && out.back() == '0') out.pop_back();
    if (out.empty()) out = "0";
    return std::string(out.rbegin(), out.rend());
  }

 private:
  // Beyond the storage a value is cut short: wrong, but never out of bounds.
  void push(std::uint32_t limb) {
    if (size_ < kLimbs) limbs_[size_++] = limb;
  }
  void trim() {
    while (size_ > 0 && limbs_[size_ - 1] == 0) --size_;
  }
  std::uint32_t limbs_[kLimbs] = {};
  std::size_t size_ = 0;
};

// A decimal a x 10^k, with its power of five applied once, to be compared
// with binary values x x 2^f.
class Decimal {
 public:
  Decimal(Big a, long k) : k_(k), scaled_(a), fives_(1) {
    if (k >= 0) {
      scaled_.mul_pow5(static_cast<unsigned>(k));
    } else {
      fives_.mul_pow5(static_cast<unsigned>(-k));
    }
  }
  // The sign of a x 10^k - x x 2^f.
  int compare_binary(std::uint64_t x, long f) const {
    Big left = scaled_;
    Big right = fives_.times(x);
    const long net = k_ - f;  // the powers of two left over
    if (net >= 0) {
      left.shift_left(static_cast<unsigned>(net));
    } else {
      right.shift_left(static_cast<unsigned>(-net));
    }
    return compare(left, right);
  }

 private:
  long k_;
  Big scaled_;  // a x 5^k, or a
  Big fives_;   // 1, or 5^-k
};

struct Binary {
  std::uint64_t m;  // d = m x 2^e
  long e;
  bool at_binade_floor;  // the gap below d is half the gap above
};

Binary decode(std::uint64_t bits) {
  const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
  const long biased = static_cast<long>((bits >> 52) & 0x7FF);
  if (biased == 0) return {frac, -1074, false};
  return {frac | (std::uint64_t{1} << 52), biased - 1075, frac == 0 && biased > 1};
}

// The exact digits of x x 2^f, as the string s of s x 10^t.
std::string exact_digits(std::uint64_t x, long f, long& t) {
  Big v(x);
  t = 0;
  if (f >= 0) {
    v.shift_left(static_cast<unsigned>(f));
  } else {
    v.mul_pow5(static_cast<unsigned>(-f));
    t = f;
  }
  return v.to_decimal();
}

// The sign of a x 10^ka - b x 10^kb, for digit strings without leading zeros.
int compare_digits(const std::string& a, long ka, const std::string& b, long kb) {
  const long ma = static_cast<long>(a.size()) + ka, mb = static_cast<long>(b.size()) + kb;
  if (ma != mb) return ma < mb ? -1 : 1;
  for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
    const char x = i < a.size() ? a[i] : '0', y = i < b.size() ? b[i] : '0';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

constexpr std::uint64_t kInfinityBits = std::uint64_t{0x7FF} << 52;
constexpr std::size_t kMaxDigits = 800;  // more than any midpoint between doubles has

}  // namespace

Shortest shortest(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  Shortest out;
  out.negative = bits >> 63;
  bits &= ~(std::uint64_t{1} << 63);
  if (bits == 0) {
    out.digits[0] = '0';
    out.count = 1;
    return out;
  }
  const Binary b = decode(bits);
  // The double and the bounds of the values that read as it, exactly; the
  // bounds themselves read as it when its significand is even.
  long t = 0, t_low = 0, t_high = 0;
  const std::string s = exact_digits(4 * b.m, b.e - 2, t);
  const std::string high = exact_digits(4 * b.m + 2, b.e - 2, t_high);
  const std::string low = exact_digits(b.at_binade_floor ? 4 * b.m - 1 : 4 * b.m - 2, b.e - 2, t_low);
  const bool closed = b.m % 2 == 0;
  const auto reads_back = [&](const std::string& digits, long k) {
    const int above = compare_digits(digits, k, high, t_high);
    const int below = compare_digits(digits, k, low, t_low);
    return (above < 0 || (above == 0 && closed)) && (below > 0 || (below == 0 && closed));
  };
  const long len = static_cast<long>(s.size());
  for (int p = 1; p <= 17; ++p) {
    // The p-digit candidates below and above the double: s cut to p digits,
    // and that plus one unit of its last digit.
    const std::string cut = p < len ? s.substr(0, static_cast<std::size_t>(p)) : s;
    const long k = t + len - static_cast<long>(cut.size());
    std::string up = cut;
    std::size_t i = up.size();
    while (i > 0 && up[i - 1] == '9') up[--i] = '0';
    long k_up = k;
    if (i == 0) {
      up = "1";
      k_up = k + static_cast<long>(cut.size());
    } else {
      ++up[i - 1];
    }
    const bool low_ok = reads_back(cut, k), high_ok = p < len && reads_back(up, k_up);
    if (!low_ok && !high_ok) continue;
    bool round_up = !low_ok;
    if (low_ok && high_ok) {
      // The nearer one: the digits cut off against a half, ties to even.
      int half = s[p] < '5' ? -1 : s[p] > '5' ? 1 : 0;
      for (long j = p + 1; half == 0 && j < len; ++j) {
        if (s[j] != '0') half = 1;
      }
      round_up = half > 0 || (half == 0 && (cut.back() - '0') % 2 == 1);
    }
    std::string digits = round_up ? up : cut;
    long exponent = (round_up ? k_up : k) + static_cast<long>(digits.size()) - 1;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    out.count = static_cast<int>(digits.size());
    std::memcpy(out.digits, digits.data(), digits.size());
    out.exponent = static_cast<int>(exponent);
    return out;
  }
  return out;  // not reached: 17 digits always read back
}

double read(const std::uint8_t* begin, const std::uint8_t* end) {
  const std::uint8_t* p = begin;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  // The number is n x 10^q, n its first kMaxDigits significant digits; any
  // other nonzero digit after them makes it a little larger (sticky).
  Big n;
  std::size_t kept = 0;
  long long q = 0;
  bool sticky = false, fraction = false;
  for (; p < end; ++p) {
    if (*p == '.' && !fraction) {
      fraction = true;
      continue;
    }
    if (*p < '0' || *p > '9') break;
    const unsigned digit = *p - '0';
    if (kept == 0 && digit == 0) {
      if (fraction) --q;
      continue;
    }
    if (kept < kMaxDigits) {
      n.mul_small(10);
      n.add_small(digit);
      ++kept;
      if (fraction) --q;
    } else {
      sticky |= digit != 0;
      if (!fraction) ++q;
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative_exp = false;
    if (p < end && (*p == '+' || *p == '-')) negative_exp = *p++ == '-';
    long long exp = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
      if (exp < 1000000000) exp = exp * 10 + (*p - '0');
    }
    q += negative_exp ? -exp : exp;
  }
  const double inf = std::numeric_limits<double>::infinity();
  const double zero = negative ? -0.0 : 0.0;
  if (kept == 0) return zero;
  // n x 10^q lies in [10^(magnitude-1), 10^magnitude).
  const long long magnitude = q + static_cast<long long>(kept);
  if (magnitude > 310) return negative ? -inf : inf;
  if (magnitude < -330) return zero;

  const Decimal v(n, static_cast<long>(q));
  // The first double whose upper rounding bound the number does not pass.
  std::uint64_t lo = 0, hi = kInfinityBits;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    const Binary b = decode(mid);
    int c = v.compare_binary(2 * b.m + 1, b.e - 1);
    if (c == 0 && sticky) c = 1;
    if (c < 0 || (c == 0 && mid % 2 == 0)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  const std::uint64_t bits = lo | (negative ? std::uint64_t{1} << 63 : 0);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace pkgdoc::json::decimal
