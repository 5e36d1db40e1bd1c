// Where to splice a JSON text to set or delete the member named by a key
// path. Only positions are computed; the caller edits the bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "reader.h"
#include "span.h"

namespace pkgdoc::json {

// The order is the order of the JavaScript enum object.
enum class SetKind : std::uint8_t { kAdd, kUpdate, kParentNotFound, kParentNotObject };
enum class DeleteKind : std::uint8_t { kFoundAndOnlyOne, kFoundAtStart, kFoundAtMiddle, kNotFound };

// Spans count from the first byte of the text given. Found where the edit
// has a place (Add, Update; a member to cut), absent where it has none, and
// failed where the lookup could not read the text, with the fault saying why.
struct SetPosition : Result {
  SetKind kind = SetKind::kParentNotFound;
  Span span;  // Update: the old value; Add: empty, at the parent's closing brace
  Span parent;  // Add: the parent object
  // Add only: the decoded name of the parent's last member, which the new
  // member follows and so needs a comma after.
  bool has_previous = false;
  std::string previous;
};

struct DeletePosition : Result {
  DeleteKind kind = DeleteKind::kNotFound;
  Span span;  // cutting it out removes the member and one comma
};

// Both take at least one key (an empty path has no parent and gives
// ParentNotFound / NotFound) and check the UTF-8 of what the lookups read.
SetPosition set_position(const Byte* begin, const Byte* end, const std::string_view* keys,
                         std::size_t key_count);
DeletePosition delete_position(const Byte* begin, const Byte* end, const std::string_view* keys,
                               std::size_t key_count);

}  // namespace pkgdoc::json
