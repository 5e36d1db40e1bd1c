// The parts of the one-pass edits around the editor itself: byte ranges, a
// table of names, an object read into members, the packed edit list and the
// tree of the edits' key paths.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "apply_edits.h"

namespace pkgdoc::package::editing {

inline constexpr std::int32_t kNone = -1;

// Bytes of the document, of the edit list or of the editor's own storage.
struct Text {
  const Byte* p = nullptr;
  std::uint32_t n = 0;
  const Byte* end() const { return p + n; }
};

inline Text text_of(const Byte* begin, const Byte* end) {
  return {begin, static_cast<std::uint32_t>(end - begin)};
}

inline Text text_of(std::string_view s) {
  return {reinterpret_cast<const Byte*>(s.data()), static_cast<std::uint32_t>(s.size())};
}

inline std::string_view view_of(Text t) { return {reinterpret_cast<const char*>(t.p), t.n}; }

// Names to numbers, by open addressing; an entry set to kNone counts as
// absent. The tag keeps the names of different parents apart.
class NameTable {
 public:
  // The number for (tag, name), kNone if there is none.
  std::int32_t get(std::int32_t tag, std::string_view name) const {
    if (entries_.empty()) return kNone;
    return entries_[find(tag, name)].value;
  }
  // Sets it unless set: whether it was not.
  bool put(std::int32_t tag, std::string_view name, std::int32_t value) {
    if ((count_ + 1) * 2 > entries_.size()) grow();
    Entry& e = entries_[find(tag, name)];
    if (!e.used) {
      e = {name, tag, kNone, true};
      ++count_;
    }
    if (e.value != kNone) return false;
    e.value = value;
    return true;
  }
  void set(std::int32_t tag, std::string_view name, std::int32_t value) {
    if (!entries_.empty()) {
      Entry& e = entries_[find(tag, name)];
      if (e.used) e.value = value;
    }
  }
  void reserve(std::size_t n) {
    while (entries_.size() < n * 2) grow();
  }

 private:
  struct Entry {
    std::string_view name;
    std::int32_t tag = 0;
    std::int32_t value = kNone;
    bool used = false;
  };
  std::size_t find(std::int32_t tag, std::string_view name) const {
    const std::size_t mask = entries_.size() - 1;
    std::size_t i = (std::hash<std::string_view>()(name) ^
                     static_cast<std::size_t>(static_cast<std::uint32_t>(tag)) * 0x9e3779b9U) &
                    mask;
    while (entries_[i].used && (entries_[i].tag != tag || entries_[i].name != name))
      i = (i + 1) & mask;
    return i;
  }
  void grow() {
    std::vector<Entry> old(entries_.size() ? entries_.size() * 2 : 16);
    old.swap(entries_);
    for (const Entry& e : old)
      if (e.used) entries_[find(e.tag, e.name)] = e;
  }
  std::vector<Entry> entries_;
  std::size_t count_ = 0;
};

// The object text is `{`, then for each member pre + head + lead + value +

// The object text is `{`, then for each member pre + head + lead + value +
// post with a comma between members, then `}`; with no members, `{` inner `}`.
struct Member {
  std::string_view name;  // decoded
  Text pre;               // whitespace after the `{` or comma
  Text head;              // the name through the whitespace after the colon
  Text lead;              // whitespace a set value started with
  Text value;             // without whitespace around it
  Text post;              // whitespace before the comma or `}`
  std::int32_t child = kNone;  // the node of an object value read into members
  std::int32_t prev = kNone;
  std::int32_t next = kNone;
};

struct Node {
  const Byte* open = nullptr;
  const Byte* close = nullptr;
  Text inner;
  std::vector<Member> members;  // in the order read or added; unlinked ones stay
  std::int32_t first = kNone;
  std::int32_t last = kNone;
  std::int32_t parent = kNone;
  std::int32_t in_parent = kNone;
  // The first member of each name, once lookups in a large object pay for it.
  NameTable index;
  bool indexed = false;
  bool repeats = false;  // a name occurs twice
  std::uint32_t lookups = 0;
};


struct Edit {
  bool remove = false;
  std::vector<std::string_view> keys;
  Text quoted;  // a set's last key written as JSON
  Text value;
};

// Reads the list, checking each value to set as setProperty checks it (one
// JSON value, and every \\u followed by four hexadecimal digits); false
// where the list does not read or a value fails.
bool read_list(EditList list, std::vector<Edit>& edits);

// The parents on the edits' key paths as a tree: the walk reads an object
// into members where the tree goes on below it.
class KeyTree {
 public:
  std::int32_t child(std::int32_t parent, std::string_view name) const {
    if (!has_children_[static_cast<std::size_t>(parent)]) return kNone;
    return children_.get(parent, name);
  }
  std::int32_t add(std::int32_t parent, std::string_view name) {
    const std::int32_t existing = children_.get(parent, name);
    if (existing != kNone) return existing;
    const std::int32_t added = size();
    children_.put(parent, name, added);
    has_children_[static_cast<std::size_t>(parent)] = 1;
    has_children_.push_back(0);
    taken_.push_back(0);
    return added;
  }
  std::int32_t size() const { return static_cast<std::int32_t>(has_children_.size()); }
  // Whether the walk met the first member of this name (the one a lookup
  // finds) already.
  bool take(std::int32_t node) {
    const bool was = taken_[static_cast<std::size_t>(node)] != 0;
    taken_[static_cast<std::size_t>(node)] = 1;
    return !was;
  }

 private:
  NameTable children_;
  std::vector<std::uint8_t> has_children_{0};  // the root
  std::vector<std::uint8_t> taken_{0};
};

}  // namespace pkgdoc::package::editing
