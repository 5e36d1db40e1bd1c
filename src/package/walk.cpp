// Top-level member lookups over validated document bytes (walk.h).
#include "walk.h"

namespace pkgdoc::package {

using json::ValidatedCursor;

const Byte* member_value(const Value& doc, std::string_view key) {
  ValidatedCursor members = ValidatedCursor::members(doc.begin, doc.end);
  while (members.next()) {
    if (members.name() == key) return members.value_begin();
  }
  return nullptr;
}

json::Lookup find_validated_member(const Value& doc, std::string_view key) {
  json::Lookup member;
  ValidatedCursor members = ValidatedCursor::members(doc.begin, doc.end);
  while (members.next()) {
    if (members.name() != key) continue;
    const Byte* end = members.value_end();
    if (!end) break;
    member.outcome = json::Lookup::Outcome::kFound;
    member.value_begin = members.value_begin();
    member.value_end = end;
    break;
  }
  return member;
}

}  // namespace pkgdoc::package
