// The packed edit list, read with bounds, and its values checked.
#include "edit_list.h"

#include "../json/reader.h"

namespace pkgdoc::package::editing {

namespace {

// The edit list, read with bounds.
class ListReader {
 public:
  explicit ListReader(EditList list) : p_(list.begin), end_(list.end) {}
  bool u32(std::uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = static_cast<std::uint32_t>(p_[0]) | static_cast<std::uint32_t>(p_[1]) << 8 |
          static_cast<std::uint32_t>(p_[2]) << 16 | static_cast<std::uint32_t>(p_[3]) << 24;
    p_ += 4;
    return true;
  }
  bool bytes(Text& out) {
    std::uint32_t n = 0;
    if (!u32(n) || static_cast<std::size_t>(end_ - p_) < n) return false;
    out = {p_, n};
    p_ += n;
    return true;
  }

 private:
  const Byte* p_;
  const Byte* end_;
};

bool is_hex(Byte c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// A value as setProperty takes one: one JSON value, and, stricter than
// reading, every \u followed by four hexadecimal digits.
bool checked_value(Text value) {
  if (!json::validate_document(value.p, value.end()).ok) return false;
  // Valid text: every backslash is in a string and starts an escape, and
  // the string's closing quote stops the digits' check within the text.
  for (const Byte* p = value.p; p < value.end(); ++p) {
    if (*p != '\\') continue;
    if (p[1] == 'u')
      for (int k = 2; k < 6; ++k)
        if (!is_hex(p[k])) return false;
    ++p;
  }
  return true;
}

}  // namespace

bool read_list(EditList list, std::vector<Edit>& edits) {
  ListReader in(list);
  std::uint32_t count = 0;
  if (!in.u32(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    Edit edit;
    std::uint32_t kind = 0;
    std::uint32_t key_count = 0;
    if (!in.u32(kind) || kind > 1 || !in.u32(key_count) || key_count == 0) return false;
    edit.remove = kind == 1;
    for (std::uint32_t k = 0; k < key_count; ++k) {
      Text key;
      if (!in.bytes(key)) return false;
      edit.keys.push_back(view_of(key));
    }
    if (!edit.remove &&
        (!in.bytes(edit.quoted) || !in.bytes(edit.value) || !checked_value(edit.value)))
      return false;
    edits.push_back(std::move(edit));
  }
  return true;
}

}  // namespace pkgdoc::package::editing
