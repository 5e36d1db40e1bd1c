// Syntax checking and skipping of values (the precise scanner), string
// decoding and whole-document validation.
#include <cstring>
#include <vector>

#include "json/reader.h"
#include "json/scan.h"

namespace pkgdoc::json {

using detail::eof;
using detail::fail;
using detail::skip_literal;
using detail::skip_number;
using detail::skip_value_precise;
using detail::FastScan;
using detail::fast_container;

namespace {

// The open containers, one bit per level (1 = object). Inline for ordinary
// depths; deeper input grows into the heap, so nesting has no limit.
class BitStack {
 public:
  BitStack() : words_(inline_), capacity_(kInline) {}
  BitStack(const BitStack&) = delete;
  BitStack& operator=(const BitStack&) = delete;

  bool empty() const { return depth_ == 0; }
  void push(bool object) {
    const std::size_t word = depth_ >> 6;
    if (word == capacity_) grow();
    const std::uint64_t bit = std::uint64_t{1} << (depth_ & 63);
    words_[word] = object ? (words_[word] | bit) : (words_[word] & ~bit);
    ++depth_;
  }
  // Precondition: not empty. Returns whether the new top is an object.
  bool pop_then_top() {
    --depth_;
    return depth_ != 0 && top();
  }
  bool top() const {
    const std::size_t i = depth_ - 1;
    return (words_[i >> 6] >> (i & 63)) & 1;
  }

 private:
  static constexpr std::size_t kInline = 4;
  void grow() {
    if (words_ == inline_) heap_.assign(inline_, inline_ + kInline);
    heap_.resize(capacity_ * 2);
    capacity_ = heap_.size();
    words_ = heap_.data();
  }
  std::uint64_t inline_[kInline];
  std::vector<std::uint64_t> heap_;
  std::uint64_t* words_;
  std::size_t capacity_;
  std::size_t depth_ = 0;
};

inline bool is_simple_escape(Byte c) {
  switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    default: return false;
  }
}

// Finds string stops with a kernel call per run: for single strings.
struct RunScanner {
  const simd::Kernels& k;
  const Byte* next_stop(const Byte* p, const Byte* end) const { return k.find_string_stop(p, end); }
  const Byte* skip_ws(const Byte* p, const Byte* end) const { return detail::skip_ws(k, p, end); }
};

// Finds them through a window of masks: for long scans of many tokens.
struct WindowScanner {
  detail::Window& w;
  const Byte* next_stop(const Byte* p, const Byte*) const { return w.next_stop(p); }
  const Byte* skip_ws(const Byte* p, const Byte*) const { return w.skip_ws(p); }
};

// Called at the opening quote; returns one past the closing quote.
template <bool kTrackEscape, typename Scanner>
inline const Byte* scan_string(const Scanner& scan, const Byte* p, const Byte* end,
                               Fault& fault, bool& has_escape) {
  const Byte* const start = p;
  ++p;
  for (;;) {
    p = scan.next_stop(p, end);
    if (p == end) return eof(fault, start, end);
    const Byte c = *p;
    if (c == '"') return p + 1;
    if (c != '\\') return fail(fault, Reason::kControlChar, p);
    if (kTrackEscape) has_escape = true;
    if (end - p < 2) return eof(fault, start, end);
    const Byte e = p[1];
    if (e == 'u') {
      // The four bytes after \u are passed over here; decoding checks them.
      if (end - p < 6) return eof(fault, start, end);
      p += 6;
    } else if (is_simple_escape(e)) {
      p += 2;
    } else {
      return fail(fault, Reason::kInvalidEscape, p + 1);
    }
  }
}

// Called at a member name's opening quote; returns the first byte of the
// member's value (whitespace skipped), or nullptr.
inline const Byte* skip_name_and_colon(const WindowScanner& scan, const Byte* p,
                                       const Byte* end, Fault& fault) {
  bool unused = false;
  p = scan_string<false>(scan, p, end, fault, unused);
  if (!p) return nullptr;
  p = scan.skip_ws(p, end);
  if (p == end) return eof(fault, p, end);
  if (*p != ':') return fail(fault, Reason::kExpectedColon, p);
  return scan.skip_ws(p + 1, end);
}

// Reads the four hex digits at p (p + 4 <= end); -1 with `at` set to the
// first non-digit.
long read_hex4(const Byte* p, const Byte** at) {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_value(p[i]);
    if (d < 0) {
      *at = p + i;
      return -1;
    }
    v = (v << 4) | d;
  }
  return v;
}

}  // namespace

const Byte* skip_ws(const Byte* p, const Byte* end) {
  return detail::skip_ws(simd::kernels(), p, end);
}

const Byte* skip_string(const Byte* p, const Byte* end, Fault& fault, bool& has_escape) {
  has_escape = false;
  return scan_string<true>(RunScanner{simd::kernels()}, p, end, fault, has_escape);
}

namespace detail {

const Byte* skip_value_precise(const Byte* p, const Byte* end, Fault& fault) {
  detail::Window window(simd::kernels(), p, end);
  const WindowScanner scan{window};
  const Byte* const start = p;
  BitStack stack;
  bool in_object = false;  // the top of `stack`, kept at hand
  bool unused = false;
  for (;;) {
    // At the first byte of a value.
    if (p == end) return eof(fault, start, end);
    const Byte c = *p;
    switch (c) {
      case '{':
        p = scan.skip_ws(p + 1, end);
        if (p == end) return eof(fault, start, end);
        if (*p == '}') {
          ++p;
          break;
        }
        if (*p != '"') return fail(fault, Reason::kExpectedKeyOrEnd, p);
        stack.push(true);
        in_object = true;
        p = skip_name_and_colon(scan, p, end, fault);
        if (!p) return nullptr;
        continue;
      case '[':
        p = scan.skip_ws(p + 1, end);
        if (p == end) return eof(fault, start, end);
        if (*p == ']') {
          ++p;
          break;
        }
        stack.push(false);
        in_object = false;
        continue;
      case '"':
        p = scan_string<false>(scan, p, end, fault, unused);
        if (!p) return nullptr;
        break;
      case 't': p = skip_literal(p, end, "true", 4, fault); if (!p) return nullptr; break;
      case 'f': p = skip_literal(p, end, "false", 5, fault); if (!p) return nullptr; break;
      case 'n': p = skip_literal(p, end, "null", 4, fault); if (!p) return nullptr; break;
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        p = skip_number(p, end, fault);
        if (!p) return nullptr;
        break;
      default:
        return fail(fault, Reason::kInvalidValue, p);
    }
    // Just past a complete value: close containers until one goes on.
    for (;;) {
      if (stack.empty()) return p;
      p = scan.skip_ws(p, end);
      if (p == end) return eof(fault, start, end);
      const Byte d = *p;
      if (d == ',') {
        p = scan.skip_ws(p + 1, end);
        if (in_object) {
          if (p == end) return eof(fault, start, end);
          if (*p != '"') return fail(fault, Reason::kExpectedKeyOrEnd, p);
          p = skip_name_and_colon(scan, p, end, fault);
          if (!p) return nullptr;
        }
        break;
      }
      if (d == (in_object ? '}' : ']')) {
        ++p;
        in_object = stack.pop_then_top();
        continue;
      }
      return fail(fault, in_object ? Reason::kExpectedObjectCommaOrEnd
                                   : Reason::kExpectedArrayCommaOrEnd,
                  p);
    }
  }
}


}  // namespace detail

const Byte* skip_value(const Byte* p, const Byte* end, Fault& fault) {
  if (p != end) {
    if (*p == '{' || *p == '[') {
      if (const Byte* e = fast_container<FastScan::kValue>(simd::kernels(), p, end, false))
        return e;
    } else if (*p == '"') {
      // A string alone, as the precise scanner reads it, without setting up
      // its window and stack: most member values passed over are strings.
      bool unused = false;
      return scan_string<false>(RunScanner{simd::kernels()}, p, end, fault, unused);
    }
  }
  return skip_value_precise(p, end, fault);
}

const Byte* skip_validated_value(const Byte* p, const Byte* end) {
  if (p == end) return nullptr;
  if (*p == '{' || *p == '[') return simd::kernels().skip_validated_container(p, end);
  Fault unused;
  // Most values a walk passes over are strings: no window to set up for them.
  if (*p == '"') {
    bool escaped = false;
    return skip_string(p, end, unused, escaped);
  }
  return skip_value(p, end, unused);
}

Lookup validate_document(const Byte* begin, const Byte* end) {
  const simd::Kernels& k = simd::kernels();
  const Byte* p = detail::skip_ws(k, begin, end);
  if (p != end && (*p == '{' || *p == '[') &&
      (k.index_checks_utf8 || !find_invalid_utf8(begin, end))) {
    if (const Byte* value_end = fast_container<FastScan::kDocument>(k, p, end, true))
      return found(p, value_end);
  }
  Fault fault;
  // Invalid UTF-8 anywhere outranks every syntax fault.
  if (const Byte* bad = find_invalid_utf8(begin, end)) {
    fail(fault, Reason::kInvalidUtf8, bad);
    return {failed(fault)};
  }
  const Byte* value_end = skip_value_precise(p, end, fault);
  if (!value_end) {
    if (fault.reason == Reason::kEof) eof(fault, begin, end);
    return {failed(fault)};
  }
  const Byte* rest = skip_ws(value_end, end);
  if (rest != end) {
    fail(fault, Reason::kTrailing, rest);
    return {failed(fault)};
  }
  return found(p, value_end);
}

Reason decode_string(const Byte* begin, const Byte* end, std::string& out, const Byte** at) {
  const Byte* dummy = nullptr;
  if (!at) at = &dummy;
  if (end - begin < 2 || *begin != '"' || end[-1] != '"') {
    *at = begin;
    return Reason::kInvalidEscape;
  }
  const Byte* p = begin + 1;
  const Byte* const stop = end - 1;
  while (p < stop) {
    const Byte* q = static_cast<const Byte*>(std::memchr(p, '\\', stop - p));
    if (!q) q = stop;
    out.append(reinterpret_cast<const char*>(p), q - p);
    p = q;
    if (p == stop) break;
    if (stop - p < 2) {
      *at = p;
      return Reason::kInvalidEscape;
    }
    const Byte e = p[1];
    switch (e) {
      case '"': case '\\': case '/': out += static_cast<char>(e); p += 2; continue;
      case 'b': out += '\b'; p += 2; continue;
      case 'f': out += '\f'; p += 2; continue;
      case 'n': out += '\n'; p += 2; continue;
      case 'r': out += '\r'; p += 2; continue;
      case 't': out += '\t'; p += 2; continue;
      case 'u': break;
      default: *at = p + 1; return Reason::kInvalidEscape;
    }
    if (stop - p < 6) {
      *at = stop;
      return Reason::kInvalidUnicode;
    }
    long cp = read_hex4(p + 2, at);
    if (cp < 0) return Reason::kInvalidUnicode;
    p += 6;
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      *at = p - 1;
      return Reason::kInvalidSurrogate;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate must be followed at once by an escaped low one.
      if (p >= stop || *p != '\\') {
        *at = p;
        return Reason::kInvalidSurrogate;
      }
      if (stop - p < 2 || p[1] != 'u') {
        *at = p + 1;
        return Reason::kInvalidSurrogate;
      }
      if (stop - p < 6) {
        *at = stop;
        return Reason::kInvalidUnicode;
      }
      const long lo = read_hex4(p + 2, at);
      if (lo < 0) return Reason::kInvalidUnicode;
      p += 6;
      if (lo < 0xDC00 || lo > 0xDFFF) {
        *at = p - 1;
        return Reason::kInvalidSurrogate;
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    detail::append_utf8(out, static_cast<std::uint32_t>(cp));
  }
  return Reason::kNone;
}

bool string_text(const Byte* begin, const Byte* end, std::string& scratch,
                 std::string_view& text) {
  if (end - begin < 2 || *begin != '"' || end[-1] != '"') return false;
  const Byte* inner = begin + 1;
  const std::size_t len = static_cast<std::size_t>(end - begin - 2);
  if (!std::memchr(inner, '\\', len)) {
    text = std::string_view(reinterpret_cast<const char*>(inner), len);
    return true;
  }
  scratch.clear();
  if (decode_string(begin, end, scratch) != Reason::kNone) return false;
  text = scratch;
  return true;
}

}  // namespace pkgdoc::json
