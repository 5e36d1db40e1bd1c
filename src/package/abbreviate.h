// The manifest of the abbreviated document that npm clients ask for at
// install time (of each version only what installing needs), spliced from
// the raw byte ranges of a Package's document: values are never decoded or
// written again, only the punctuation around them. The document around the
// manifests is written by transform (transform.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"

namespace pkgdoc::package {

// `text` as a JSON string, quotes included, appended to `out`.
void append_json_string(std::string& out, std::string_view text);

// A list of byte ranges, of the document, of static text or of its own
// text, so that the result is copied once, into its final place.
class Pieces {
 public:
  std::size_t size() const { return size_; }
  // Writes the size() bytes to `out`.
  void copy_to(Byte* out) const;

  // Inline: the writers add a few pieces for every version.
  void add(const Byte* begin, const Byte* end) {
    // Ranges that follow each other in memory make one piece: most of what
    // a compact document keeps of a manifest is one run of bytes.
    if (extend(begin, end)) return;
    auto size = static_cast<std::uint32_t>(end - begin);
    pieces_.push_back({begin, 0, size});
    size_ += size;
  }
  void add(std::string_view text) {
    const auto* bytes = reinterpret_cast<const Byte*>(text.data());
    add(bytes, bytes + text.size());
  }
  // Makes the last piece, which ends at `from`, end at `to` instead.
  bool extend(const Byte* from, const Byte* to) {
    if (pieces_.empty()) return false;
    Piece& last = pieces_.back();
    if (!last.data || last.data + last.size != from) return false;
    auto more = static_cast<std::uint32_t>(to - from);
    last.size += more;
    size_ += more;
    return true;
  }
  // `"name":`, the name written again as JSON.
  void add_name(std::string_view name);
  // A string value written as JSON, or any text, copied into the list.
  void add_string(std::string_view text);
  void add_copy(std::string_view text);

  std::size_t count() const { return pieces_.size(); }
  // Where the list ends now, and back to there: what was added since goes.
  struct Mark {
    std::size_t count, size, text;
    std::uint32_t last;  // the size of the last piece, which add() may extend
  };
  Mark mark() const;
  void rewind(const Mark& mark);
  // Appends pieces [first, first + n) of `other`.
  void append(const Pieces& other, std::size_t first, std::size_t n);

 private:
  struct Piece {
    const Byte* data;  // null: `offset` counts into text_
    std::uint32_t offset;
    std::uint32_t size;
  };
  std::vector<Piece> pieces_;
  std::string text_;
  std::size_t size_ = 0;
};

// Writes the value of a kept manifest's `dist`: [begin, end) is the whole
// piece to add, which starts at the member's name when it is written
// `"dist":value`, and `value` is where the value starts in it.
class DistWriter {
 public:
  virtual void write(Pieces& out, const Byte* begin, const Byte* value, const Byte* end) = 0;

 protected:
  ~DistWriter() = default;
};

// Adds the abbreviated manifest at `value` (any value) to `out`, with its
// `dist` written by `dist` when given; one past its end, or nullptr when
// the bytes end first.
const Byte* abbreviate_manifest(const Byte* value, const Byte* end, Pieces& out,
                                DistWriter* dist = nullptr);

// The opening quote of the name of the member whose closing quote is
// `name_last` and whose decoded name is `name`, when the name is written
// without escapes (so that it can be copied); null otherwise. `container`
// is the object's opening brace.
const Byte* plain_name(const Byte* container, const Byte* name_last, std::string_view name);

}  // namespace pkgdoc::package
