// A list of set and delete edits applied to a validated document in one
// walk and one copy, with the bytes that applying them one after another
// (setProperty, deleteProperty) gives.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "abbreviate.h"

namespace pkgdoc::package {

// The edits as lib/apply.js packs them, in little-endian 32-bit counts:
// the number of edits, then for each its kind (0 set, 1 delete), its number
// of keys and each key as a length and UTF-8 bytes; a set adds the last key
// written as JSON and the value text, each as a length and bytes. The
// values are checked here, as setProperty checks them.
struct EditList {
  const Byte* begin = nullptr;
  const Byte* end = nullptr;
};

// What the edits give, piece by piece; the pieces may point into `storage`.
struct Edited {
  Pieces pieces;
  std::vector<std::unique_ptr<Byte[]>> storage;
};

// Applies the edits to the text [begin, end), whose JSON value is the
// validated [root, root_end). False when the edits are to be applied one by
// one instead, which then says what fails: a value that is not one JSON
// value, an edit that fails (a missing or non-object parent), a member whose
// name does not decode in an object an edit walks, a list that does not read.
bool apply_edits(const Byte* begin, const Byte* end, const Byte* root, const Byte* root_end,
                 EditList edits, Edited& out);

}  // namespace pkgdoc::package
