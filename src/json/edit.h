// Where to splice a JSON text to set or delete the member named by a key
// path. Only positions are computed; the caller edits the bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "reader.h"

namespace pkgdoc::json {

// The order is the order of the JavaScript enum object.
enum class SetKind : std::uint8_t { kAdd, kUpdate, kParentNotFound, kParentNotObject };
enum class DeleteKind : std::uint8_t { kFoundAndOnlyOne, kFoundAtStart, kFoundAtMiddle, kNotFound };

// Offsets count from the first byte of the text given. When failed() the
// lookup could not read the text, and `fault` says why.
struct SetPosition {
  SetKind kind = SetKind::kParentNotFound;
  std::size_t start = 0;
  std::size_t end = 0;
  // Add only: the decoded name of the parent's last member, which the new
  // member follows and so needs a comma after.
  bool has_previous = false;
  std::string previous;
  Fault fault;
  bool failed() const { return fault.reason != Reason::kNone; }
};

struct DeletePosition {
  DeleteKind kind = DeleteKind::kNotFound;
  std::size_t start = 0;  // cutting [start, end) removes the member and one comma
  std::size_t end = 0;
  Fault fault;
  bool failed() const { return fault.reason != Reason::kNone; }
};

// Both take at least one key (an empty path has no parent and gives
// ParentNotFound / NotFound) and check the UTF-8 of what the lookups read.
SetPosition set_position(const Byte* begin, const Byte* end, const std::string_view* keys,
                         std::size_t key_count);
DeletePosition delete_position(const Byte* begin, const Byte* end, const std::string_view* keys,
                               std::size_t key_count);

}  // namespace pkgdoc::json
