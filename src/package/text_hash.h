// The quick hash of a text that the caches of one call share.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace pkgdoc::package {

// A mix of the length and up to 24 bytes of the text (its first, middle and
// last eight), unkeyed: only for tables where a weak hash makes more misses,
// never a wrong match, and a crafted text costs no probing. Both halves are
// mixed, so a table may take its slot from either end.
inline std::uint64_t text_hash(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t a = 0, b = 0, c = 0;
  if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    if (n > 16) std::memcpy(&c, p + n / 2 - 4, 8);
  } else if (n) {
    std::memcpy(&a, p, n);
  }
  std::uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^
                    (c * 0x165667B19E3779F9ull) ^ n;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

// Its upper half, for a direct-mapped table of 32-bit hashes.
inline std::uint32_t text_hash32(std::string_view text) {
  return static_cast<std::uint32_t>(text_hash(text) >> 32);
}

}  // namespace pkgdoc::package
