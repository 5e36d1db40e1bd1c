// The version diff: which versions the document has that the caller lacks,
// with the span of each manifest, and which of the caller's it no longer has.
// Manifests are skipped as text, never decoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../json/span.h"
#include "document.h"
#include "ordered_map.h"

namespace pkgdoc::package {

using json::Span;

// Filled in place; `added` and `removed` point into `index`, so the object
// is not copied or moved once filled.
struct VersionDiff {
  struct Slot {
    Span span;                // the document's last, for a version not given
    std::uint32_t after = 0;  // given: one past a place of it in the list; else 0
    bool in_document = false;
  };
  // The versions the diff had to look up: those of either side, or, when the
  // document follows the caller's order, those off it. The caller's come
  // first in argument order, then the document's others in document order.
  // A version put again keeps its place, so the order is that of first
  // occurrence.
  OrderedMap<Slot> index;
  std::vector<std::pair<std::string_view, Span>> added;  // document order
  std::vector<std::string_view> removed;                 // argument order
};

// Both lists are empty when the document has no top-level `versions`.
void diff_versions(const Value& doc, const std::string_view* versions, std::size_t count,
                   VersionDiff& out);

}  // namespace pkgdoc::package
