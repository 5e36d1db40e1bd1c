// The one edit engine: a list of set and delete edits applied in order
// (setProperty and deleteProperty are lists of one), in one walk and one
// copy over a validated document.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "../json/edit.h"
#include "abbreviate.h"

namespace pkgdoc::package {

// The edits as lib/edit.js packs them, in little-endian 32-bit counts:
// the number of edits, then for each its kind (0 set, 1 delete, 2 an entry
// the caller could not read, where the list ends; plus 4 where the caller
// refused its key path, which then has no keys), its number of keys and
// each key as a length and UTF-8 bytes; a set adds the last key written as
// JSON and the value text, each as a length and bytes.
struct EditList {
  const Byte* begin = nullptr;
  const Byte* end = nullptr;
};

// What the edits give, piece by piece; the pieces may point into `storage`
// and into the list.
struct Edited {
  Pieces pieces;
  std::vector<std::unique_ptr<Byte[]>> storage;
};

// Where a list stops before its end, and why.
struct EditStop {
  enum class Why : std::uint8_t {
    kNone,
    kList,      // the packed list does not read
    kValue,     // a value to set is not one JSON value (`fault`), or has a
                // \u without four hexadecimal digits (`bad_escape`)
    kCaller,    // an entry the caller could not read, or a key path it refused
    kPosition,  // the edit's lookup fails over `text` (`fault`)
    kParent,    // a set whose parent is missing or not an object (`parent`)
    kTooLarge,  // the edited text would be `size` bytes, 4 GiB or more
    kMemory,
  };
  Why why = Why::kNone;
  std::uint32_t index = 0;
  json::Fault fault;
  const Byte* value_begin = nullptr;  // kValue
  const Byte* value_end = nullptr;
  const Byte* bad_escape = nullptr;
  json::SetKind parent = json::SetKind::kParentNotFound;
  // kPosition: the text as the edits before this one left it.
  const Byte* text_begin = nullptr;
  const Byte* text_end = nullptr;
  std::unique_ptr<Byte[]> text;  // holds it where it is not the caller's
  std::uint64_t size = 0;
  bool stopped() const { return why != Why::kNone; }
};

// Applies the list to the text [begin, end), as setProperty and
// deleteProperty would one after another, into `out`; or says where and
// why it stops. `root` is the validated JSON value [root, root_end) when
// the caller validated the text, else null: the text is then read only as
// far as the edits in order would read it. `check_only`: the list is read
// and its values checked, nothing more.
EditStop apply_edits(const Byte* begin, const Byte* end, const Byte* root, const Byte* root_end,
                     EditList edits, Edited& out, bool check_only = false);

}  // namespace pkgdoc::package
