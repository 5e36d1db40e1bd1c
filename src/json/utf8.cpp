// UTF-8 (RFC 3629): validation with an ASCII fast path, lenient decoding for
// messages, and encoding of decoded escapes.
#include "json/reader.h"
#include "json/scan.h"

namespace pkgdoc::json {

namespace {

// Sequence by sequence, from a sequence boundary.
const Byte* find_invalid_utf8_from(const simd::Kernels& k, const Byte* p, const Byte* end) {
  for (;;) {
    p = k.find_non_ascii(p, end);
    if (p == end) return nullptr;
    // Non-ASCII text tends to come in runs; stay scalar until ASCII resumes.
    do {
      const unsigned n = detail::utf8_sequence(p, end);
      if (n == 0) return p;
      p += n;
    } while (p < end && *p >= 0x80);
  }
}

}  // namespace

const Byte* find_invalid_utf8(const Byte* begin, const Byte* end) {
  const simd::Kernels& k = simd::kernels();
  if (!k.index_checks_utf8) return find_invalid_utf8_from(k, begin, end);
  // Blocks first; in a block that fails, the exact byte sequence by sequence.
  const Byte* block = k.find_utf8_fault_block(begin, end);
  if (!block) return nullptr;
  // Everything before the block is valid, so the nearest of the three bytes
  // before it that is not a continuation starts a sequence; when all three
  // are continuations, they end one and the block starts the next.
  const Byte* from = block;
  for (std::ptrdiff_t back = 1; back <= 3 && back <= block - begin; ++back) {
    if ((block[-back] & 0xC0) != 0x80) {
      from = block - back;
      break;
    }
  }
  return find_invalid_utf8_from(k, from, end);
}

namespace detail {

unsigned next_code_point_lossy(const Byte* p, const Byte* end, std::uint32_t& cp) {
  const Byte c = p[0];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  unsigned need;
  Byte lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    cp = 0xFFFD;
    return 1;
  }
  unsigned used = 1;
  for (unsigned i = 0; i < need; ++i) {
    if (p + used >= end) {
      cp = 0xFFFD;
      return used;
    }
    const Byte b = p[used];
    if (b < lo || b > hi) {
      cp = 0xFFFD;
      return used;
    }
    cp = (cp << 6) | (b & 0x3F);
    ++used;
    lo = 0x80;
    hi = 0xBF;
  }
  return used;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace detail
}  // namespace pkgdoc::json
