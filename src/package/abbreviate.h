// The abbreviated document that npm clients ask for at install time (name,
// modified, dist-tags, and of each version only what installing needs),
// spliced from the raw byte ranges of a Package's document: values are never
// decoded or written again, only the punctuation around them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"
#include "ordered_map.h"

namespace pkgdoc::package {

// The result as a list of byte ranges, of the document or of static text,
// so that it is copied once, into its final place.
class Abbreviated {
 public:
  std::size_t size() const { return size_; }
  // Writes the size() bytes to `out`.
  void copy_to(Byte* out) const;

 private:
  friend class AbbreviateWalk;
  struct Piece {
    const Byte* data;  // null: `offset` counts into text_
    std::uint32_t offset;
    std::uint32_t size;
  };
  void add(const Byte* begin, const Byte* end);
  void add(const char* text);
  // `"name":`, the name's text written again as JSON: keys of a map cannot be
  // pointed at once the map is gone.
  void add_name(std::string_view name);

  std::vector<Piece> pieces_;
  std::string text_;  // version names
  std::size_t size_ = 0;
};

// Top-level members and members of manifests that repeat a name count with
// their last value, versions that repeat keep their first place and take the
// last manifest, as JSON.parse reads them. A member whose name does not
// decode is passed over.
void abbreviate(const Document& doc, Abbreviated& out);

}  // namespace pkgdoc::package
