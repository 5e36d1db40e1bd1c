#include "walk.h"

#include <cstring>

namespace pkgdoc::package {

const Byte* skip_container(const Byte* p, const Byte* end) {
  return json::skip_validated_container(p, end);
}

const Byte* skip_validated(const Byte* p, const Byte* end) {
  if (p == end) return nullptr;
  if (*p == '{' || *p == '[') return skip_container(p, end);
  json::Fault fault;
  return json::skip_value(p, end, fault);
}

MemberWalk::MemberWalk(const Byte* value, const Byte* end)
    : p_(value), end_(end), first_(true), done_(!(value && value < end && *value == '{')) {}

bool MemberWalk::next() {
  if (done_) return false;
  // A name that does not decode (a \u escape that is not one, or a lone
  // surrogate) is the one fault validated bytes can hold: such a member has
  // no name, so it matches nothing and is passed over.
  while (read_member()) {
    if (named_) return true;
    if (!value_end()) return false;
  }
  return false;
}

bool MemberWalk::read_member() {
  const Byte* p = p_;
  if (first_) {
    first_ = false;
    ++p;
  } else {
    if (!value_end_ && !value_end()) return false;
    p = json::skip_ws(value_end_, end_);
    if (p == end_ || *p != ',') {
      done_ = true;
      return false;
    }
    ++p;
  }
  p = json::skip_ws(p, end_);
  if (p == end_ || *p != '"') {
    done_ = true;
    return false;
  }
  json::Fault fault;
  bool escaped = false;
  const Byte* name_end = json::skip_string(p, end_, fault, escaped);
  if (!name_end) {
    done_ = true;
    return false;
  }
  named_ = true;
  if (escaped) {
    scratch_.clear();
    named_ = json::decode_string(p, name_end, scratch_) == json::Reason::kNone;
    name_ = scratch_;
  } else {
    name_ = std::string_view(reinterpret_cast<const char*>(p + 1),
                             static_cast<std::size_t>(name_end - p - 2));
  }
  p = json::skip_ws(name_end, end_);
  if (p == end_ || *p != ':') {
    done_ = true;
    return false;
  }
  p = json::skip_ws(p + 1, end_);
  // Bytes changed after construction can end right after the colon; a
  // member with no value byte ends the walk, so value_begin() is readable.
  if (p == end_) {
    done_ = true;
    return false;
  }
  value_ = p;
  value_end_ = nullptr;
  p_ = p;
  return true;
}

const Byte* MemberWalk::value_end() {
  if (!value_end_ && !done_) {
    value_end_ = skip_validated(value_, end_);
    if (!value_end_) done_ = true;
  }
  return value_end_;
}

const Byte* member_value(const Document& doc, std::string_view key) {
  MemberWalk walk(doc.begin, doc.end);
  while (walk.next()) {
    if (walk.name() == key) return walk.value_begin();
  }
  return nullptr;
}

Member find_validated_member(const Document& doc, std::string_view key) {
  MemberWalk walk(doc.begin, doc.end);
  while (walk.next()) {
    if (walk.name() != key) continue;
    const Byte* end = walk.value_end();
    if (!end) return {};
    return {true, walk.value_begin(), end};
  }
  return {};
}

}  // namespace pkgdoc::package
