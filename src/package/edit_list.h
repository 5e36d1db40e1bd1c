// The parts of the one-pass edits around the editor itself: byte ranges, a
// table of names, an object read into members, the packed edit list and the
// tree of the edits' key paths.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apply_edits.h"
#include "ordered_map.h"

namespace pkgdoc::package::editing {

inline constexpr std::int32_t kNone = -1;

// The editor's pieces are Values: bytes of the document, of the edit list or
// of its own storage.
inline Value text_of(const Byte* begin, const Byte* end) { return {begin, end}; }

inline Value text_of(std::string_view s) {
  const Byte* begin = reinterpret_cast<const Byte*>(s.data());
  return {begin, begin + s.size()};
}

inline std::string_view view_of(Value t) {
  return {reinterpret_cast<const char*>(t.begin), t.size()};
}

// Names to numbers in the keyed ordered map; an entry set to kNone counts
// as absent. The tag keeps the names of different parents apart.
class NameTable {
 public:
  // The number for (tag, name), kNone if there is none.
  std::int32_t get(std::int32_t tag, std::string_view name) const {
    const std::int32_t* found = map_.find(key(tag, name));
    return found ? *found : kNone;
  }
  // Sets it unless set: whether it was not.
  bool put(std::int32_t tag, std::string_view name, std::int32_t value) {
    const auto [index, made] = map_.insert(key(tag, name), value);
    if (made) return true;
    std::int32_t& held = map_.value(index);
    if (held != kNone) return false;
    held = value;
    return true;
  }
  void set(std::int32_t tag, std::string_view name, std::int32_t value) {
    const std::size_t index = map_.index_of(key(tag, name));
    if (index != OrderedMap<std::int32_t>::npos) map_.value(index) = value;
  }
  void reserve(std::size_t n) { map_.reserve(n); }

 private:
  // The tag's four bytes, then the name.
  std::string_view key(std::int32_t tag, std::string_view name) const {
    scratch_.assign(reinterpret_cast<const char*>(&tag), sizeof tag);
    scratch_.append(name.data(), name.size());
    return scratch_;
  }
  OrderedMap<std::int32_t> map_;
  mutable std::string scratch_;
};

// The object text is `{`, then for each member pre + head + lead + value +

// The object text is `{`, then for each member pre + head + lead + value +
// post with a comma between members, then `}`; with no members, `{` inner `}`.
struct Member {
  std::string_view name;  // decoded
  Value pre;              // whitespace after the `{` or comma
  Value head;             // the name through the whitespace after the colon
  Value lead;             // whitespace a set value started with
  Value value;            // without whitespace around it
  Value post;             // whitespace before the comma or `}`
  std::int32_t child = kNone;  // the node of an object value read into members
  // How many of the last bytes of `value` are one JSON value whose every
  // \u four hexadecimal digits follow (one an edit set), 0 where that is
  // not known.
  std::uint32_t known = 0;
  // Untouched members read past as one: `value` holds their text from the
  // first one's whitespace to the last one's value, and no lookup finds it.
  bool run = false;
  std::int32_t prev = kNone;
  std::int32_t next = kNone;
};

struct Node {
  const Byte* open = nullptr;
  const Byte* close = nullptr;
  Value inner;
  // The members the walk did not read, from the comma after the last one
  // read to the `}`: those of the root after the last name an edit needs.
  Value tail;
  std::vector<Member> members;  // in the order read or added; unlinked ones stay
  std::int32_t first = kNone;
  std::int32_t last = kNone;
  std::int32_t parent = kNone;
  std::int32_t in_parent = kNone;
  // The first member of each name, once lookups in a large object pay for it.
  NameTable index;
  bool indexed = false;
  bool repeats = false;  // a name occurs twice
  // Read only up to a fault in a text that was not validated: what follows
  // (`tail`, to the text's end) stays as it is, and no edit may need it.
  bool cut = false;
  // The member whose value the fault follows with nothing between: a new
  // value could read on into it (a number before a digit).
  std::int32_t touching = kNone;
  std::uint32_t lookups = 0;
};


struct Edit {
  bool remove = false;
  bool refused = false;  // its key path is one the caller refused
  std::vector<std::string_view> keys;
  Value quoted;  // a set's last key written as JSON
  Value value;
};

// Reads the list, checking each value to set as setProperty checks it (one
// JSON value, and every \\u followed by four hexadecimal digits), in order:
// it stops at the first value that fails, at an entry the caller could not
// read as an edit (kRefused at reading), or where the list does not read.
EditStop read_list(EditList list, std::vector<Edit>& edits);

// Applies edits [0, count) to the validated object [root, root_end) of the
// text [begin, end) in one walk, into `out`: -1, or the index of the first
// edit the walk cannot apply (a missing or non-object parent, a refused key
// path, a name that does not decode), which the position functions then
// explain.
// `checked`: the text was not validated; [root, root_end) is its value up
// to the first byte that is not UTF-8, read with checks, and an edit that
// needs what lies past the first fault is one the walk cannot apply.
std::int64_t edit_in_one_pass(const Byte* begin, const Byte* end, const Byte* root,
                              const Byte* root_end, const Edit* edits, std::size_t count,
                              Edited& out, bool checked = false);

// How many texts the edits applied in order on this thread have made whole
// so far, each a copy of the document: what the native tests count.
std::size_t texts_made();

// The parents on the edits' key paths as a tree, with the last keys under
// each: the walk reads an object into members where the tree goes on below
// it, and keeps as members there only the names the tree or a last key
// holds.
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
  // An edit's last key, under `parent`.
  void mark(std::int32_t parent, std::string_view name) {
    const auto at = static_cast<std::size_t>(parent);
    if (marks_.size() <= at) marks_.resize(at + 1);
    Marks& marks = marks_[at];
    if (marks.many) {
      ends_.put(parent, name, 1);
      return;
    }
    marks.names.push_back(name);
    if (marks.names.size() <= kFew) return;
    marks.many = true;
    for (std::string_view held : marks.names) ends_.put(parent, held, 1);
  }
  // Whether an edit looks the name up under `parent`: the members of other
  // names are passed over.
  bool needs(std::int32_t parent, std::string_view name) const {
    if (child(parent, name) != kNone) return true;
    const auto at = static_cast<std::size_t>(parent);
    if (at >= marks_.size()) return false;
    const Marks& marks = marks_[at];
    if (marks.many) return ends_.get(parent, name) != kNone;
    for (std::string_view held : marks.names)
      if (held == name) return true;
    return false;
  }
  // Whether the walk met the first member of this name (the one a lookup
  // finds) already.
  bool take(std::int32_t node) {
    const bool was = taken_[static_cast<std::size_t>(node)] != 0;
    taken_[static_cast<std::size_t>(node)] = 1;
    return !was;
  }

 private:
  // A few names are compared one by one, more through the table.
  static constexpr std::size_t kFew = 8;
  struct Marks {
    std::vector<std::string_view> names;
    bool many = false;
  };
  NameTable children_;
  std::vector<std::uint8_t> has_children_{0};  // the root
  std::vector<std::uint8_t> taken_{0};
  std::vector<Marks> marks_;
  NameTable ends_;
};

// Calls `want` with the pieces of the text as edited so far that come
// before the end of the node's last value, last first, while it returns
// true; last of all with the text before the root.
template <class Want>
void read_back(const std::vector<std::unique_ptr<Node>>& nodes, std::int32_t node_id,
               Value before_root, Want want) {
  const auto at = [&](std::int32_t id) -> const Node& {
    return *nodes[static_cast<std::size_t>(id)];
  };
  struct Step {
    std::int32_t node;
    std::int32_t member;  // kNone: the `{`, or `inner` when `part` is 1
    int part;             // of a member: 5 comma, 4 post, 3 value, 2 lead, 1 head, 0 pre
    bool ascends;         // at the end of this node go on in its parent
  };
  enum { kClose = 6 };
  static const Byte kComma = ',';
  std::vector<Step> stack;
  stack.push_back({node_id, at(node_id).last, 3, true});
  while (!stack.empty()) {
    Step& s = stack.back();
    const Node& node = at(s.node);
    Value piece;
    if (s.part == kClose) {
      s.part = 4;
      s.member = node.last;
      if (s.member == kNone) s.part = 1;
      piece = {node.close, node.close + 1};
    } else if (s.member == kNone) {
      if (s.part == 1) {
        s.part = 0;
        if (node.first != kNone) continue;
        piece = node.inner;
      } else if (s.part == 0) {
        s.part = -1;
        piece = {node.open, node.open + 1};
      } else {
        const Step done = s;
        stack.pop_back();
        if (done.ascends && node.parent != kNone)
          stack.push_back({node.parent, node.in_parent, 2, true});
        continue;
      }
    } else {
      const Member& m = node.members[static_cast<std::size_t>(s.member)];
      switch (s.part--) {
        case 5:
          if (m.next == kNone) continue;
          piece = {&kComma, &kComma + 1};
          break;
        case 4: piece = m.post; break;
        case 3:
          if (m.child != kNone) {
            stack.push_back({m.child, kNone, kClose, false});
            continue;
          }
          piece = m.value;
          break;
        case 2: piece = m.lead; break;
        case 1: piece = m.head; break;
        case 0: piece = m.pre; break;
        default:
          s.member = m.prev;
          s.part = s.member == kNone ? 0 : 5;
          continue;
      }
    }
    if (!want(piece)) return;
  }
  want(before_root);
}

// The spaces and tabs that start the line on which the node's last value
// ends: the text as edited so far is read back from that value's end to a
// line feed.
std::string indent_of_last_value(const std::vector<std::unique_ptr<Node>>& nodes,
                                 std::int32_t node_id, Value before_root);

}  // namespace pkgdoc::package::editing
