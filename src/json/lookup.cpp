// Key-path lookup: one forward pass over the member cursor that stops right
// after the located value.
#include <cstring>

#include "json/cursor.h"
#include "json/reader.h"
#include "json/scan.h"

namespace pkgdoc::json {

using detail::eof;
using detail::fail;

namespace {

Lookup lookup_failed(const Fault& fault) { return {failed(fault)}; }

Lookup lookup_failed(Reason reason, const Byte* at) {
  Fault fault;
  fail(fault, reason, at);
  return lookup_failed(fault);
}

// The end of input is reported against the whole text from `begin`, not from the point the walk
// had reached.
Lookup eof_failure(const Byte* begin, const Byte* end) {
  Fault fault;
  eof(fault, begin, end);
  return lookup_failed(fault);
}

}  // namespace

// Needs p < end, since the first byte picks the case below. Faults are tried in order: syntax,
// then a number's range or a string's escapes, and kNotObject only when none of those applies.
Lookup not_an_object(const Byte* begin, const Byte* p, const Byte* end) {
  Fault fault;
  const Byte* value_end = skip_value(p, end, fault);
  if (!value_end) {
    // skip_value saw only the bytes from p, so an end-of-input fault is set again over the text
    // from `begin`.
    if (fault.reason == Reason::kEof) eof(fault, begin, end);
    return lookup_failed(fault);
  }
  const Byte* last = value_end - 1;
  switch (kind_of(*p)) {
    case Kind::kNumber: {
      // A number such as 1e999 is correct syntax yet reads as infinite. Only the flag matters
      // here; the description is dropped.
      bool finite = true;
      (void)describe_value(p, value_end, &finite);
      if (!finite) return lookup_failed(Reason::kFloatNotFinite, last);
      break;
    }
    case Kind::kString: {
      std::string scratch;
      const Byte* at = nullptr;
      const Reason r = decode_string(p, value_end, scratch, &at);
      if (r != Reason::kNone) return lookup_failed(r, at);
      break;
    }
    default: break;
  }
  fault.reason = Reason::kNotObject;
  fault.at = last;
  fault.value = p;
  return lookup_failed(fault);
}

namespace {

// Walks the keys from begin: the located value's first byte, or nullptr
// with `out` set to the absent or failed answer.
const Byte* walk_keys(const Byte* begin, const Byte* end, const std::string_view* keys,
                      std::size_t key_count, Lookup& out) {
  const simd::Kernels& k = simd::kernels();
  const Byte* p = detail::skip_ws(k, begin, end);
  for (std::size_t i = 0; i < key_count; ++i) {
    if (p == end) {
      out = eof_failure(begin, end);
      return nullptr;
    }
    if (*p != '{') {
      out = not_an_object(begin, p, end);
      return nullptr;
    }
    CheckedCursor members = CheckedCursor::members(p, end);
    // The first of repeated names; the rest is not read.
    if (!members.next_named(keys[i])) {
      // False means either no such name or a fault. Without a fault `out` keeps its default
      // outcome, kAbsent.
      if (members.failed()) out = lookup_failed(members.fault());
      return nullptr;
    }
    p = members.value_begin();
  }
  // With no keys the loop never runs, so this is what catches empty or all-whitespace input.
  if (p == end) {
    out = eof_failure(begin, end);
    return nullptr;
  }
  return p;
}

// Reads the located value at `value` into `out`.
void read_value(const Byte* begin, const Byte* end, const Byte* value, bool check_utf8,
                Lookup& out) {
  const Byte* value_end = skip_value(value, end, out.fault);
  if (!value_end) {
    if (out.fault.reason == Reason::kEof) eof(out.fault, begin, end);
    out.outcome = Lookup::Outcome::kFailed;
    return;
  }
  // Runs after the syntax check, so a syntax fault in the value wins over bad UTF-8, unlike in
  // validate_document. It starts at `begin` to cover the names and values walked past.
  if (check_utf8) {
    if (const Byte* bad = find_invalid_utf8(begin, value_end)) {
      fail(out.fault, Reason::kInvalidUtf8, bad);
      // The message looks no further than the located value either.
      out.fault.text_end = value_end;
      out.outcome = Lookup::Outcome::kFailed;
      return;
    }
  }
  out.outcome = Lookup::Outcome::kFound;
  out.value_begin = value;
  out.value_end = value_end;
}

}  // namespace

Lookup locate(const Byte* begin, const Byte* end, const std::string_view* keys,
              std::size_t key_count) {
  Lookup out;
  if (const Byte* p = walk_keys(begin, end, keys, key_count, out)) {
    out.outcome = Lookup::Outcome::kFound;
    out.value_begin = p;
  }
  return out;
}

Lookup read_located(const Byte* begin, const Byte* end, const Byte* value, bool check_utf8) {
  Lookup out;
  read_value(begin, end, value, check_utf8, out);
  return out;
}

Lookup lookup(const Byte* begin, const Byte* end, const std::string_view* keys,
              std::size_t key_count, bool check_utf8) {
  Lookup out;
  // On nullptr `out` already holds the absent or failed answer and is returned as it is.
  if (const Byte* p = walk_keys(begin, end, keys, key_count, out))
    read_value(begin, end, p, check_utf8, out);
  return out;
}

}  // namespace pkgdoc::json
