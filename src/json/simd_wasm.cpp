// The simd128 kernels of WebAssembly: the vector layer of simd_generic.inc
// over 16-byte vectors, with the byte swizzle for the nibble tables.
#include "json/simd_common.h"

#if PKGDOC_SIMD128

namespace pkgdoc::json::simd::kernel::simd128 {
namespace {

#define PKGDOC_TARGET
#define PKGDOC_SIMD_LOOKUP 1

constexpr Level kLevel = Level::kSimd128;
constexpr unsigned kWidth = 16;

using V = v128_t;
using M = v128_t;  // 0xFF in each byte that matches, 0 elsewhere

inline V load(const Byte* p) { return wasm_v128_load(p); }
inline void store(Byte* p, V v) { wasm_v128_store(p, v); }
inline V splat(Byte c) { return wasm_i8x16_splat(static_cast<std::int8_t>(c)); }
inline M eq(V v, Byte c) { return wasm_i8x16_eq(v, splat(c)); }
template <unsigned kBound>
inline M below(V v) { return wasm_u8x16_lt(v, splat(static_cast<Byte>(kBound))); }
inline M high(V v) { return wasm_i8x16_lt(v, wasm_i8x16_splat(0)); }
inline M mnot(M m) { return wasm_v128_not(m); }
inline bool any(M m) { return wasm_v128_any_true(m); }
inline unsigned bits16(M m) { return static_cast<unsigned>(wasm_i8x16_bitmask(m)); }
inline unsigned first(M m) { return static_cast<unsigned>(__builtin_ctz(bits16(m))); }
inline std::uint64_t bits64(const M (&m)[4]) {
  return std::uint64_t{bits16(m[0])} | (std::uint64_t{bits16(m[1])} << 16) |
         (std::uint64_t{bits16(m[2])} << 32) | (std::uint64_t{bits16(m[3])} << 48);
}
inline std::uint64_t prefix_xor(std::uint64_t x) { return prefix_xor_shifts(x); }
inline int popcount(std::uint64_t x) { return __builtin_popcountll(x); }

// Indices of at least 16 give 0, as the nibble tables need none.
inline V lookup(const Byte (&table)[16], V v) { return wasm_i8x16_swizzle(wasm_v128_load(table), v); }
inline V low_nibbles(V v) { return wasm_v128_and(v, splat(0x0F)); }
inline V high_nibbles(V v) { return wasm_u8x16_shr(v, 4); }
inline M zero(V v) { return wasm_i8x16_eq(v, wasm_i8x16_splat(0)); }
inline M none_of(V v, Byte bits) { return zero(wasm_v128_and(v, splat(bits))); }
inline V subs(V a, V b) { return wasm_u8x16_sub_sat(a, b); }
// The last kN bytes of `before`, then the first 16 - kN of `cur`.
template <int kN>
inline V prev_bytes(V cur, V before) {
  static_assert(kN >= 1 && kN <= 3, "the UTF-8 check looks three bytes back at most");
  if constexpr (kN == 1)
    return wasm_i8x16_shuffle(before, cur, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30);
  else if constexpr (kN == 2)
    return wasm_i8x16_shuffle(before, cur, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29);
  else
    return wasm_i8x16_shuffle(before, cur, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28);
}
inline bool nonzero(V v) { return wasm_v128_any_true(v); }
inline bool any_high(V v) { return bits16(v) != 0; }

}  // namespace

#include "json/simd_generic.inc"

}  // namespace pkgdoc::json::simd::kernel::simd128

#endif  // PKGDOC_SIMD128
