// The AVX2 kernels: the vector layer of simd_generic.inc over 32-byte
// vectors, with byte shuffles for the nibble tables, a carry-less multiply
// for the prefix XOR and the bit instructions that came with AVX2.
#include "json/simd_common.h"

#if PKGDOC_X86

namespace pkgdoc::json::simd::kernel::avx2 {
namespace {

#define PKGDOC_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt,pclmul")))
#define PKGDOC_SIMD_LOOKUP 1

constexpr Level kLevel = Level::kAvx2;
constexpr unsigned kWidth = 32;

using V = __m256i;
using M = __m256i;  // the high bit of each byte tells

PKGDOC_TARGET inline V load(const Byte* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
PKGDOC_TARGET inline void store(Byte* p, V v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
PKGDOC_TARGET inline V splat(Byte c) { return _mm256_set1_epi8(static_cast<char>(c)); }
PKGDOC_TARGET inline M eq(V v, Byte c) { return _mm256_cmpeq_epi8(v, splat(c)); }
// v < kBound exactly when max(v, kBound - 1) == kBound - 1 (unsigned).
template <unsigned kBound>
PKGDOC_TARGET inline M below(V v) {
  const V top = splat(static_cast<Byte>(kBound - 1));
  return _mm256_cmpeq_epi8(_mm256_max_epu8(v, top), top);
}
PKGDOC_TARGET inline M high(V v) { return v; }
PKGDOC_TARGET inline M mnot(M m) { return ~m; }
PKGDOC_TARGET inline std::uint32_t bits32(M m) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
}
PKGDOC_TARGET inline bool any(M m) { return bits32(m) != 0; }
PKGDOC_TARGET inline unsigned first(M m) { return static_cast<unsigned>(__builtin_ctz(bits32(m))); }
PKGDOC_TARGET inline std::uint64_t bits64(const M (&m)[2]) {
  return bits32(m[0]) | (std::uint64_t{bits32(m[1])} << 32);
}

PKGDOC_TARGET inline std::uint64_t prefix_xor(std::uint64_t x) { return prefix_xor_clmul(x); }
PKGDOC_TARGET inline int popcount(std::uint64_t x) { return __builtin_popcountll(x); }

PKGDOC_TARGET inline V lookup(const Byte (&table)[16], V v) {
  const V t = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
  return _mm256_shuffle_epi8(t, v);
}
PKGDOC_TARGET inline V low_nibbles(V v) { return v & splat(0x0F); }
PKGDOC_TARGET inline V high_nibbles(V v) { return _mm256_srli_epi16(v, 4) & splat(0x0F); }
PKGDOC_TARGET inline M zero(V v) { return _mm256_cmpeq_epi8(v, _mm256_setzero_si256()); }
PKGDOC_TARGET inline M none_of(V v, Byte bits) { return zero(v & splat(bits)); }
PKGDOC_TARGET inline V subs(V a, V b) { return _mm256_subs_epu8(a, b); }
template <int kN>
PKGDOC_TARGET inline V prev_bytes(V cur, V before) {
  // The high half of before, then the low half of cur: per 128-bit lane the
  // bytes just below cur's.
  const V joined = _mm256_permute2x128_si256(before, cur, 0x21);
  return _mm256_alignr_epi8(cur, joined, 16 - kN);
}
PKGDOC_TARGET inline bool nonzero(V v) { return !_mm256_testz_si256(v, v); }
PKGDOC_TARGET inline bool any_high(V v) { return _mm256_movemask_epi8(v) != 0; }

}  // namespace

#include "json/simd_generic.inc"

}  // namespace pkgdoc::json::simd::kernel::avx2

#endif  // PKGDOC_X86
