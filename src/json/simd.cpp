#include "json/simd.h"

#include "json/blocks.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) || defined(_M_X64)
#define PKGDOC_X86 1
#include <immintrin.h>
#elif defined(__aarch64__)
#define PKGDOC_NEON 1
#include <arm_neon.h>
#endif

namespace pkgdoc::json::simd {
namespace {

inline bool ws_byte(Byte c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool string_stop_byte(Byte c) { return c == '"' || c == '\\' || c < 0x20; }

// Scalar versions; also the tails of the vector versions.

const Byte* skip_ws_scalar(const Byte* p, const Byte* end) {
  while (p < end && ws_byte(*p)) ++p;
  return p;
}

const Byte* find_string_stop_scalar(const Byte* p, const Byte* end) {
  while (p < end && !string_stop_byte(*p)) ++p;
  return p;
}

const Byte* find_non_ascii_scalar(const Byte* p, const Byte* end) {
  // A word at a time; plain integer code, so it stays the scalar reference.
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ull) break;
    p += 8;
  }
  while (p < end && *p < 0x80) ++p;
  return p;
}

// The masks eight bytes at a time in plain integer code (SWAR).
constexpr std::uint64_t kOnes = 0x0101010101010101ull;

inline std::uint64_t load_le64(const Byte* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

// 0x80 in each byte of t that is zero, 0 in the others (no carries between
// bytes, so no false hits).
inline std::uint64_t zero_bytes(std::uint64_t t) {
  const std::uint64_t low = 0x7F * kOnes;
  return ~(((t & low) + low) | t | low);
}

inline std::uint64_t bytes_equal(std::uint64_t w, Byte c) { return zero_bytes(w ^ (c * kOnes)); }

// The high bit of byte i to bit i.
inline std::uint64_t gather(std::uint64_t flags) {
  return ((flags >> 7) * 0x0102040810204080ull) >> 56;
}

std::uint64_t stop_mask64_scalar(const Byte* p) {
  std::uint64_t m = 0;
  for (unsigned i = 0; i < 8; ++i) {
    const std::uint64_t w = load_le64(p + 8 * i);
    const std::uint64_t stop =
        bytes_equal(w, '"') | bytes_equal(w, '\\') | zero_bytes(w & (0xE0 * kOnes));
    m |= gather(stop) << (8 * i);
  }
  return m;
}

std::uint64_t solid_mask64_scalar(const Byte* p) {
  std::uint64_t m = 0;
  for (unsigned i = 0; i < 8; ++i) {
    const std::uint64_t w = load_le64(p + 8 * i);
    const std::uint64_t ws = bytes_equal(w, ' ') | bytes_equal(w, '\t') | bytes_equal(w, '\n') |
                             bytes_equal(w, '\r');
    m |= gather(ws) << (8 * i);
  }
  return ~m;
}

#if PKGDOC_X86

inline __m128i stops_sse2(__m128i v) {
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i below = _mm_set1_epi8(0x1F);
  // v <= 0x1F exactly when max(v, 0x1F) == 0x1F (unsigned).
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                      _mm_cmpeq_epi8(_mm_max_epu8(v, below), below));
}

inline __m128i ws_sse2(__m128i v) {
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
                      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
}

const Byte* skip_ws_sse2(const Byte* p, const Byte* end) {
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws_sse2(v))) & 0xFFFFu;
    if (other) return p + __builtin_ctz(other);
    p += 16;
  }
  return skip_ws_scalar(p, end);
}

const Byte* find_string_stop_sse2(const Byte* p, const Byte* end) {
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(stops_sse2(v)));
    if (m) return p + __builtin_ctz(m);
    p += 16;
  }
  return find_string_stop_scalar(p, end);
}

const Byte* find_non_ascii_sse2(const Byte* p, const Byte* end) {
  while (end - p >= 64) {
    const __m128i* q = reinterpret_cast<const __m128i*>(p);
    __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1);
    __m128i c = _mm_loadu_si128(q + 2), d = _mm_loadu_si128(q + 3);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)))) break;
    p += 64;
  }
  while (end - p >= 16) {
    unsigned m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    if (m) return p + __builtin_ctz(m);
    p += 16;
  }
  return find_non_ascii_scalar(p, end);
}

template <__m128i (*kClass)(__m128i)>
inline std::uint64_t mask64_sse2(const Byte* p) {
  std::uint64_t m = 0;
  for (unsigned i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    m |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(kClass(v)))} << (16 * i);
  }
  return m;
}

std::uint64_t stop_mask64_sse2(const Byte* p) { return mask64_sse2<stops_sse2>(p); }
std::uint64_t solid_mask64_sse2(const Byte* p) { return ~mask64_sse2<ws_sse2>(p); }

#define PKGDOC_AVX2 __attribute__((target("avx2")))

PKGDOC_AVX2 inline __m256i stops_avx2(__m256i v) {
  const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\');
  const __m256i below = _mm256_set1_epi8(0x1F);
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)),
      _mm256_cmpeq_epi8(_mm256_max_epu8(v, below), below));
}

PKGDOC_AVX2 inline __m256i ws_avx2(__m256i v) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')),
                                         _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t'))),
                         _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')),
                                         _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))));
}

template <__m256i (*kClass)(__m256i)>
PKGDOC_AVX2 inline std::uint64_t mask64_avx2(const Byte* p) {
  const __m256i* q = reinterpret_cast<const __m256i*>(p);
  const unsigned lo = static_cast<unsigned>(_mm256_movemask_epi8(kClass(_mm256_loadu_si256(q))));
  const unsigned hi = static_cast<unsigned>(_mm256_movemask_epi8(kClass(_mm256_loadu_si256(q + 1))));
  return (std::uint64_t{hi} << 32) | lo;
}

PKGDOC_AVX2 std::uint64_t stop_mask64_avx2(const Byte* p) { return mask64_avx2<stops_avx2>(p); }
PKGDOC_AVX2 std::uint64_t solid_mask64_avx2(const Byte* p) { return ~mask64_avx2<ws_avx2>(p); }

PKGDOC_AVX2 const Byte* skip_ws_avx2(const Byte* p, const Byte* end) {
  while (end - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    unsigned other = ~static_cast<unsigned>(_mm256_movemask_epi8(ws_avx2(v)));
    if (other) return p + __builtin_ctz(other);
    p += 32;
  }
  return skip_ws_sse2(p, end);
}

PKGDOC_AVX2 const Byte* find_string_stop_avx2(const Byte* p, const Byte* end) {
  while (end - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(stops_avx2(v)));
    if (m) return p + __builtin_ctz(m);
    p += 32;
  }
  return find_string_stop_sse2(p, end);
}

PKGDOC_AVX2 const Byte* find_non_ascii_avx2(const Byte* p, const Byte* end) {
  while (end - p >= 128) {
    const __m256i* q = reinterpret_cast<const __m256i*>(p);
    __m256i a = _mm256_loadu_si256(q), b = _mm256_loadu_si256(q + 1);
    __m256i c = _mm256_loadu_si256(q + 2), d = _mm256_loadu_si256(q + 3);
    if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)))) break;
    p += 128;
  }
  while (end - p >= 32) {
    unsigned m = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
    if (m) return p + __builtin_ctz(m);
    p += 32;
  }
  return find_non_ascii_sse2(p, end);
}

#endif  // PKGDOC_X86

#if PKGDOC_NEON

// Index of the first set byte of a mask whose bytes are 0x00 or 0xFF: narrow
// each byte to a nibble and count trailing zero bits.
inline unsigned first_set(uint8x16_t mask) {
  uint64_t bits = vget_lane_u64(
      vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(mask), 4)), 0);
  return static_cast<unsigned>(__builtin_ctzll(bits)) >> 2;
}

const Byte* skip_ws_neon(const Byte* p, const Byte* end) {
  const uint8x16_t sp = vdupq_n_u8(' '), tab = vdupq_n_u8('\t');
  const uint8x16_t lf = vdupq_n_u8('\n'), cr = vdupq_n_u8('\r');
  while (end - p >= 16) {
    uint8x16_t v = vld1q_u8(p);
    uint8x16_t ws = vorrq_u8(vorrq_u8(vceqq_u8(v, sp), vceqq_u8(v, tab)),
                             vorrq_u8(vceqq_u8(v, lf), vceqq_u8(v, cr)));
    uint8x16_t other = vmvnq_u8(ws);
    if (vmaxvq_u8(other)) return p + first_set(other);
    p += 16;
  }
  return skip_ws_scalar(p, end);
}

const Byte* find_string_stop_neon(const Byte* p, const Byte* end) {
  const uint8x16_t quote = vdupq_n_u8('"'), backslash = vdupq_n_u8('\\');
  const uint8x16_t space = vdupq_n_u8(0x20);
  while (end - p >= 16) {
    uint8x16_t v = vld1q_u8(p);
    uint8x16_t hit = vorrq_u8(vorrq_u8(vceqq_u8(v, quote), vceqq_u8(v, backslash)),
                              vcltq_u8(v, space));
    if (vmaxvq_u8(hit)) return p + first_set(hit);
    p += 16;
  }
  return find_string_stop_scalar(p, end);
}

const Byte* find_non_ascii_neon(const Byte* p, const Byte* end) {
  while (end - p >= 64) {
    uint8x16_t a = vld1q_u8(p), b = vld1q_u8(p + 16), c = vld1q_u8(p + 32), d = vld1q_u8(p + 48);
    if (vmaxvq_u8(vorrq_u8(vorrq_u8(a, b), vorrq_u8(c, d))) >= 0x80) break;
    p += 64;
  }
  const uint8x16_t high = vdupq_n_u8(0x80);
  while (end - p >= 16) {
    uint8x16_t hit = vcgeq_u8(vld1q_u8(p), high);
    if (vmaxvq_u8(hit)) return p + first_set(hit);
    p += 16;
  }
  return find_non_ascii_scalar(p, end);
}

// Packs four byte masks (0x00 or 0xFF per byte) into 64 bits, byte i of the
// block to bit i.
inline std::uint64_t pack64(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  const uint8x16_t weight = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t ab = vpaddq_u8(vandq_u8(a, weight), vandq_u8(b, weight));
  uint8x16_t cd = vpaddq_u8(vandq_u8(c, weight), vandq_u8(d, weight));
  uint8x16_t all = vpaddq_u8(ab, cd);
  all = vpaddq_u8(all, all);
  return vgetq_lane_u64(vreinterpretq_u64_u8(all), 0);
}

std::uint64_t stop_mask64_neon(const Byte* p) {
  const uint8x16_t quote = vdupq_n_u8('"'), backslash = vdupq_n_u8('\\');
  const uint8x16_t space = vdupq_n_u8(0x20);
  uint8x16_t m[4];
  for (unsigned i = 0; i < 4; ++i) {
    const uint8x16_t v = vld1q_u8(p + 16 * i);
    m[i] = vorrq_u8(vorrq_u8(vceqq_u8(v, quote), vceqq_u8(v, backslash)), vcltq_u8(v, space));
  }
  return pack64(m[0], m[1], m[2], m[3]);
}

std::uint64_t solid_mask64_neon(const Byte* p) {
  const uint8x16_t space = vdupq_n_u8(' '), tab = vdupq_n_u8('\t');
  const uint8x16_t lf = vdupq_n_u8('\n'), cr = vdupq_n_u8('\r');
  uint8x16_t m[4];
  for (unsigned i = 0; i < 4; ++i) {
    const uint8x16_t v = vld1q_u8(p + 16 * i);
    m[i] = vorrq_u8(vorrq_u8(vceqq_u8(v, space), vceqq_u8(v, tab)),
                    vorrq_u8(vceqq_u8(v, lf), vceqq_u8(v, cr)));
  }
  return ~pack64(m[0], m[1], m[2], m[3]);
}

#endif  // PKGDOC_NEON

// ---- Block classification, one version per instruction set ----

struct Classes {
  std::uint64_t quote, backslash;
  std::uint64_t op;     // , : [ ] { }
  std::uint64_t other;  // neither whitespace, structural nor a quote
  std::uint64_t ctrl;   // below 0x20
};

struct Brackets {
  std::uint64_t quote, backslash, open, close;
  std::uint64_t u;  // the letter u, which may follow a backslash
};

inline bool is_hex(Byte c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// The structural characters , : [ ] { }.
struct Structural {
  bool table[256] = {};
  constexpr Structural() {
    for (int c : {',', ':', '[', ']', '{', '}'}) table[c] = true;
  }
};
constexpr Structural kStructural;

// Which escaped bytes (within strings) do not make a valid escape: anything
// but one of "\/bfnrt, or u and four hex digits. The digits may lie in the
// next block, read from the text up to `end`.
inline bool hex4(const Byte* q, const Byte* end) {
  return end - q >= 5 && is_hex(q[1]) && is_hex(q[2]) && is_hex(q[3]) && is_hex(q[4]);
}

inline bool bad_escapes_one_by_one(const Byte* block, std::uint64_t escaped, const Byte* end) {
  for (; escaped; escaped &= escaped - 1) {
    const Byte* q = block + __builtin_ctzll(escaped);
    switch (*q) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': continue;
      case 'u':
        if (!hex4(q, end)) return true;
        continue;
      default: return true;
    }
  }
  return false;
}

// Without a popcnt instruction the builtin is a library call; this is inline.
inline int popcount_swar(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

inline std::uint64_t prefix_xor_shifts(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The UTF-8 check, for sets without a fused one: the reader checks UTF-8 in
// a pass of its own there.
struct NoUtf8 {
  void reset() {}
  void load(const Byte*) {}
  void store(Byte*) const {}
  bool block(const Byte*) { return false; }
};

// The lookup-table UTF-8 check. Each byte is judged with the one before it
// by three 16-entry tables (the high and low nibble of the previous byte,
// the high nibble of this one) whose entries are sets of error kinds; a kind
// holds when all three contain it. Each kind is a box of nibble values:
constexpr Byte kTooShort = 1 << 0;      // lead byte, then no continuation
constexpr Byte kTooLong = 1 << 1;       // ASCII, then a continuation
constexpr Byte kOverlong3 = 1 << 2;     // E0 80..9F
constexpr Byte kTooLarge = 1 << 3;      // F4 90..BF, F5..FF 90..BF
constexpr Byte kSurrogate = 1 << 4;     // ED A0..BF
constexpr Byte kOverlong2 = 1 << 5;     // C0..C1 80..BF
constexpr Byte kOverlong4Or1000 = 1 << 6;  // F0 80..8F, F5..FF 80..8F
constexpr Byte kTwoConts = 1 << 7;      // continuation, continuation
// Two continuations in a row are right exactly as the third or fourth byte
// of a sequence (two bytes after E0..FF or three after F0..FF), so that kind
// is matched against those positions instead.
constexpr Byte kContAny = kTooShort | kTooLong | kTwoConts;
constexpr Byte kUtf8ByPrevHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,
    kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kOverlong4Or1000};
constexpr Byte kUtf8ByPrevLow[16] = {
    kContAny | kOverlong3 | kOverlong2 | kOverlong4Or1000, kContAny | kOverlong2, kContAny, kContAny,
    kContAny | kTooLarge, kContAny | kTooLarge | kOverlong4Or1000,
    kContAny | kTooLarge | kOverlong4Or1000, kContAny | kTooLarge | kOverlong4Or1000,
    kContAny | kTooLarge | kOverlong4Or1000, kContAny | kTooLarge | kOverlong4Or1000,
    kContAny | kTooLarge | kOverlong4Or1000, kContAny | kTooLarge | kOverlong4Or1000,
    kContAny | kTooLarge | kOverlong4Or1000,
    kContAny | kTooLarge | kOverlong4Or1000 | kSurrogate,
    kContAny | kTooLarge | kOverlong4Or1000, kContAny | kTooLarge | kOverlong4Or1000};
constexpr Byte kUtf8ByHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooLong | kTwoConts | kOverlong2 | kOverlong3 | kOverlong4Or1000,
    kTooLong | kTwoConts | kOverlong2 | kOverlong3 | kTooLarge,
    kTooLong | kTwoConts | kOverlong2 | kSurrogate | kTooLarge,
    kTooLong | kTwoConts | kOverlong2 | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort};

// Structural characters and whitespace by two nibble lookups: each table
// entry is a set of classes, and a byte is in a class when both of its
// nibbles' entries hold it. Classes: 1 comma, 2 colon, 4 brackets (high
// nibble 5 or 7, low B or D), 8 space, 16 tab, line feed and carriage return.
alignas(16) constexpr Byte kLowNibble[16] = {8, 0, 0, 0, 0, 0, 0, 0, 0, 16, 2 | 16, 4, 1, 4 | 16, 0, 0};
alignas(16) constexpr Byte kHighNibble[16] = {16, 0, 1 | 8, 2, 0, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0};

namespace scalar_isa {
#define PKGDOC_TARGET

inline bool bad_escapes(const Byte* block, std::uint64_t escaped, const Byte* end) {
  return bad_escapes_one_by_one(block, escaped, end);
}

inline std::uint64_t word_bits(std::uint64_t flags) { return gather(flags); }

inline Classes classify(const Byte* p) {
  Classes c{0, 0, 0, 0, 0};
  for (unsigned i = 0; i < 8; ++i) {
    const std::uint64_t w = load_le64(p + 8 * i);
    const std::uint64_t folded = w | (0x20 * kOnes);
    const std::uint64_t quote = bytes_equal(w, '"');
    const std::uint64_t op = bytes_equal(w, ',') | bytes_equal(w, ':') | bytes_equal(folded, '{') |
                             bytes_equal(folded, '}');
    const std::uint64_t ws = bytes_equal(w, ' ') | bytes_equal(w, '\t') | bytes_equal(w, '\n') |
                             bytes_equal(w, '\r');
    const unsigned shift = 8 * i;
    c.quote |= word_bits(quote) << shift;
    c.backslash |= word_bits(bytes_equal(w, '\\')) << shift;
    c.op |= word_bits(op) << shift;
    c.other |= word_bits(~(quote | op | ws) & (0x80 * kOnes)) << shift;
    c.ctrl |= word_bits(zero_bytes(w & (0xE0 * kOnes))) << shift;
  }
  return c;
}

inline Brackets brackets(const Byte* p) {
  Brackets m{0, 0, 0, 0, 0};
  for (unsigned i = 0; i < 8; ++i) {
    const std::uint64_t w = load_le64(p + 8 * i);
    const std::uint64_t folded = w | (0x20 * kOnes);
    const unsigned shift = 8 * i;
    m.u |= word_bits(bytes_equal(w, 'u')) << shift;
    m.quote |= word_bits(bytes_equal(w, '"')) << shift;
    m.backslash |= word_bits(bytes_equal(w, '\\')) << shift;
    m.open |= word_bits(bytes_equal(folded, '{')) << shift;
    m.close |= word_bits(bytes_equal(folded, '}')) << shift;
  }
  return m;
}

inline std::uint64_t prefix_xor(std::uint64_t x) { return prefix_xor_shifts(x); }
inline int popcount(std::uint64_t x) { return popcount_swar(x); }
constexpr bool kFusedUtf8 = false;
using Utf8 = NoUtf8;

#include "json/blocks.inc"
#undef PKGDOC_TARGET
}  // namespace scalar_isa

#if PKGDOC_X86

namespace sse2_isa {
#define PKGDOC_TARGET

inline bool bad_escapes(const Byte* block, std::uint64_t escaped, const Byte* end) {
  return bad_escapes_one_by_one(block, escaped, end);
}

inline std::uint64_t bits16(__m128i eq) { return static_cast<unsigned>(_mm_movemask_epi8(eq)); }

inline Classes classify(const Byte* p) {
  Classes c{0, 0, 0, 0, 0};
  const __m128i fold = _mm_set1_epi8(0x20), below = _mm_set1_epi8(0x1F);
  for (unsigned i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i folded = _mm_or_si128(v, fold);
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i op = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_cmpeq_epi8(v, _mm_set1_epi8(':'))),
        _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                     _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))));
    const __m128i ws = ws_sse2(v);
    const unsigned shift = 16 * i;
    c.quote |= bits16(quote) << shift;
    c.backslash |= bits16(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))) << shift;
    c.op |= bits16(op) << shift;
    c.other |= (~bits16(_mm_or_si128(_mm_or_si128(quote, op), ws)) & 0xFFFFu) << shift;
    c.ctrl |= bits16(_mm_cmpeq_epi8(_mm_max_epu8(v, below), below)) << shift;
  }
  return c;
}

inline Brackets brackets(const Byte* p) {
  Brackets m{0, 0, 0, 0, 0};
  const __m128i fold = _mm_set1_epi8(0x20);
  for (unsigned i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i folded = _mm_or_si128(v, fold);
    const unsigned shift = 16 * i;
    m.u |= bits16(_mm_cmpeq_epi8(v, _mm_set1_epi8('u'))) << shift;
    m.quote |= bits16(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))) << shift;
    m.backslash |= bits16(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))) << shift;
    m.open |= bits16(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{'))) << shift;
    m.close |= bits16(_mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))) << shift;
  }
  return m;
}

inline std::uint64_t prefix_xor(std::uint64_t x) { return prefix_xor_shifts(x); }
inline int popcount(std::uint64_t x) { return popcount_swar(x); }
constexpr bool kFusedUtf8 = false;
using Utf8 = NoUtf8;

#include "json/blocks.inc"
#undef PKGDOC_TARGET
}  // namespace sse2_isa

namespace avx2_isa {
#define PKGDOC_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt,pclmul")))

PKGDOC_TARGET inline std::uint64_t bits64(__m256i lo, __m256i hi) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
         (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))} << 32);
}

PKGDOC_TARGET inline __m256i table16(const Byte (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

PKGDOC_TARGET inline Classes classify(const Byte* p) {
  const __m256i lo_table = table16(kLowNibble), hi_table = table16(kHighNibble);
  const __m256i nibble = _mm256_set1_epi8(0x0F), below = _mm256_set1_epi8(0x1F);
  const __m256i zero = _mm256_setzero_si256(), quote_c = _mm256_set1_epi8('"');
  const __m256i backslash_c = _mm256_set1_epi8('\\'), op_bits = _mm256_set1_epi8(7);
  __m256i quote[2], backslash[2], none[2], not_op[2], ctrl[2];
  for (int h = 0; h < 2; ++h) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * h));
    const __m256i cls = _mm256_and_si256(
        _mm256_shuffle_epi8(lo_table, _mm256_and_si256(v, nibble)),
        _mm256_shuffle_epi8(hi_table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
    quote[h] = _mm256_cmpeq_epi8(v, quote_c);
    backslash[h] = _mm256_cmpeq_epi8(v, backslash_c);
    none[h] = _mm256_cmpeq_epi8(cls, zero);
    not_op[h] = _mm256_cmpeq_epi8(_mm256_and_si256(cls, op_bits), zero);
    ctrl[h] = _mm256_cmpeq_epi8(_mm256_max_epu8(v, below), below);
  }
  Classes c;
  c.quote = bits64(quote[0], quote[1]);
  c.backslash = bits64(backslash[0], backslash[1]);
  c.op = ~bits64(not_op[0], not_op[1]);
  c.other = bits64(none[0], none[1]) & ~c.quote;
  c.ctrl = bits64(ctrl[0], ctrl[1]);
  return c;
}

// The bytes that may follow a backslash, by nibble lookups as above.
// Classes: 1 " and /, 2 backslash, 4 b f n, 8 r t, 16 u.
alignas(16) constexpr Byte kEscapeLow[16] = {0, 0, 1 | 4 | 8, 0, 8, 16, 4, 0, 0, 0, 0, 0, 2, 0, 4, 1};
alignas(16) constexpr Byte kEscapeHigh[16] = {0, 0, 1, 0, 0, 2, 4, 8 | 16, 0, 0, 0, 0, 0, 0, 0, 0};

PKGDOC_TARGET inline bool bad_escapes(const Byte* block, std::uint64_t escaped, const Byte* end) {
  const __m256i lo_table = table16(kEscapeLow), hi_table = table16(kEscapeHigh);
  const __m256i nibble = _mm256_set1_epi8(0x0F), zero = _mm256_setzero_si256();
  const __m256i u_bit = _mm256_set1_epi8(16);
  __m256i none[2], u[2];
  for (int h = 0; h < 2; ++h) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * h));
    const __m256i cls = _mm256_and_si256(
        _mm256_shuffle_epi8(lo_table, _mm256_and_si256(v, nibble)),
        _mm256_shuffle_epi8(hi_table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
    none[h] = _mm256_cmpeq_epi8(cls, zero);
    u[h] = _mm256_cmpeq_epi8(_mm256_and_si256(cls, u_bit), u_bit);
  }
  if (escaped & bits64(none[0], none[1])) return true;
  // \u is rare: its digits one escape at a time.
  for (std::uint64_t us = escaped & bits64(u[0], u[1]); us; us &= us - 1) {
    if (!hex4(block + __builtin_ctzll(us), end)) return true;
  }
  return false;
}

PKGDOC_TARGET inline Brackets brackets(const Byte* p) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const __m256i fold = _mm256_set1_epi8(0x20);
  const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\');
  const __m256i open = _mm256_set1_epi8('{'), close = _mm256_set1_epi8('}');
  const __m256i lo_f = _mm256_or_si256(lo, fold), hi_f = _mm256_or_si256(hi, fold);
  Brackets m;
  m.quote = bits64(_mm256_cmpeq_epi8(lo, quote), _mm256_cmpeq_epi8(hi, quote));
  m.backslash = bits64(_mm256_cmpeq_epi8(lo, backslash), _mm256_cmpeq_epi8(hi, backslash));
  m.open = bits64(_mm256_cmpeq_epi8(lo_f, open), _mm256_cmpeq_epi8(hi_f, open));
  m.close = bits64(_mm256_cmpeq_epi8(lo_f, close), _mm256_cmpeq_epi8(hi_f, close));
  const __m256i u = _mm256_set1_epi8('u');
  m.u = bits64(_mm256_cmpeq_epi8(lo, u), _mm256_cmpeq_epi8(hi, u));
  return m;
}

// A carry-less multiply by all ones is the prefix XOR.
PKGDOC_TARGET inline std::uint64_t prefix_xor(std::uint64_t x) {
  const __m128i product =
      _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

PKGDOC_TARGET inline int popcount(std::uint64_t x) { return __builtin_popcountll(x); }

constexpr bool kFusedUtf8 = true;

struct Utf8 {
  __m256i prev;        // the last 32 bytes checked
  __m256i incomplete;  // where prev ends inside a sequence

  PKGDOC_TARGET void reset() {
    prev = _mm256_setzero_si256();
    incomplete = _mm256_setzero_si256();
  }
  PKGDOC_TARGET void load(const Byte* bytes) {
    prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    incomplete = ends_inside(prev);
  }
  PKGDOC_TARGET void store(Byte* bytes) const {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), prev);
  }
  // Nonzero where the last three bytes begin a sequence longer than what is left.
  PKGDOC_TARGET static __m256i ends_inside(__m256i v) {
    const __m256i limit = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF), static_cast<char>(0xDF),
        static_cast<char>(0xBF));
    return _mm256_subs_epu8(v, limit);
  }
  PKGDOC_TARGET static __m256i check(__m256i cur, __m256i before) {
    const __m256i joined = _mm256_permute2x128_si256(before, cur, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(cur, joined, 15);
    const __m256i prev2 = _mm256_alignr_epi8(cur, joined, 14);
    const __m256i prev3 = _mm256_alignr_epi8(cur, joined, 13);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i kinds = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(table16(kUtf8ByPrevHigh),
                                _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
            _mm256_shuffle_epi8(table16(kUtf8ByPrevLow), _mm256_and_si256(prev1, nibble))),
        _mm256_shuffle_epi8(table16(kUtf8ByHigh), _mm256_and_si256(_mm256_srli_epi16(cur, 4), nibble)));
    // High bit set where the byte is the third or fourth of a sequence.
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(0xE0 - 0x80));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(0xF0 - 0x80));
    const __m256i must_follow =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(kinds, must_follow);
  }
  // True when the 64 bytes at p, read after those checked before, are not
  // valid UTF-8 (a sequence running on into the next block is not yet wrong).
  PKGDOC_TARGET bool block(const Byte* p) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    if (!_mm256_movemask_epi8(_mm256_or_si256(a, b))) {
      const bool bad = !_mm256_testz_si256(incomplete, incomplete);
      incomplete = _mm256_setzero_si256();
      prev = b;
      return bad;
    }
    const __m256i err = _mm256_or_si256(check(a, prev), check(b, a));
    incomplete = ends_inside(b);
    prev = b;
    return !_mm256_testz_si256(err, err);
  }
};

#include "json/blocks.inc"
#undef PKGDOC_TARGET
}  // namespace avx2_isa

#endif  // PKGDOC_X86

#if PKGDOC_NEON

namespace neon_isa {
#define PKGDOC_TARGET

inline bool bad_escapes(const Byte* block, std::uint64_t escaped, const Byte* end) {
  return bad_escapes_one_by_one(block, escaped, end);
}

inline Classes classify(const Byte* p) {
  const uint8x16_t lo_table = vld1q_u8(kLowNibble), hi_table = vld1q_u8(kHighNibble);
  const uint8x16_t nibble = vdupq_n_u8(0x0F), space = vdupq_n_u8(0x20);
  uint8x16_t quote[4], backslash[4], op[4], other[4], ctrl[4];
  for (unsigned i = 0; i < 4; ++i) {
    const uint8x16_t v = vld1q_u8(p + 16 * i);
    const uint8x16_t cls = vandq_u8(vqtbl1q_u8(lo_table, vandq_u8(v, nibble)),
                                    vqtbl1q_u8(hi_table, vshrq_n_u8(v, 4)));
    quote[i] = vceqq_u8(v, vdupq_n_u8('"'));
    backslash[i] = vceqq_u8(v, vdupq_n_u8('\\'));
    op[i] = vtstq_u8(cls, vdupq_n_u8(7));
    other[i] = vbicq_u8(vceqzq_u8(cls), quote[i]);
    ctrl[i] = vcltq_u8(v, space);
  }
  Classes c;
  c.quote = pack64(quote[0], quote[1], quote[2], quote[3]);
  c.backslash = pack64(backslash[0], backslash[1], backslash[2], backslash[3]);
  c.op = pack64(op[0], op[1], op[2], op[3]);
  c.other = pack64(other[0], other[1], other[2], other[3]);
  c.ctrl = pack64(ctrl[0], ctrl[1], ctrl[2], ctrl[3]);
  return c;
}

inline Brackets brackets(const Byte* p) {
  const uint8x16_t fold = vdupq_n_u8(0x20);
  uint8x16_t quote[4], backslash[4], open[4], close[4], u[4];
  for (unsigned i = 0; i < 4; ++i) {
    const uint8x16_t v = vld1q_u8(p + 16 * i);
    const uint8x16_t folded = vorrq_u8(v, fold);
    u[i] = vceqq_u8(v, vdupq_n_u8('u'));
    quote[i] = vceqq_u8(v, vdupq_n_u8('"'));
    backslash[i] = vceqq_u8(v, vdupq_n_u8('\\'));
    open[i] = vceqq_u8(folded, vdupq_n_u8('{'));
    close[i] = vceqq_u8(folded, vdupq_n_u8('}'));
  }
  Brackets m;
  m.quote = pack64(quote[0], quote[1], quote[2], quote[3]);
  m.backslash = pack64(backslash[0], backslash[1], backslash[2], backslash[3]);
  m.open = pack64(open[0], open[1], open[2], open[3]);
  m.close = pack64(close[0], close[1], close[2], close[3]);
  m.u = pack64(u[0], u[1], u[2], u[3]);
  return m;
}

inline std::uint64_t prefix_xor(std::uint64_t x) { return prefix_xor_shifts(x); }
inline int popcount(std::uint64_t x) { return __builtin_popcountll(x); }

constexpr bool kFusedUtf8 = true;

struct Utf8 {
  uint8x16_t prev, incomplete;

  void reset() {
    prev = vdupq_n_u8(0);
    incomplete = vdupq_n_u8(0);
  }
  void load(const Byte* bytes) {
    prev = vld1q_u8(bytes + 16);
    incomplete = ends_inside(prev);
  }
  void store(Byte* bytes) const {
    vst1q_u8(bytes, vdupq_n_u8(0));
    vst1q_u8(bytes + 16, prev);
  }
  static uint8x16_t ends_inside(uint8x16_t v) {
    static const Byte kLimit[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xDF, 0xBF};
    return vqsubq_u8(v, vld1q_u8(kLimit));
  }
  static uint8x16_t check(uint8x16_t cur, uint8x16_t before) {
    const uint8x16_t prev1 = vextq_u8(before, cur, 15);
    const uint8x16_t prev2 = vextq_u8(before, cur, 14);
    const uint8x16_t prev3 = vextq_u8(before, cur, 13);
    const uint8x16_t kinds =
        vandq_u8(vandq_u8(vqtbl1q_u8(vld1q_u8(kUtf8ByPrevHigh), vshrq_n_u8(prev1, 4)),
                          vqtbl1q_u8(vld1q_u8(kUtf8ByPrevLow), vandq_u8(prev1, vdupq_n_u8(0x0F)))),
                 vqtbl1q_u8(vld1q_u8(kUtf8ByHigh), vshrq_n_u8(cur, 4)));
    const uint8x16_t third = vqsubq_u8(prev2, vdupq_n_u8(0xE0 - 0x80));
    const uint8x16_t fourth = vqsubq_u8(prev3, vdupq_n_u8(0xF0 - 0x80));
    const uint8x16_t must_follow = vandq_u8(vorrq_u8(third, fourth), vdupq_n_u8(0x80));
    return veorq_u8(kinds, must_follow);
  }
  bool block(const Byte* p) {
    const uint8x16_t a = vld1q_u8(p), b = vld1q_u8(p + 16), c = vld1q_u8(p + 32), d = vld1q_u8(p + 48);
    if (vmaxvq_u8(vorrq_u8(vorrq_u8(a, b), vorrq_u8(c, d))) < 0x80) {
      const bool bad = vmaxvq_u8(incomplete) != 0;
      incomplete = vdupq_n_u8(0);
      prev = d;
      return bad;
    }
    const uint8x16_t err = vorrq_u8(vorrq_u8(check(a, prev), check(b, a)),
                                    vorrq_u8(check(c, b), check(d, c)));
    incomplete = ends_inside(d);
    prev = d;
    return vmaxvq_u8(err) != 0;
  }
};

#include "json/blocks.inc"
#undef PKGDOC_TARGET
}  // namespace neon_isa

#endif  // PKGDOC_NEON

#define PKGDOC_BLOCK_KERNELS(isa)                                                 \
  isa::index_blocks, isa::kFusedUtf8, isa::skip_validated_container, \
      isa::find_utf8_fault_block

const Kernels kScalarKernels{Level::kScalar,        skip_ws_scalar,     find_string_stop_scalar,
                             find_non_ascii_scalar, stop_mask64_scalar, solid_mask64_scalar,
                             PKGDOC_BLOCK_KERNELS(scalar_isa)};
#if PKGDOC_X86
const Kernels kSse2Kernels{Level::kSse2,        skip_ws_sse2,     find_string_stop_sse2,
                           find_non_ascii_sse2, stop_mask64_sse2, solid_mask64_sse2,
                           PKGDOC_BLOCK_KERNELS(sse2_isa)};
const Kernels kAvx2Kernels{Level::kAvx2,        skip_ws_avx2,     find_string_stop_avx2,
                           find_non_ascii_avx2, stop_mask64_avx2, solid_mask64_avx2,
                           PKGDOC_BLOCK_KERNELS(avx2_isa)};
#endif
#if PKGDOC_NEON
const Kernels kNeonKernels{Level::kNeon,        skip_ws_neon,     find_string_stop_neon,
                           find_non_ascii_neon, stop_mask64_neon, solid_mask64_neon,
                           PKGDOC_BLOCK_KERNELS(neon_isa)};
#endif
#undef PKGDOC_BLOCK_KERNELS

#if PKGDOC_X86
// The AVX2 kernels also use the bit instructions that came with it.
bool has_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
         __builtin_cpu_supports("pclmul");
}
#endif

const Kernels* kernels_for(Level level) {
  switch (level) {
    case Level::kScalar: return &kScalarKernels;
#if PKGDOC_X86
    case Level::kSse2: return &kSse2Kernels;
    case Level::kAvx2: return has_avx2() ? &kAvx2Kernels : nullptr;
#endif
#if PKGDOC_NEON
    case Level::kNeon: return &kNeonKernels;
#endif
    default: return nullptr;
  }
}

}  // namespace

namespace detail {
std::atomic<const Kernels*> current{nullptr};

const Kernels& choose() {
  const Kernels* k = kernels_for(best_simd_level());
  if (const char* env = std::getenv("PKGDOC_SIMD")) {
    for (Level level : {Level::kScalar, Level::kSse2, Level::kAvx2, Level::kNeon}) {
      if (std::strcmp(env, level_name(level)) == 0) {
        if (const Kernels* wanted = kernels_for(level)) k = wanted;
      }
    }
  }
  // A level forced in the meantime wins.
  const Kernels* expected = nullptr;
  if (!current.compare_exchange_strong(expected, k, std::memory_order_acq_rel)) return *expected;
  return *k;
}
}  // namespace detail

const char* level_name(Level level) {
  switch (level) {
    case Level::kScalar: return "scalar";
    case Level::kSse2: return "sse2";
    case Level::kAvx2: return "avx2";
    case Level::kNeon: return "neon";
  }
  return "scalar";
}

Level best_simd_level() {
#if PKGDOC_X86
  __builtin_cpu_init();
  return has_avx2() ? Level::kAvx2 : Level::kSse2;
#elif PKGDOC_NEON
  return Level::kNeon;
#else
  return Level::kScalar;
#endif
}

bool level_supported(Level level) {
#if PKGDOC_X86
  __builtin_cpu_init();
#endif
  return kernels_for(level) != nullptr;
}

Level simd_level() { return kernels().level; }

bool force_simd_level(Level level) {
  if (!level_supported(level)) return false;
  detail::current.store(kernels_for(level), std::memory_order_release);
  return true;
}

}  // namespace pkgdoc::json::simd
