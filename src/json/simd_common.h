// What the kernel files (simd_*.cpp) share: the platform test, the lookup
// tables of the classifiers and the scalar helpers that every instruction
// set falls back on. Not part of the reader's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "json/blocks.h"
#include "json/reader.h"
#include "json/simd.h"

#if defined(__x86_64__) || defined(_M_X64)
#define PKGDOC_X86 1
#include <immintrin.h>
#elif defined(__aarch64__)
#define PKGDOC_NEON 1
#include <arm_neon.h>
#elif defined(__wasm_simd128__)
#define PKGDOC_SIMD128 1
#include <wasm_simd128.h>
#endif

namespace pkgdoc::json::simd::kernel {

// The masks of one 64-byte block that index_blocks works from.
struct Classes {
  std::uint64_t quote, backslash;
  std::uint64_t op;     // , : [ ] { }
  std::uint64_t other;  // neither whitespace, structural nor a quote
  std::uint64_t ctrl;   // below 0x20
};

// The masks of one block that skip_validated_container counts brackets by.
struct Brackets {
  std::uint64_t quote, backslash, open, close;
  std::uint64_t u;  // the letter u, which may follow a backslash
};

inline bool ws_byte(Byte c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool string_stop_byte(Byte c) { return c == '"' || c == '\\' || c < 0x20; }
inline bool non_ascii_byte(Byte c) { return c >= 0x80; }

// The structural characters , : [ ] { }.
struct Structural {
  bool table[256] = {};
  constexpr Structural() {
    for (int c : {',', ':', '[', ']', '{', '}'}) table[c] = true;
  }
};
constexpr Structural kStructural;

// Called at the u of an escape: whether four hex digits follow before end.
inline bool hex4(const Byte* q, const Byte* end) {
  return end - q >= 5 && is_hex(q[1]) && is_hex(q[2]) && is_hex(q[3]) && is_hex(q[4]);
}

// Whether any escaped byte of a block (within strings) makes no valid
// escape: anything but one of "\/bfnrt, or u and four hex digits. The digits
// may lie in the next block, read from the text up to `end`.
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

// ---- Eight bytes at a time in plain integer code (SWAR) ----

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

#if PKGDOC_X86
// A carry-less multiply by all ones is the prefix XOR.
__attribute__((target("pclmul"))) inline std::uint64_t prefix_xor_clmul(std::uint64_t x) {
  const __m128i product =
      _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}
#endif

// ---- Nibble tables, for the sets with a 16-entry byte shuffle ----

// Structural characters and whitespace by two nibble lookups: each table
// entry is a set of classes, and a byte is in a class when both of its
// nibbles' entries hold it. Classes: 1 comma, 2 colon, 4 brackets (high
// nibble 5 or 7, low B or D), 8 space, 16 tab, line feed and carriage return.
alignas(16) constexpr Byte kLowNibble[16] = {8, 0, 0, 0, 0, 0, 0, 0, 0, 16, 2 | 16, 4, 1, 4 | 16, 0, 0};
alignas(16) constexpr Byte kHighNibble[16] = {16, 0, 1 | 8, 2, 0, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0};

// The bytes that may follow a backslash, likewise.
// Classes: 1 " and /, 2 backslash, 4 b f n, 8 r t, 16 u.
alignas(16) constexpr Byte kEscapeLow[16] = {0, 0, 1 | 4 | 8, 0, 8, 16, 4, 0, 0, 0, 0, 0, 2, 0, 4, 1};
alignas(16) constexpr Byte kEscapeHigh[16] = {0, 0, 1, 0, 0, 2, 4, 8 | 16, 0, 0, 0, 0, 0, 0, 0, 0};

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
alignas(16) constexpr Byte kUtf8ByPrevHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,
    kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kOverlong4Or1000};
alignas(16) constexpr Byte kUtf8ByPrevLow[16] = {
    kContAny | kOverlong3 | kOverlong2 | kOverlong4Or1000, kContAny | kOverlong2, kContAny, kContAny,
    kContAny | kTooLarge, kContAny | kTooLarge | kOverlong4Or1000,
    kContAny | kTooLarge | kOverlong4Or1000, kContAny | kTooLarge | kOverlong4Or1000,
    kContAny | kTooLarge | kOverlong4Or1000, kContAny | kTooLarge | kOverlong4Or1000,
    kContAny | kTooLarge | kOverlong4Or1000, kContAny | kTooLarge | kOverlong4Or1000,
    kContAny | kTooLarge | kOverlong4Or1000,
    kContAny | kTooLarge | kOverlong4Or1000 | kSurrogate,
    kContAny | kTooLarge | kOverlong4Or1000, kContAny | kTooLarge | kOverlong4Or1000};
alignas(16) constexpr Byte kUtf8ByHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooLong | kTwoConts | kOverlong2 | kOverlong3 | kOverlong4Or1000,
    kTooLong | kTwoConts | kOverlong2 | kOverlong3 | kTooLarge,
    kTooLong | kTwoConts | kOverlong2 | kSurrogate | kTooLarge,
    kTooLong | kTwoConts | kOverlong2 | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort};

// Subtracted (saturating) from the last bytes seen: nonzero where one of the
// last three begins a sequence longer than what is left. A vector of width w
// loads the last w bytes.
alignas(64) constexpr Byte kEndsInsideLimit[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xDF, 0xBF};

// The kernels of each level, one per kernel file.
namespace scalar { extern const Kernels kKernels; }
#if PKGDOC_X86
namespace sse2 { extern const Kernels kKernels; }
namespace avx2 { extern const Kernels kKernels; }
namespace avx512 { extern const Kernels kKernels; }
#endif
#if PKGDOC_NEON
namespace neon { extern const Kernels kKernels; }
#endif
#if PKGDOC_SIMD128
namespace simd128 { extern const Kernels kKernels; }
#endif

}  // namespace pkgdoc::json::simd::kernel
