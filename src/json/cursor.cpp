// The entry walk of cursor.h, compiled once for each way of passing over
// values.
#include "json/cursor.h"

#include "json/scan.h"

namespace pkgdoc::json {

// Ends the walk with a fault and returns false, so that callers can return its result directly.
// For kEof, at is not used: detail::eof works from open_ and end_.
template <Skip kSkip>
bool Cursor<kSkip>::stop(Reason reason, const Byte* at) {
  if (reason == Reason::kEof) {
    detail::eof(fault_, open_, end_);
  } else {
    detail::fail(fault_, reason, at);
  }
  state_ = State::kDone;
  return false;
}

// Ends the walk without a fault; close_ is set only on this path.
template <Skip kSkip>
bool Cursor<kSkip>::finish(const Byte* close) {
  close_ = close;
  p_ = close + 1;
  state_ = State::kDone;
  return false;
}

// Sets value_end_ to one past the current value, or to null when the walk has to end. Outside
// kAfterValue there is no current value and nothing changes.
template <Skip kSkip>
void Cursor<kSkip>::skip() {
  if (state_ != State::kAfterValue) return;
  const Byte* e;
  if (kSkip == Skip::kChecked) {
    e = skip_value(value_, end_, fault_);
    if (!e && fault_.reason == Reason::kEof) detail::eof(fault_, open_, end_);
  } else {
    // This scanner takes no fault to fill in, so a null from it is reported here as an end of
    // input.
    e = skip_validated_value(value_, end_);
    if (!e) detail::eof(fault_, open_, end_);
  }
  if (!e) state_ = State::kDone;
  value_end_ = e;
}

// Elements have no names, and named_ stays true for them, so the loop repeats only for members.
template <Skip kSkip>
bool Cursor<kSkip>::next() {
  while (read_entry()) {
    if (named_) return true;
    // A member whose name does not decode, passed over.
    skip();
    if (!value_end_) return false;
  }
  return false;
}

// Steps over the separator and, for a member, its name and colon, then stops at the value's first
// byte without reading the value.
template <Skip kSkip>
bool Cursor<kSkip>::read_entry() {
  if (state_ == State::kDone) return false;
  const simd::Kernels& k = simd::kernels();
  const Byte* p;
  if (state_ == State::kFirst) {
    p = detail::skip_ws(k, p_ + 1, end_);
    if (p == end_) return stop(Reason::kEof, p);
    if (*p == close_byte_) return finish(p);
  } else {
    // value_end_ is already set when the caller asked for it or read the value itself; then the
    // value is not scanned twice.
    if (!value_end_) {
      skip();
      if (!value_end_) return false;
    }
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
  }
  if (close_byte_ == '}') {
    // After a comma a closing bracket is not accepted as the end, so {"a":1,} fails here with
    // kExpectedKeyOrEnd.
    if (*p != '"') return stop(Reason::kExpectedKeyOrEnd, p);
    bool escaped = false;
    const Byte* name_end = skip_string(p, end_, fault_, escaped);
    if (!name_end) {
      if (fault_.reason == Reason::kEof) detail::eof(fault_, open_, end_);
      state_ = State::kDone;
      return false;
    }
    if (escaped) {
      scratch_.clear();
      const Byte* at = nullptr;
      const Reason r = decode_string(p, name_end, scratch_, &at);
      named_ = r == Reason::kNone;
      if (!named_ && unnamed_ == Unnamed::kFault) return stop(r, at ? at : p);
      // This view points into scratch_, which the next escaped name overwrites; a name must be
      // copied to outlast the following next().
      name_ = scratch_;
    } else {
      named_ = true;
      // p is at the opening quote and name_end one past the closing one: for "ab" they are 4
      // apart, and taking off both quotes leaves 2.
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
  // Null marks the value as not passed over yet; a stale end from the previous entry would send
  // the walk backwards.
  value_end_ = nullptr;
  p_ = p;
  state_ = State::kAfterValue;
  return true;
}

// These lines emit the walk for both policies; a new Skip value needs its own line here.
template class Cursor<Skip::kChecked>;
template class Cursor<Skip::kValidated>;

}  // namespace pkgdoc::json
