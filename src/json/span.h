// The core's one span type: a byte range of a text as two 32-bit offsets
// (every text is shorter than 4 GiB), counted from an origin the producer
// names. The binding turns a span into each result's JavaScript shape.
#pragma once

#include <cstdint>

namespace pkgdoc::json {

struct Span {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // exclusive
};

// [begin, end) as offsets from `origin`.
inline Span span_of(const std::uint8_t* origin, const std::uint8_t* begin,
                    const std::uint8_t* end) {
  return {static_cast<std::uint32_t>(begin - origin), static_cast<std::uint32_t>(end - origin)};
}

}  // namespace pkgdoc::json
