// Top-level getters and value positions: each reads only the member it needs,
// from the start of the document bytes, and turns every problem in the
// document into an absent answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "../json/span.h"
#include "document.h"
#include "ordered_map.h"

namespace pkgdoc::package {

using json::Span;

// Each reads the validated document, in which a read cannot fail: found, or
// absent.

// The text of the top-level member `key`, when that member is a string whose
// escapes decode. Points into the document or into `scratch`.
json::Result member_text(const Value& doc, std::string_view key, std::string& scratch,
                         std::string_view& text);

// The members of the top-level object `key` whose values have a text, by
// decoded name, in document order of first occurrence; a later duplicate
// replaces the value in place. Absent (null) when the member is absent or
// JSON null; a value of another kind gives an empty map.
json::Result member_text_map(const Value& doc, std::string_view key, TextMap& out);

// Whether `time` has a member `unpublished` holding a string or an object.
bool is_unpublished(const Value& doc);

// Positions are found with the value's bytes, its trailing whitespace
// trimmed.

// The value at a key path; a key applied to a value that is not an object
// gives absent, as a missing key does.
json::Lookup position_at(const Value& doc, const std::string_view* keys, std::size_t count);

// The value of the first top-level member `key`, whatever its kind.
json::Lookup member_position(const Value& doc, std::string_view key);

}  // namespace pkgdoc::package
