// The SSE2 kernels, which every x86-64 machine has: the vector layer of
// simd_generic.inc over 16-byte vectors. SSE2 has no byte shuffle, so bytes
// are classified by compares and UTF-8 is checked in a pass of its own.
#include "json/simd_common.h"

#if PKGDOC_X86

namespace pkgdoc::json::simd::kernel::sse2 {
namespace {

#define PKGDOC_TARGET
#define PKGDOC_SIMD_LOOKUP 0

constexpr Level kLevel = Level::kSse2;
constexpr unsigned kWidth = 16;

using V = __m128i;
using M = __m128i;  // the high bit of each byte tells

inline V load(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline V splat(Byte c) { return _mm_set1_epi8(static_cast<char>(c)); }
inline M eq(V v, Byte c) { return _mm_cmpeq_epi8(v, splat(c)); }
// v < kBound exactly when max(v, kBound - 1) == kBound - 1 (unsigned).
template <unsigned kBound>
inline M below(V v) {
  const V top = splat(static_cast<Byte>(kBound - 1));
  return _mm_cmpeq_epi8(_mm_max_epu8(v, top), top);
}
inline M high(V v) { return v; }
inline M mnot(M m) { return ~m; }
inline unsigned bits16(M m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
inline bool any(M m) { return bits16(m) != 0; }
inline unsigned first(M m) { return static_cast<unsigned>(__builtin_ctz(bits16(m))); }
inline std::uint64_t bits64(const M (&m)[4]) {
  return std::uint64_t{bits16(m[0])} | (std::uint64_t{bits16(m[1])} << 16) |
         (std::uint64_t{bits16(m[2])} << 32) | (std::uint64_t{bits16(m[3])} << 48);
}
inline std::uint64_t prefix_xor(std::uint64_t x) { return prefix_xor_shifts(x); }
inline int popcount(std::uint64_t x) { return popcount_swar(x); }

}  // namespace

#include "json/simd_generic.inc"

}  // namespace pkgdoc::json::simd::kernel::sse2

#endif  // PKGDOC_X86
