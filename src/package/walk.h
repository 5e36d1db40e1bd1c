// Members by name over validated bytes: the two rules for a repeated name,
// and the top-level lookups of a Package's document, which were validated
// at construction. The walks use json::ValidatedCursor, which
// skims the values it passes over (the versions object of a large document
// is most of its bytes, and diff and the members after it pay for skipping
// it on every call).
//
// Bytes changed by the caller after construction give meaningless results
// but never a read outside [begin, end).
#pragma once

#include <string_view>

#include "../json/cursor.h"
#include "document.h"

namespace pkgdoc::package {

// The first of repeated names, as the lookups of the API take it: the first
// byte of the value of the first member `name` of the object at `object`,
// found without reading that value; nullptr when there is none or the value
// is not an object.
const Byte* first_member(const Byte* object, const Byte* end, std::string_view name);
inline const Byte* first_member(const Value& object, std::string_view name) {
  return first_member(object.begin, object.end, name);
}

// The last of repeated names, as JSON.parse keeps it: that member's value;
// absent when there is none, the value is not an object, or the bytes
// changed since they were checked.
Value last_member(Value object, std::string_view name);
// The same for `count` names in one walk: out[i] for names[i].
void last_members(Value object, const std::string_view* names, std::size_t count, Value* out);

// The raw value text of that member: found, or absent when it is absent or
// cannot be read (the bytes changed since they were validated).
json::Lookup find_validated_member(const Value& doc, std::string_view key);

}  // namespace pkgdoc::package
