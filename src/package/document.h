// The one type for the raw bytes of a JSON value: a Package's document, one
// of its members, or a piece of text around them.
#pragma once

#include <cstdint>
#include <string_view>

#include "../json/reader.h"
#include "../json/span.h"

namespace pkgdoc::package {

using json::Byte;

// [begin, end) of a text shorter than 4 GiB; null begin when absent. A
// Package's document is the validated top-level value without the
// whitespace around it, and spans reported to callers count from its begin.
struct Value {
  const Byte* begin = nullptr;
  const Byte* end = nullptr;
  bool present() const { return begin != nullptr; }
  bool is_object() const { return begin && *begin == '{'; }
  bool is_string() const { return begin && *begin == '"'; }
  std::size_t size() const { return static_cast<std::size_t>(end - begin); }
};

}  // namespace pkgdoc::package
