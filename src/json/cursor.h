// The one walk over the members of an object or the elements of an array:
// every loop over a container's entries in src/ goes through Cursor.
//
// How to use it:
//
//   json::CheckedCursor members = json::CheckedCursor::members(value, end);
//   while (members.next()) {
//     if (members.name() != "x") continue;     // the decoded name
//     const Byte* v = members.value_begin();   // the value's first byte
//     const Byte* e = members.value_end();     // skips it; nullptr on a fault
//     ...
//   }
//   if (members.failed()) ... members.fault() ...
//
// A value that is never asked for is passed over by the next next(). A
// caller that reads a value itself says where it ended with value_read().
// The two policies differ only in how a value is passed over:
// - CheckedCursor checks its syntax and escapes (skip_value), so a walk over
//   unchecked bytes ends at the first fault, with the fault kept;
// - ValidatedCursor trusts bytes checked before (a Package's) and skims a
//   container by counting brackets a block at a time (skip_validated_value).
// Both check the structure between entries and decode every member name. A
// name that does not decode (a \u escape that is not one, a lone surrogate)
// is the one fault validated bytes can hold: by default a ValidatedCursor
// passes such a member over (it has no name, so it matches nothing) and goes
// on, and a CheckedCursor ends the walk with the fault; `unnamed` chooses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/scan.h"

namespace pkgdoc::json {

// What a cursor checks in the values it passes over.
enum class Skip : std::uint8_t {
  kChecked,    // syntax and escapes, as skip_value
  kValidated,  // nothing: the bytes were checked before
};

// What a walk does at a member whose name does not decode.
enum class Unnamed : std::uint8_t { kFault, kPassOver };

template <Skip kSkip>
class Cursor {
 public:
  static constexpr Unnamed kUnnamed =
      kSkip == Skip::kValidated ? Unnamed::kPassOver : Unnamed::kFault;

  // Called at the first byte of a value (or with nullptr): its members when
  // it is an object, else nothing.
  static Cursor members(const Byte* value, const Byte* end, Unnamed unnamed = kUnnamed) {
    return Cursor(value, end, '{', unnamed);
  }
  // Likewise the elements of an array.
  static Cursor elements(const Byte* value, const Byte* end) {
    return Cursor(value, end, '[', kUnnamed);
  }

  // Moves to the next entry; false at the closing bracket or on a fault.
  bool next();
  // Moves to the next member named `name`, passing over the others: from a
  // new cursor, the first of repeated names. False when none follows.
  bool next_named(std::string_view name) {
    while (next()) {
      if (name_ == name) return true;
    }
    return false;
  }

  // Members only: the decoded name (valid until the next call of next()),
  // and the name's closing quote.
  std::string_view name() const { return name_; }
  const Byte* name_last() const { return name_last_; }

  // The entry's value: its first byte (never end), and one past its last
  // byte, which passes over it the first time it is asked for; nullptr ends
  // the walk on a fault.
  const Byte* value_begin() const { return value_; }
  const Byte* value_end() {
    if (!value_end_) skip();
    return value_end_;
  }
  // The caller read the value itself, up to `end`; the walk goes on there.
  void value_read(const Byte* end) { value_end_ = end; }

  // The closing bracket, once next() returned false without a fault.
  const Byte* close() const { return close_; }
  bool failed() const { return fault_.reason != Reason::kNone; }
  const Fault& fault() const { return fault_; }

 private:
  enum class State : std::uint8_t { kFirst, kAfterValue, kDone };

  Cursor(const Byte* value, const Byte* end, Byte open, Unnamed unnamed)
      : p_(value), end_(end), close_byte_(open == '{' ? '}' : ']'),
        unnamed_(unnamed),
        state_(value && value < end && *value == open ? State::kFirst : State::kDone) {}

  bool skip();
  bool stop(Reason reason, const Byte* at);
  bool stop();
  bool finish(const Byte* close);
  bool decode_name(const Byte* p, const Byte* name_end);

  const Byte* p_;
  const Byte* const end_;
  const Byte* value_ = nullptr;
  const Byte* value_end_ = nullptr;
  const Byte* name_last_ = nullptr;
  const Byte* close_ = nullptr;
  std::string_view name_;
  std::string scratch_;  // a decoded name with escapes
  Fault fault_;
  const Byte close_byte_;
  const Unnamed unnamed_;
  bool named_ = true;
  State state_;
};

using CheckedCursor = Cursor<Skip::kChecked>;
using ValidatedCursor = Cursor<Skip::kValidated>;

// ---- The walk, inline: lookups and the walks over a Package call next()
// once per member, and most members are passed over at once.

template <Skip kSkip>
[[gnu::cold]] bool Cursor<kSkip>::stop(Reason reason, const Byte* at) {
  // Within a container the text has a last byte, where an EOF is reported.
  if (reason == Reason::kEof) at = end_ - 1;
  detail::fail(fault_, reason, at);
  state_ = State::kDone;
  return false;
}

// After a scanner set fault_.
template <Skip kSkip>
[[gnu::cold]] bool Cursor<kSkip>::stop() {
  if (fault_.reason == Reason::kEof) return stop(Reason::kEof, nullptr);
  state_ = State::kDone;
  return false;
}

template <Skip kSkip>
inline bool Cursor<kSkip>::finish(const Byte* close) {
  close_ = close;
  p_ = close + 1;
  state_ = State::kDone;
  return false;
}

template <Skip kSkip>
inline bool Cursor<kSkip>::skip() {
  if (state_ != State::kAfterValue) return false;
  if (kSkip == Skip::kChecked) {
    value_end_ = skip_value(value_, end_, fault_);
    if (!value_end_) return stop();
  } else {
    value_end_ = skip_validated_value(value_, end_);
    if (!value_end_) return stop(Reason::kEof, nullptr);
  }
  return true;
}

template <Skip kSkip>
[[gnu::noinline]] bool Cursor<kSkip>::decode_name(const Byte* p, const Byte* name_end) {
  scratch_.clear();
  const Byte* at = nullptr;
  const Reason r = decode_string(p, name_end, scratch_, &at);
  named_ = r == Reason::kNone;
  if (!named_ && unnamed_ == Unnamed::kFault) return stop(r, at ? at : p);
  name_ = scratch_;
  return true;
}

template <Skip kSkip>
inline bool Cursor<kSkip>::next() {
  const simd::Kernels& k = simd::kernels();
  for (;;) {
    const Byte* p;
    if (state_ == State::kAfterValue) {
      if (!value_end_ && !skip()) return false;
      p_ = value_end_;
      p = detail::skip_ws(k, p_, end_);
      if (p == end_) return stop(Reason::kEof, p);
      if (*p == close_byte_) return finish(p);
      if (*p != ',') {
        return stop(close_byte_ == '}' ? Reason::kExpectedObjectCommaOrEnd
                                       : Reason::kExpectedArrayCommaOrEnd,
                    p);
      }
      p = detail::skip_ws(k, p + 1, end_);
      if (p == end_) return stop(Reason::kEof, p);
    } else if (state_ == State::kFirst) {
      p = detail::skip_ws(k, p_ + 1, end_);
      if (p == end_) return stop(Reason::kEof, p);
      if (*p == close_byte_) return finish(p);
    } else {
      return false;
    }
    if (close_byte_ == '}') {
      if (*p != '"') return stop(Reason::kExpectedKeyOrEnd, p);
      bool escaped = false;
      const Byte* name_end = skip_string(p, end_, fault_, escaped);
      if (!name_end) return stop();
      if (escaped) {
        if (!decode_name(p, name_end)) return false;
      } else {
        named_ = true;
        name_ = std::string_view(reinterpret_cast<const char*>(p + 1),
                                 static_cast<std::size_t>(name_end - p - 2));
      }
      name_last_ = name_end - 1;
      p = detail::skip_ws(k, name_end, end_);
      if (p == end_) return stop(Reason::kEof, p);
      if (*p != ':') return stop(Reason::kExpectedColon, p);
      p = detail::skip_ws(k, p + 1, end_);
      if (p == end_) return stop(Reason::kEof, p);
    }
    value_ = p;
    value_end_ = nullptr;
    p_ = p;
    state_ = State::kAfterValue;
    if (named_) return true;
    // A member whose name does not decode, passed over.
  }
}

}  // namespace pkgdoc::json
