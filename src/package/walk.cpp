// Top-level member lookups over validated document bytes (walk.h).
#include "walk.h"

namespace pkgdoc::package {

using json::ValidatedCursor;

const Byte* member_value(const Document& doc, std::string_view key) {
  ValidatedCursor members = ValidatedCursor::members(doc.begin, doc.end);
  while (members.next()) {
    if (members.name() == key) return members.value_begin();
  }
  return nullptr;
}

Member find_validated_member(const Document& doc, std::string_view key) {
  ValidatedCursor members = ValidatedCursor::members(doc.begin, doc.end);
  while (members.next()) {
    if (members.name() != key) continue;
    const Byte* end = members.value_end();
    if (!end) return {};
    return {true, members.value_begin(), end};
  }
  return {};
}

}  // namespace pkgdoc::package
