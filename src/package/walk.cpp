// Members by name over validated bytes: the first and the last of repeated
// names, and the top-level lookups of a Package's document (walk.h).
#include "walk.h"

namespace pkgdoc::package {

using json::ValidatedCursor;

const Byte* first_member(const Byte* object, const Byte* end, std::string_view name) {
  ValidatedCursor members = ValidatedCursor::members(object, end);
  return members.next_named(name) ? members.value_begin() : nullptr;
}

Value last_member(Value object, std::string_view name) {
  Value found;
  last_members(object, &name, 1, &found);
  return found;
}

void last_members(Value object, const std::string_view* names, std::size_t count, Value* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = Value{};
  ValidatedCursor members = ValidatedCursor::members(object.begin, object.end);
  while (members.next()) {
    const std::string_view name = members.name();
    std::size_t i = 0;
    while (i < count && names[i] != name) ++i;
    if (i == count) continue;
    // Bytes changed since they were checked can end a value early.
    const Byte* end = members.value_end();
    if (!end) {
      for (std::size_t k = 0; k < count; ++k) out[k] = Value{};
      return;
    }
    out[i] = {members.value_begin(), end};
  }
}

json::Lookup find_validated_member(const Value& doc, std::string_view key) {
  json::Lookup member;
  const Byte* value = first_member(doc, key);
  const Byte* end = value ? json::skip_validated_value(value, doc.end) : nullptr;
  if (!end) return member;
  member.outcome = json::Lookup::Outcome::kFound;
  member.value_begin = value;
  member.value_end = end;
  return member;
}

}  // namespace pkgdoc::package
