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

Lookup eof_failure(const Byte* begin, const Byte* end) {
  Fault fault;
  eof(fault, begin, end);
  return failed(fault);
}

}  // namespace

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

Lookup locate(const Byte* begin, const Byte* end, const std::string_view* keys,
              std::size_t key_count) {
  const Byte* p = skip_ws(begin, end);
  for (std::size_t i = 0; i < key_count; ++i) {
    if (p == end) return eof_failure(begin, end);
    if (*p != '{') return not_an_object(begin, p, end);
    CheckedCursor members = CheckedCursor::members(p, end);
    bool found = false;
    // The first occurrence wins; the rest is not read.
    while (!found && members.next()) found = members.name() == keys[i];
    if (!found) return members.failed() ? failed(members.fault()) : Lookup{};
    p = members.value_begin();
  }
  if (p == end) return eof_failure(begin, end);
  Lookup result;
  result.outcome = Lookup::Outcome::kFound;
  result.value_begin = p;
  return result;
}

Lookup read_located(const Byte* begin, const Byte* end, const Byte* value, bool check_utf8) {
  Fault fault;
  const Byte* value_end = skip_value(value, end, fault);
  if (!value_end) return fault.reason == Reason::kEof ? eof_failure(begin, end) : failed(fault);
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
  result.value_begin = value;
  result.value_end = value_end;
  return result;
}

Lookup lookup(const Byte* begin, const Byte* end, const std::string_view* keys,
              std::size_t key_count, bool check_utf8) {
  Lookup located = locate(begin, end, keys, key_count);
  if (located.outcome != Lookup::Outcome::kFound) return located;
  return read_located(begin, end, located.value_begin, check_utf8);
}

}  // namespace pkgdoc::json
