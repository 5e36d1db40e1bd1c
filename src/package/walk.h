// Top-level member lookups over a Package's document bytes, which were
// validated at construction: the walks use json::ValidatedCursor, which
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

// The first byte of the value of the first top-level member `key`, found
// without reading that value; nullptr when absent.
const Byte* member_value(const Value& doc, std::string_view key);

// The raw value text of that member: found, or absent when it is absent or
// cannot be read (the bytes changed since they were validated).
json::Lookup find_validated_member(const Value& doc, std::string_view key);

}  // namespace pkgdoc::package
