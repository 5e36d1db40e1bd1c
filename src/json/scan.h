// Inline scanning helpers shared by the reader's source files (not part of
// the reader's interface).
#pragma once

#include <cstring>

#include "json/reader.h"
#include "json/simd.h"

namespace pkgdoc::json::detail {

using simd::Kernels;

// Whitespace in package documents comes in short runs (a blank after a colon,
// a line feed and indentation), so look at the first two bytes before paying
// for a kernel call.
inline const Byte* skip_ws(const Kernels& k, const Byte* p, const Byte* end) {
  if (p == end || !is_ws(*p)) return p;
  ++p;
  if (p == end || !is_ws(*p)) return p;
  return k.skip_ws(p + 1, end);
}

// Masks of a 64-byte window of the text, each made when first needed (see
// Kernels::stop_mask64). At the end of the text the window is a bounded copy
// padded with blanks, so nothing past end is read and no mask bit lies past
// end.
class Window {
 public:
  Window(const Kernels& k, const Byte* p, const Byte* end) : k_(k), end_(end), base_(p) {}

  // First byte at or after p (p <= end) that stops a string run, or end.
  const Byte* next_stop(const Byte* p) { return next<kStops>(p); }
  // First non-whitespace byte at or after p (p <= end), or end.
  const Byte* next_solid(const Byte* p) { return next<kSolid>(p); }

  const Byte* skip_ws(const Byte* p) {
    if (p == end_ || !is_ws(*p)) return p;
    ++p;
    if (p == end_ || !is_ws(*p)) return p;
    return next_solid(p + 1);
  }

 private:
  enum Which { kStops, kSolid };

  template <Which kWhich>
  const Byte* next(const Byte* p) {
    for (;;) {
      if (p == end_) return end_;
      const std::size_t off = static_cast<std::size_t>(p - base_);
      if (off < limit_) {
        const std::uint64_t m = mask<kWhich>() >> off;
        if (m) return p + __builtin_ctzll(m);
        if (limit_ < 64) return end_;
        p = base_ + 64;
      }
      move_to(p);
    }
  }

  template <Which kWhich>
  std::uint64_t mask() {
    std::uint64_t& m = kWhich == kStops ? stops_ : solid_;
    const unsigned bit = kWhich == kStops ? 1 : 2;
    if (!(made_ & bit)) {
      m = kWhich == kStops ? k_.stop_mask64(block_) : k_.solid_mask64(block_);
      made_ |= bit;
    }
    return m;
  }

  void move_to(const Byte* p) {
    base_ = p;
    made_ = 0;
    const std::size_t left = static_cast<std::size_t>(end_ - p);
    if (left >= 64) {
      block_ = p;
      limit_ = 64;
      return;
    }
    std::memset(copy_, ' ', sizeof copy_);
    std::memcpy(copy_, p, left);
    block_ = copy_;
    limit_ = left;
  }

  const Kernels& k_;
  const Byte* const end_;
  const Byte* base_;
  const Byte* block_ = nullptr;  // base_, or copy_ at the end of the text
  std::size_t limit_ = 0;        // bytes of the window at base_
  unsigned made_ = 0;            // which masks are made: 1 stops, 2 solid
  std::uint64_t stops_ = 0;
  std::uint64_t solid_ = 0;
  Byte copy_[64];
};

// skip_value token by token, without the fast scan of containers: what the
// fast scan falls back on, and the reference it is tested against.
[[nodiscard]] const Byte* skip_value_precise(const Byte* p, const Byte* end, Fault& fault);

// The EOF fault: at the last byte of the text, or at `end` for an empty one.
[[gnu::cold]] inline std::nullptr_t fail(Fault& fault, Reason reason, const Byte* at) {
  fault = Fault{};
  fault.reason = reason;
  fault.at = at;
  return nullptr;
}

[[gnu::cold]] inline std::nullptr_t eof(Fault& fault, const Byte* text_begin, const Byte* end) {
  return fail(fault, Reason::kEof, end > text_begin ? end - 1 : end);
}

inline bool is_digit(Byte c) { return c >= '0' && c <= '9'; }

inline const Byte* skip_literal(const Byte* p, const Byte* end, const char* word, std::size_t n,
                                Fault& fault) {
  if (static_cast<std::size_t>(end - p) >= n && std::memcmp(p, word, n) == 0) return p + n;
  for (std::size_t i = 0; i < n; ++i) {
    if (p + i == end) return eof(fault, p, end);
    if (p[i] != static_cast<Byte>(word[i])) return fail(fault, Reason::kInvalidLiteral, p + i);
  }
  return p + n;
}

// Called at '-' or a digit.
inline const Byte* skip_number(const Byte* p, const Byte* end, Fault& fault) {
  const Byte* const start = p;
  if (*p == '-') {
    ++p;
    if (p == end) return eof(fault, start, end);
    if (!is_digit(*p)) return fail(fault, Reason::kInvalidNumber, p);
  }
  if (*p == '0') {
    ++p;
    if (p < end && is_digit(*p)) return fail(fault, Reason::kInvalidNumber, p);
  } else {
    while (p < end && is_digit(*p)) ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    if (p == end) return eof(fault, start, end);
    if (!is_digit(*p)) return fail(fault, Reason::kInvalidNumber, p);
    while (p < end && is_digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end) return eof(fault, start, end);
    if (!is_digit(*p)) return fail(fault, Reason::kInvalidNumber, p);
    while (p < end && is_digit(*p)) ++p;
  }
  return p;
}

enum class FastScan { kValue, kDocument };

// The fast scan of a container, tried before skip_value_precise (see
// fast_scan.cpp): one past the matching bracket, or nullptr when the precise
// scanner has to decide.
template <FastScan kMode>
const Byte* fast_container(const Kernels& k, const Byte* p, const Byte* end, bool check_utf8);
extern template const Byte* fast_container<FastScan::kValue>(const Kernels&, const Byte*,
                                                            const Byte*, bool);
extern template const Byte* fast_container<FastScan::kDocument>(const Kernels&, const Byte*,
                                                               const Byte*, bool);

// Length of the valid UTF-8 sequence at p (whose lead byte is 0x80 or above),
// or 0 when it is invalid or cut off by end.
inline unsigned utf8_sequence(const Byte* p, const Byte* end) {
  const Byte c = p[0];
  const std::ptrdiff_t left = end - p;
  auto cont = [](Byte b) { return (b & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    const Byte lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    const Byte lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
  }
  return 0;
}

// Decodes one code point at p (< end) the lenient way: an invalid sequence
// yields U+FFFD and consumes its maximal valid prefix (at least one byte).
unsigned next_code_point_lossy(const Byte* p, const Byte* end, std::uint32_t& cp);

// Appends code point cp (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace pkgdoc::json::detail
