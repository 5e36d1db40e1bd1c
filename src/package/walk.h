// Member walks over a Package's document bytes, which were validated at
// construction. Skipping an object or array here only tracks strings and
// brackets, 64 bytes at a time, instead of checking the syntax again: the
// versions object of a large document is most of its bytes, and diff and the
// members after it pay for skipping it on every call.
//
// Bytes changed by the caller after construction give meaningless results
// but never a read outside [begin, end).
#pragma once

#include <string>
#include <string_view>

#include "document.h"

namespace pkgdoc::package {

// Called at '{' or '['; returns one past the matching closing bracket, or
// nullptr when the bytes end first. Quotes and brackets inside strings, and
// escaped quotes, are recognised; nothing else is checked.
const Byte* skip_container(const Byte* p, const Byte* end);

// One past the last byte of the value at p (a validated value): containers by
// skip_container, scalars by the reader. nullptr when it cannot be read.
const Byte* skip_validated(const Byte* p, const Byte* end);

// The members of the object whose first byte is `value`, in document order.
// A value that is not an object yields none. A member whose name does not
// decode is passed over and the walk goes on, unlike the reader's iteration,
// which ends there: in validated bytes it is the only fault, and ending
// would lose every member after it.
class MemberWalk {
 public:
  MemberWalk(const Byte* value, const Byte* end);
  // Reads the next member's name; its value is skipped by the following
  // call, unless value_end() was asked for.
  bool next();
  std::string_view name() const { return name_; }
  const Byte* value_begin() const { return value_; }
  // Skips the current value; nullptr ends the walk.
  const Byte* value_end();

 private:
  const Byte* p_;
  const Byte* end_;
  const Byte* value_ = nullptr;
  const Byte* value_end_ = nullptr;
  std::string_view name_;
  std::string scratch_;
  bool first_;
  bool done_;
  bool named_ = true;

  // Reads the next member, named or not.
  bool read_member();
};

// The first byte of the value of the first top-level member `key`, found
// without reading that value; nullptr when absent.
const Byte* member_value(const Document& doc, std::string_view key);

// As find_member, with the walk above.
Member find_validated_member(const Document& doc, std::string_view key);

}  // namespace pkgdoc::package
