// The scalar kernels: the vector layer of simd_generic.inc over plain 64-bit
// words, eight bytes at a time (SWAR). Every machine has them; they are the
// level the others are checked against.
#include "json/simd_common.h"

namespace pkgdoc::json::simd::kernel::scalar {
namespace {

#define PKGDOC_TARGET
#define PKGDOC_SIMD_LOOKUP 0

constexpr Level kLevel = Level::kScalar;
constexpr unsigned kWidth = 8;

using V = std::uint64_t;  // byte i of the text in bits 8i to 8i+7
using M = std::uint64_t;  // 0x80 in each byte that matches, 0 elsewhere

inline V load(const Byte* p) { return load_le64(p); }
inline V splat(Byte c) { return c * kOnes; }
inline M eq(V v, Byte c) { return bytes_equal(v, c); }
template <unsigned kBound>
inline M below(V v) {
  static_assert(kBound && (kBound & (kBound - 1)) == 0 && kBound < 0x100, "a power of two");
  return zero_bytes(v & splat(static_cast<Byte>(0x100 - kBound)));
}
inline M high(V v) { return v & splat(0x80); }
inline M mnot(M m) { return ~m & splat(0x80); }
inline bool any(M m) { return m != 0; }
inline unsigned first(M m) { return static_cast<unsigned>(__builtin_ctzll(m)) >> 3; }
inline std::uint64_t bits64(const M (&m)[8]) {
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < 8; ++i) bits |= gather(m[i]) << (8 * i);
  return bits;
}
inline std::uint64_t prefix_xor(std::uint64_t x) { return prefix_xor_shifts(x); }
inline int popcount(std::uint64_t x) { return popcount_swar(x); }

}  // namespace

#include "json/simd_generic.inc"

}  // namespace pkgdoc::json::simd::kernel::scalar
