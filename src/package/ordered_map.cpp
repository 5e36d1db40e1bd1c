// The per-process keyed hash of ordered_map.h.
#include "ordered_map.h"

#include <random>

namespace pkgdoc::package {

namespace {

// Hashes map keys from a random key drawn once per process, so a hash means nothing in another run
// and must not be stored.
struct Key {
  std::uint64_t k0, k1;
};

const Key& process_key() {
  // Initialized on the first call, even with threads racing; tables keep hashes, so the key must
  // never change afterwards.
  static const Key key = [] {
    std::random_device device;
    auto draw = [&] { return (std::uint64_t{device()} << 32) ^ device(); };
    return Key{draw(), draw()};
  }();
  return key;
}

// `b` must stay within 1 to 63, as a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

}  // namespace

std::uint64_t hash_key(std::string_view key) {
  const Key& k = process_key();
  SipState s{k.k0 ^ 0x736f6d6570736575ULL, k.k1 ^ 0x646f72616e646f6dULL,
             k.k0 ^ 0x6c7967656e657261ULL, k.k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  std::size_t n = key.size();
  // Rounds down to whole 8-byte blocks: for 13 bytes, `full` is 8 and five bytes remain.
  std::size_t full = n & ~std::size_t{7};
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m;
    std::memcpy(&m, p + i, 8);  // little-endian hosts; the order only affects the hash
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The length's low byte sits above at most seven tail bytes, so trailing zero bytes still change
  // the input.
  std::uint64_t last = std::uint64_t{n & 0xFF} << 56;
  for (std::size_t i = full; i < n; ++i) last |= std::uint64_t{p[i]} << (8 * (i - full));
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace pkgdoc::package
