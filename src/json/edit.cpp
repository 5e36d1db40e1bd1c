#include "edit.h"

namespace pkgdoc::json {

namespace {

using Outcome = Lookup::Outcome;

std::size_t offset(const Byte* begin, const Byte* p) { return static_cast<std::size_t>(p - begin); }

}  // namespace

SetPosition set_position(const Byte* begin, const Byte* end, const std::string_view* keys,
                         std::size_t key_count) {
  SetPosition out;
  if (key_count == 0) return out;

  Lookup full = lookup(begin, end, keys, key_count, true);
  if (full.outcome == Outcome::kFound) {
    out.kind = SetKind::kUpdate;
    out.start = offset(begin, full.value_begin);
    out.end = offset(begin, trim_ws_end(full.value_begin, full.value_end));
    return out;
  }
  // A key applied to a non-object may only mean that the parent is not an
  // object; the parent lookup tells.
  if (full.outcome == Outcome::kFailed && full.fault.reason != Reason::kNotObject) {
    out.fault = full.fault;
    return out;
  }

  Lookup parent = lookup(begin, end, keys, key_count - 1, true);
  if (parent.outcome == Outcome::kAbsent) return out;
  if (parent.outcome == Outcome::kFailed) {
    out.fault = parent.fault;
    return out;
  }
  if (kind_of(*parent.value_begin) != Kind::kObject) {
    out.kind = SetKind::kParentNotObject;
    return out;
  }

  // The parent was read whole by the lookup, so its last byte is the brace.
  const Byte* parent_end = trim_ws_end(parent.value_begin, parent.value_end);
  Members members(parent.value_begin, parent_end);
  while (members.next()) {
    out.previous.assign(members.name());
    out.has_previous = true;
  }
  out.kind = SetKind::kAdd;
  out.start = out.end = offset(begin, parent_end - 1);
  return out;
}

DeletePosition delete_position(const Byte* begin, const Byte* end, const std::string_view* keys,
                               std::size_t key_count) {
  DeletePosition out;
  if (key_count == 0) return out;

  Lookup full = lookup(begin, end, keys, key_count, true);
  if (full.outcome != Outcome::kFound) {
    if (full.outcome == Outcome::kFailed) out.fault = full.fault;
    return out;
  }
  Lookup parent = lookup(begin, end, keys, key_count - 1, true);
  if (parent.outcome != Outcome::kFound) {
    if (parent.outcome == Outcome::kFailed) out.fault = parent.fault;
    return out;
  }
  if (kind_of(*parent.value_begin) != Kind::kObject) return out;

  const std::string_view key = keys[key_count - 1];
  const Byte* parent_end = trim_ws_end(parent.value_begin, parent.value_end);
  const Byte* open = parent.value_begin + 1;
  const Byte* previous_end = open;
  const Byte* cut_begin = open;
  const Byte* cut_end = open;
  bool other_seen = false;
  bool found = false;
  Members members(parent.value_begin, parent_end);
  while (members.next()) {
    // The first member of the name is the one the lookup reports; it is the
    // one cut, even when a later member repeats the name.
    if (found) break;
    const Byte* value_end = trim_ws_end(members.value_begin(), members.value_end());
    if (members.name() != key) {
      other_seen = true;
      previous_end = value_end;
      continue;
    }
    cut_begin = previous_end;
    cut_end = value_end;
    found = true;
    if (other_seen) break;
  }
  if (!found) return out;

  out.start = offset(begin, cut_begin);
  if (other_seen) {
    out.kind = DeleteKind::kFoundAtMiddle;
    out.end = offset(begin, cut_end);
    return out;
  }
  // First member: the comma after its value, if the bytes show one, goes
  // with it. Deciding by the bytes rather than by whether the iteration read
  // a next member also covers a next member whose name does not decode.
  const Byte* after = skip_ws(cut_end, parent_end);
  if (after < parent_end && *after == ',') {
    out.kind = DeleteKind::kFoundAtStart;
    out.end = offset(begin, after + 1);
  } else {
    out.kind = DeleteKind::kFoundAndOnlyOne;
    out.end = offset(begin, cut_end);
  }
  return out;
}

}  // namespace pkgdoc::json
