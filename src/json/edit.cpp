// Set and delete positions: the key path's prefix is located once, then the
// parent's members are walked once by the cursor. The answers and faults are
// those of a lookup of the full path followed by one of the parent.
#include "edit.h"

#include "cursor.h"

namespace pkgdoc::json {

namespace {

using Outcome = Lookup::Outcome;

// The UTF-8 check of a lookup that read up to `value_end`, continued from
// `checked` (where an earlier check stopped, at a token boundary): found or
// failed.
Result utf8_checked(const Byte* checked, const Byte* value_end) {
  const Byte* bad = find_invalid_utf8(checked, value_end);
  if (!bad) return found();
  Fault fault;
  detail::fail(fault, Reason::kInvalidUtf8, bad);
  fault.text_end = value_end;
  return failed(fault);
}

// Marks `out` failed as `from` did. Every path of a position returns the
// one `out`, so that it is built in place rather than moved.
void fail_as(Result& out, const Result& from) { out = from; }

}  // namespace

SetPosition set_position(const Byte* begin, const Byte* end, const std::string_view* keys,
                         std::size_t key_count) {
  SetPosition out;
  if (key_count == 0) return out;

  const Lookup parent = locate(begin, end, keys, key_count - 1);
  if (parent.outcome == Outcome::kAbsent) return out;
  if (parent.failed()) {
    fail_as(out, parent);
    return out;
  }
  const Byte* const value = parent.value_begin;
  if (kind_of(*value) != Kind::kObject) {
    // The key applied to it fails; unless the value's own bytes do, that
    // says only that the parent is not an object.
    const Lookup error = not_an_object(begin, value, end);
    if (error.fault.reason != Reason::kNotObject) {
      fail_as(out, error);
      return out;
    }
    const Lookup whole = read_located(begin, end, value, true);
    if (whole.failed()) {
      fail_as(out, whole);
      return out;
    }
    out.kind = SetKind::kParentNotObject;
    return out;
  }

  const std::string_view key = keys[key_count - 1];
  std::string previous;  // the name of the member the new one follows
  bool has_previous = false;
  CheckedCursor members = CheckedCursor::members(value, end);
  while (members.next()) {
    if (members.name() == key) {
      // The first occurrence is the one updated; the rest is not read.
      const Lookup old = read_located(begin, end, members.value_begin(), true);
      if (old.failed()) {
        fail_as(out, old);
        return out;
      }
      out.outcome = Outcome::kFound;
      out.kind = SetKind::kUpdate;
      out.span = span_of(begin, old.value_begin, trim_ws_end(old.value_begin, old.value_end));
      return out;
    }
    previous.assign(members.name());
    has_previous = true;
  }
  if (members.failed()) {
    fail_as(out, failed(members.fault()));
    return out;
  }
  const Result checked = utf8_checked(begin, members.close() + 1);
  if (checked.failed()) {
    fail_as(out, checked);
    return out;
  }
  out.outcome = Outcome::kFound;
  out.previous = std::move(previous);
  out.has_previous = has_previous;
  out.kind = SetKind::kAdd;
  out.span = span_of(begin, members.close(), members.close());
  out.parent = span_of(begin, value, members.close() + 1);
  return out;
}

DeletePosition delete_position(const Byte* begin, const Byte* end, const std::string_view* keys,
                               std::size_t key_count) {
  DeletePosition out;
  if (key_count == 0) return out;

  const Lookup parent = locate(begin, end, keys, key_count - 1);
  if (parent.failed()) {
    fail_as(out, parent);
    return out;
  }
  if (parent.outcome == Outcome::kAbsent) return out;
  const Byte* const value = parent.value_begin;
  if (kind_of(*value) != Kind::kObject) {
    fail_as(out, not_an_object(begin, value, end));
    return out;
  }

  const std::string_view key = keys[key_count - 1];
  const Byte* const open = value + 1;
  const Byte* previous_end = open;
  const Byte* cut_begin = open;
  const Byte* cut_end = open;
  bool other_seen = false;
  bool found = false;
  CheckedCursor members = CheckedCursor::members(value, end);
  while (members.next()) {
    if (members.name() != key) {
      const Byte* value_end = members.value_end();
      if (!value_end) break;
      other_seen = true;
      previous_end = trim_ws_end(members.value_begin(), value_end);
      continue;
    }
    // The first member of the name is the one a lookup reports; it is the
    // one cut, even when a later member repeats the name.
    const Byte* value_end = members.value_end();
    if (!value_end) break;
    const Result checked = utf8_checked(begin, value_end);
    if (checked.failed()) {
      fail_as(out, checked);
      return out;
    }
    cut_begin = previous_end;
    cut_end = trim_ws_end(members.value_begin(), value_end);
    found = true;
    break;
  }
  if (!found) {
    // Absent, or the walk failed before the key's value was read.
    if (members.failed()) {
      fail_as(out, failed(members.fault()));
      return out;
    }
    return out;
  }
  // The whole parent must read, as the parent's lookup would.
  Fault fault;
  const Byte* parent_end = skip_value(value, end, fault);
  if (!parent_end) {
    fail_as(out, read_located(begin, end, value, false));
    return out;
  }
  const Result checked = utf8_checked(cut_end, parent_end);
  if (checked.failed()) {
    fail_as(out, checked);
    return out;
  }
  parent_end = trim_ws_end(value, parent_end);
  out.outcome = Outcome::kFound;

  if (other_seen) {
    out.kind = DeleteKind::kFoundAtMiddle;
    out.span = span_of(begin, cut_begin, cut_end);
    return out;
  }
  // First member: the comma after its value, if the bytes show one, goes
  // with it. Deciding by the bytes rather than by whether the walk read a
  // next member also covers a next member whose name does not decode.
  const Byte* after = skip_ws(cut_end, parent_end);
  if (after < parent_end && *after == ',') {
    out.kind = DeleteKind::kFoundAtStart;
    out.span = span_of(begin, cut_begin, after + 1);
  } else {
    out.kind = DeleteKind::kFoundAndOnlyOne;
    out.span = span_of(begin, cut_begin, cut_end);
  }
  return out;
}

}  // namespace pkgdoc::json
