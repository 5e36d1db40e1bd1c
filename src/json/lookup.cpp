// Key-path lookup: one forward pass that stops right after the located value.
#include <cstring>

#include "json/reader.h"
#include "json/scan.h"

namespace pkgdoc::json {

using detail::eof;
using detail::fail;

namespace {

Lookup failed(const Fault& fault) {
  Lookup result;
  result.outcome = Lookup::Outcome::kFailed;
  result.fault = fault;
  return result;
}

Lookup failed(Reason reason, const Byte* at) {
  Fault fault;
  fail(fault, reason, at);
  return failed(fault);
}

// A key met a value that is not an object at p: read the whole value first,
// so that its own faults come first, then describe it.
Lookup not_an_object(const Byte* begin, const Byte* p, const Byte* end) {
  Fault fault;
  const Byte* value_end = skip_value(p, end, fault);
  if (!value_end) {
    if (fault.reason == Reason::kEof) eof(fault, begin, end);
    return failed(fault);
  }
  const Byte* last = value_end - 1;
  switch (kind_of(*p)) {
    case Kind::kNumber: {
      bool finite = true;
      (void)describe_value(p, value_end, &finite);
      if (!finite) return failed(Reason::kFloatNotFinite, last);
      break;
    }
    case Kind::kString: {
      std::string scratch;
      const Byte* at = nullptr;
      const Reason r = decode_string(p, value_end, scratch, &at);
      if (r != Reason::kNone) return failed(r, at);
      break;
    }
    default: break;
  }
  fault.reason = Reason::kNotObject;
  fault.at = last;
  fault.value = p;
  return failed(fault);
}

}  // namespace

Lookup lookup(const Byte* begin, const Byte* end, const std::string_view* keys,
              std::size_t key_count, bool check_utf8) {
  const simd::Kernels& k = simd::kernels();
  Fault fault;
  auto eof_failure = [&]() {
    eof(fault, begin, end);
    return failed(fault);
  };
  std::string scratch;  // decoded names, reused for the whole walk
  const Byte* p = begin;
  for (std::size_t i = 0; i < key_count; ++i) {
    const std::string_view key = keys[i];
    p = detail::skip_ws(k, p, end);
    if (p == end) return eof_failure();
    if (*p != '{') return not_an_object(begin, p, end);
    p = detail::skip_ws(k, p + 1, end);
    if (p == end) return eof_failure();
    if (*p == '}') return Lookup{};
    if (*p != '"') return failed(Reason::kExpectedKeyOrEnd, p);
    for (;;) {
      // At a member name's opening quote.
      bool escaped = false;
      const Byte* name_end = skip_string(p, end, fault, escaped);
      if (!name_end) return fault.reason == Reason::kEof ? eof_failure() : failed(fault);
      bool match;
      if (!escaped) {
        const std::size_t len = static_cast<std::size_t>(name_end - p - 2);
        match = len == key.size() && std::memcmp(p + 1, key.data(), len) == 0;
      } else {
        scratch.clear();
        const Byte* at = nullptr;
        const Reason r = decode_string(p, name_end, scratch, &at);
        if (r != Reason::kNone) return failed(r, at);
        match = scratch == key;
      }
      p = detail::skip_ws(k, name_end, end);
      if (p == end) return eof_failure();
      if (*p != ':') return failed(Reason::kExpectedColon, p);
      p = detail::skip_ws(k, p + 1, end);
      if (match) break;  // the first occurrence wins; the rest is not read
      p = skip_value(p, end, fault);
      if (!p) return fault.reason == Reason::kEof ? eof_failure() : failed(fault);
      p = detail::skip_ws(k, p, end);
      if (p == end) return eof_failure();
      if (*p == '}') return Lookup{};
      if (*p != ',') return failed(Reason::kExpectedObjectCommaOrEnd, p);
      p = detail::skip_ws(k, p + 1, end);
      if (p == end) return eof_failure();
      if (*p != '"') return failed(Reason::kExpectedKeyOrEnd, p);
    }
  }
  p = detail::skip_ws(k, p, end);
  const Byte* value_end = skip_value(p, end, fault);
  if (!value_end) return fault.reason == Reason::kEof ? eof_failure() : failed(fault);
  if (check_utf8) {
    if (const Byte* bad = find_invalid_utf8(begin, value_end)) {
      fail(fault, Reason::kInvalidUtf8, bad);
      // The message looks no further than the located value either.
      fault.text_end = value_end;
      return failed(fault);
    }
  }
  Lookup result;
  result.outcome = Lookup::Outcome::kFound;
  result.value_begin = p;
  result.value_end = value_end;
  return result;
}

}  // namespace pkgdoc::json
