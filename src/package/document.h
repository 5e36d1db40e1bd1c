// The document bytes of a Package, and the raw text of one of its members.
#pragma once

#include <cstdint>
#include <string_view>

#include "../json/reader.h"
#include "../json/span.h"

namespace pkgdoc::package {

using json::Byte;

// The bytes of one validated top-level JSON value, without the whitespace
// around it; shorter than 4 GiB. Spans reported to callers count from begin.
struct Document {
  const Byte* begin = nullptr;
  const Byte* end = nullptr;
};

}  // namespace pkgdoc::package
