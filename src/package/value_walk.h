// The walk under the record reader: one JSON value's raw text read forward
// through the member cursor, with the first failure recorded where it was
// found. What the values mean is the record reader's (record_reader.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "../json/cursor.h"
#include "../json/reader.h"

namespace pkgdoc::package {

// Every failure records what failed and where against the whole text and
// returns false, and every caller returns false at once, so the first
// failure is the one reported; the walk's answer is outcome(). The steps
// keep the fault as the walk's state, as the cursor does, so that a step
// that reads passes back one flag: a Result from every step made reading
// all of `versions` a tenth slower. Values that are not read are skipped
// without recursion, by the reader's skip_value or, in validated text, by
// skip_validated_value.
class ValueWalk {
 public:
  using Byte = json::Byte;
  using Fault = json::Fault;
  using Reason = json::Reason;

  // `unnamed`: what the walk does at a member whose name does not decode.
  ValueWalk(const Byte* begin, const Byte* end, bool validated, json::Unnamed unnamed)
      : begin_(begin), end_(end), p_(begin), validated_(validated), unnamed_(unnamed) {}

  // Records the failure, rendered over this text.
  bool fault(const Fault& f) {
    error_ = f;
    error_.text_begin = begin_;
    error_.text_end = end_;
    return false;
  }
  // What a walk whose last step returned `read` came to: found, or failed
  // with the first failure.
  json::Result outcome(bool read) const { return read ? json::found() : json::failed(error_); }

  // One past the latest value read.
  const Byte* position() const { return p_; }

 protected:
  bool eof() { return fault({Reason::kEof, end_ > begin_ ? end_ - 1 : begin_, nullptr}); }

  // Skips whitespace; the next byte must exist.
  bool peek(Byte& c) {
    p_ = json::skip_ws(p_, end_);
    if (p_ == end_) return eof();
    c = *p_;
    return true;
  }

  // Skips the value at p_; last_ is its last byte.
  bool skip() {
    Fault f;
    const Byte* next = validated_ ? json::skip_validated_value(p_, end_) : json::skip_value(p_, end_, f);
    if (!next) return validated_ ? eof() : fault(f);
    last_ = next - 1;
    p_ = next;
    return true;
  }

  // The value at p_ is not of the member's type: the message describes it
  // and points at its last byte.
  bool wrong_type(std::string_view expected) {
    const Byte* start = p_;
    if (!skip()) return false;
    bool finite = true;
    (void)json::describe_value(start, p_, &finite);
    if (!finite) return fault({Reason::kFloatNotFinite, last_, nullptr});
    Fault f{Reason::kInvalidType, last_, start};
    f.expected = expected;
    return fault(f);
  }

  // The string at p_ (an opening quote) as a view of the raw bytes or, when
  // it has escapes, decoded into `scratch`; `*close` is its closing quote.
  bool read_string(std::string& scratch, std::string_view& out, const Byte** close) {
    Fault f;
    bool escaped = false;
    const Byte* next = json::skip_string(p_, end_, f, escaped);
    if (!next) return fault(f);
    if (!escaped) {
      out = std::string_view(reinterpret_cast<const char*>(p_ + 1),
                             static_cast<std::size_t>(next - p_ - 2));
    } else {
      scratch.clear();
      const Byte* at = nullptr;
      Reason reason = json::decode_string(p_, next, scratch, &at);
      if (reason != Reason::kNone) return fault({reason, at ? at : p_, nullptr});
      out = scratch;
    }
    *close = next - 1;
    p_ = next;
    return true;
  }

  // A string value at p_, decoded into `out`.
  bool string(std::string& out) {
    std::string_view view;
    if (!read_string(out, view, &last_)) return false;
    if (view.data() != out.data()) out.assign(view);
    return true;
  }

  // A string value at p_ as a view, valid until the next call.
  bool text(std::string_view& out) { return read_string(text_, out, &last_); }

  // What a record's walk does with each member: `read(i)` for the member
  // named keys[i], unless `seen` already has it (a duplicate, which fails);
  // any other member is passed over.
  template <class Read>
  auto by_key(const std::string_view* keys, std::size_t count, std::uint32_t& seen, Read& read) {
    return [this, keys, count, &seen, &read](std::string_view key) {
      for (std::size_t i = 0; i < count; ++i) {
        if (keys[i] != key) continue;
        if (seen & (1u << i)) {
          Fault f{Reason::kDuplicateField, key_last_, nullptr};
          f.expected = keys[i];
          return fault(f);
        }
        seen |= 1u << i;
        return read(i);
      }
      return skip();
    };
  }

  // Walks the members of the object at p_ through the member cursor: for
  // each, `on_member(name)` is called with p_ at the value and must consume
  // it. Validated text is walked with the policy that trusts it.
  template <class OnMember>
  bool members(OnMember&& on_member) {
    if (validated_) return walk(json::ValidatedCursor::members(p_, end_, unnamed_), on_member);
    return walk(json::CheckedCursor::members(p_, end_, unnamed_), on_member);
  }

  // Walks the elements of the array at p_ likewise: `on_element(c)` is
  // called with c the element's first byte.
  template <class OnElement>
  bool elements(OnElement&& on_element) {
    auto on_entry = [&](std::string_view) { return on_element(*p_); };
    if (validated_) return walk(json::ValidatedCursor::elements(p_, end_), on_entry);
    return walk(json::CheckedCursor::elements(p_, end_), on_entry);
  }

  template <class Entries, class OnEntry>
  bool walk(Entries entries, OnEntry& on_entry) {
    return each_entry(entries, on_entry) && closed(entries);
  }

  // Calls on_entry for each entry, up to where the walk ends; false when
  // one failed.
  template <class Entries, class OnEntry>
  bool each_entry(Entries& entries, OnEntry& on_entry) {
    while (entries.next()) {
      key_last_ = entries.name_last();
      p_ = entries.value_begin();
      if (!on_entry(entries.name())) return false;
      entries.value_read(p_);
    }
    return true;
  }

  // After a walk's last entry: the closing byte, or the walk's fault.
  template <class Entries>
  bool closed(const Entries& entries) {
    if (entries.failed()) return fault(entries.fault());
    last_ = entries.close();
    p_ = last_ + 1;
    return true;
  }

  // The members of a record at p_: by key from an object, by position from
  // an array. `read(i)` reads member i's value at p_; a positional form may
  // end before the members of `may_be_short` (a bit each).
  template <class Read>
  bool fields(std::string_view name, const std::string_view* keys, std::size_t count,
              std::uint32_t may_be_short, Read& read) {
    if (*p_ == '{') {
      std::uint32_t seen = 0;
      return members(by_key(keys, count, seen, read));
    }
    if (validated_)
      return positional(name, count, may_be_short, read, json::ValidatedCursor::elements(p_, end_));
    return positional(name, count, may_be_short, read, json::CheckedCursor::elements(p_, end_));
  }

  template <class Read, class Entries>
  bool positional(std::string_view name, std::size_t count, std::uint32_t may_be_short,
                  Read& read, Entries entries) {
    bool ended = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!ended && !entries.next()) {
        if (!closed(entries)) return false;
        ended = true;
      }
      if (ended) {
        if (may_be_short & (1u << i)) continue;
        Fault f{Reason::kInvalidLength, last_, nullptr};
        f.expected = name;
        f.count = i;
        f.total = static_cast<std::uint32_t>(count);
        return fault(f);
      }
      p_ = entries.value_begin();
      if (!read(i)) return false;
      entries.value_read(p_);
    }
    if (ended) return true;
    // One element too many: the comma after the last one read is the fault.
    if (entries.next())
      return fault({Reason::kExpectedArrayCommaOrEnd, json::skip_ws(p_, end_), nullptr});
    return closed(entries);
  }

  const Byte* begin_;
  const Byte* end_;
  const Byte* p_;
  const Byte* last_ = nullptr;      // last byte of the latest value or closing byte
  const Byte* key_last_ = nullptr;  // closing quote of the latest member name
  Fault error_;
  bool validated_;
  json::Unnamed unnamed_;
  std::string text_;  // decoded texts with escapes
};

}  // namespace pkgdoc::package
