// The NEON kernels of 64-bit Arm: the vector layer of simd_generic.inc over
// 16-byte vectors, with table lookups for the nibble tables.
#include "json/simd_common.h"

#if PKGDOC_NEON

namespace pkgdoc::json::simd::kernel::neon {
namespace {

#define PKGDOC_TARGET
#define PKGDOC_SIMD_LOOKUP 1

constexpr Level kLevel = Level::kNeon;
constexpr unsigned kWidth = 16;

using V = uint8x16_t;
using M = uint8x16_t;  // 0xFF in each byte that matches, 0 elsewhere

inline V load(const Byte* p) { return vld1q_u8(p); }
inline void store(Byte* p, V v) { vst1q_u8(p, v); }
inline V splat(Byte c) { return vdupq_n_u8(c); }
inline M eq(V v, Byte c) { return vceqq_u8(v, splat(c)); }
template <unsigned kBound>
inline M below(V v) { return vcltq_u8(v, splat(static_cast<Byte>(kBound))); }
inline M high(V v) { return vcgeq_u8(v, splat(0x80)); }
inline M mnot(M m) { return vmvnq_u8(m); }
inline bool any(M m) { return vmaxvq_u8(m) != 0; }
// Narrows each byte to a nibble and counts trailing zero bits.
inline unsigned first(M m) {
  const std::uint64_t bits =
      vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(m), 4)), 0);
  return static_cast<unsigned>(__builtin_ctzll(bits)) >> 2;
}
// Packs four byte masks into 64 bits, byte i of the block to bit i.
inline std::uint64_t bits64(const M (&m)[4]) {
  const uint8x16_t weight = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t ab = vpaddq_u8(vandq_u8(m[0], weight), vandq_u8(m[1], weight));
  const uint8x16_t cd = vpaddq_u8(vandq_u8(m[2], weight), vandq_u8(m[3], weight));
  uint8x16_t all = vpaddq_u8(ab, cd);
  all = vpaddq_u8(all, all);
  return vgetq_lane_u64(vreinterpretq_u64_u8(all), 0);
}
inline std::uint64_t prefix_xor(std::uint64_t x) { return prefix_xor_shifts(x); }
inline int popcount(std::uint64_t x) { return __builtin_popcountll(x); }

inline V lookup(const Byte (&table)[16], V v) { return vqtbl1q_u8(vld1q_u8(table), v); }
inline V low_nibbles(V v) { return vandq_u8(v, splat(0x0F)); }
inline V high_nibbles(V v) { return vshrq_n_u8(v, 4); }
inline M zero(V v) { return vceqzq_u8(v); }
inline M none_of(V v, Byte bits) { return vceqzq_u8(vandq_u8(v, splat(bits))); }
inline V subs(V a, V b) { return vqsubq_u8(a, b); }
template <int kN>
inline V prev_bytes(V cur, V before) { return vextq_u8(before, cur, 16 - kN); }
inline bool nonzero(V v) { return vmaxvq_u8(v) != 0; }
inline bool any_high(V v) { return vmaxvq_u8(v) >= 0x80; }

}  // namespace

#include "json/simd_generic.inc"

}  // namespace pkgdoc::json::simd::kernel::neon

#endif  // PKGDOC_NEON
