// The AVX-512 kernels (AVX-512 BW, VBMI and VBMI2, as from Ice Lake and Zen
// 4 on): the vector layer of simd_generic.inc over 64-byte vectors, a whole
// block at a time. Compares give bit masks at once, so a block's masks need
// no gathering, and a compress turns a mask into its offsets.

// GCC 12 takes the deliberately undefined inputs inside its AVX-512
// intrinsics for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "json/simd_common.h"

#if PKGDOC_X86

namespace pkgdoc::json::simd::kernel::avx512 {
namespace {

#define PKGDOC_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,popcnt,pclmul")))
#define PKGDOC_SIMD_LOOKUP 1

constexpr Level kLevel = Level::kAvx512;
constexpr unsigned kWidth = 64;

using V = __m512i;
using M = __mmask64;  // bit i for byte i

PKGDOC_TARGET inline V load(const Byte* p) { return _mm512_loadu_si512(p); }
PKGDOC_TARGET inline void store(Byte* p, V v) { _mm512_storeu_si512(p, v); }
PKGDOC_TARGET inline V splat(Byte c) { return _mm512_set1_epi8(static_cast<char>(c)); }
PKGDOC_TARGET inline M eq(V v, Byte c) { return _mm512_cmpeq_epi8_mask(v, splat(c)); }
template <unsigned kBound>
PKGDOC_TARGET inline M below(V v) {
  return _mm512_cmplt_epu8_mask(v, splat(static_cast<Byte>(kBound)));
}
PKGDOC_TARGET inline M high(V v) { return _mm512_movepi8_mask(v); }
PKGDOC_TARGET inline M mnot(M m) { return ~m; }
PKGDOC_TARGET inline bool any(M m) { return m != 0; }
PKGDOC_TARGET inline unsigned first(M m) { return static_cast<unsigned>(__builtin_ctzll(m)); }
PKGDOC_TARGET inline std::uint64_t bits64(const M (&m)[1]) { return m[0]; }

PKGDOC_TARGET inline std::uint64_t prefix_xor(std::uint64_t x) { return prefix_xor_clmul(x); }
PKGDOC_TARGET inline int popcount(std::uint64_t x) { return __builtin_popcountll(x); }

PKGDOC_TARGET inline V lookup(const Byte (&table)[16], V v) {
  const V t = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
  return _mm512_shuffle_epi8(t, v);
}
PKGDOC_TARGET inline V low_nibbles(V v) { return v & splat(0x0F); }
PKGDOC_TARGET inline V high_nibbles(V v) { return _mm512_srli_epi16(v, 4) & splat(0x0F); }
PKGDOC_TARGET inline M zero(V v) { return _mm512_testn_epi8_mask(v, v); }
PKGDOC_TARGET inline M none_of(V v, Byte bits) { return _mm512_testn_epi8_mask(v, splat(bits)); }
PKGDOC_TARGET inline V subs(V a, V b) { return _mm512_subs_epu8(a, b); }
template <int kN>
PKGDOC_TARGET inline V prev_bytes(V cur, V before) {
  // The last 128-bit lane of before, then the first three of cur: per lane
  // the bytes just below cur's.
  const V joined = _mm512_alignr_epi64(cur, before, 6);
  return _mm512_alignr_epi8(cur, joined, 16 - kN);
}
PKGDOC_TARGET inline bool nonzero(V v) { return _mm512_test_epi8_mask(v, v) != 0; }
PKGDOC_TARGET inline bool any_high(V v) { return _mm512_movepi8_mask(v) != 0; }

// Each of , : [ ] { } and the four whitespace bytes has low six bits of its
// own: indexed by them, this table gives the byte back, and every other
// entry differs from the bytes that index it. So a byte equal to its entry
// is one of the ten, found by one byte permute.
struct SpecialBytes {
  alignas(64) Byte table[64] = {};
  constexpr SpecialBytes() {
    for (int i = 0; i < 64; ++i) table[i] = static_cast<Byte>(i ^ 1);
    for (int c : {',', ':', '[', ']', '{', '}', ' ', '\t', '\n', '\r'}) table[c & 63] = static_cast<Byte>(c);
  }
};
constexpr SpecialBytes kSpecialBytes;

#define PKGDOC_CLASSIFY 1
PKGDOC_TARGET inline Classes classify(const Byte* p) {
  const V v = load(p);
  const M special = _mm512_cmpeq_epi8_mask(v, _mm512_permutexvar_epi8(v, load(kSpecialBytes.table)));
  Classes c;
  c.quote = eq(v, '"');
  c.backslash = eq(v, '\\');
  // The structural ones are above the space, the whitespace at or below it.
  c.op = _mm512_mask_cmpgt_epu8_mask(special, v, splat(' '));
  c.other = ~(special | c.quote);
  c.ctrl = below<0x20>(v);
  return c;
}

// The offsets of a block's token starts: the byte numbers 0 to 63 whose
// bits are set, packed, widened to 16 bits and moved by `at`. Stores may
// run past the count (the buffer holds 64 per block).
#define PKGDOC_COMPRESS_OFFSETS 1
PKGDOC_TARGET inline std::uint16_t* write_offsets(std::uint16_t* out, std::uint64_t m, unsigned at) {
  alignas(64) static constexpr Byte kIota[64] = {
      0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
      22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
      44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
  const V packed = _mm512_maskz_compress_epi8(m, _mm512_load_si512(kIota));
  const int n = popcount(m);
  // Most blocks have a few starts: a half-width store, which crosses fewer
  // cache lines; past 16, all 32 of the first half, and past 32 the second.
  if (n <= 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm512_castsi512_si128(packed)),
                                         _mm256_set1_epi16(static_cast<short>(at))));
    return out + n;
  }
  const V base = _mm512_set1_epi16(static_cast<short>(at));
  _mm512_storeu_si512(out, _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(packed)), base));
  if (n > 32) {
    _mm512_storeu_si512(out + 32, _mm512_add_epi16(
        _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(packed, 1)), base));
  }
  return out + n;
}

// Strings are mostly short, and a 64-byte load from where one starts nearly
// always crosses a cache line: find_string_stop looks at 32 bytes first.
#define PKGDOC_SHORT_PROBE 1
constexpr unsigned kProbeWidth = 32;
PKGDOC_TARGET inline std::uint32_t probe_stops(const Byte* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i ctrl = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
  const __m256i quote = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'));
  const __m256i backslash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(quote | backslash | ctrl));
}

}  // namespace

#include "json/simd_generic.inc"

}  // namespace pkgdoc::json::simd::kernel::avx512

#endif  // PKGDOC_X86
