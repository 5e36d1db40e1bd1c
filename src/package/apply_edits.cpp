// Edits in one walk: the objects on the edits' key paths are read once into
// lists of members, each member kept as the text around it (the whitespace
// before it, its name and colon, its value, the whitespace after it), the
// edits change those lists by the rules of cutting and inserting members,
// and the result is written out in one copy, the untouched runs straight
// from the document.
#include "apply_edits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "../json/cursor.h"
#include "edit_list.h"
#include "member_spacing.h"

namespace pkgdoc::package {

namespace {

using editing::Edit;
using editing::KeyTree;
using editing::kNone;
using editing::Member;
using editing::Node;
using editing::text_of;
using editing::view_of;

class Editor {
 public:
  Editor(const Byte* begin, const Byte* end, const Byte* root, const Byte* root_end, Edited& out,
         bool checked)
      : begin_(begin), end_(end), root_(root), root_end_(root_end), out_(out), checked_(checked) {}
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // Applies edits [0, count): the index of the first the walk cannot apply,
  // or -1 with the text written out.
  std::int64_t run(const Edit* edits, std::size_t count) {
    if (*root_ != '{') return 0;
    KeyTree tree;
    for (std::size_t i = 0; i < count; ++i) {
      std::int32_t at = 0;
      const Edit& edit = edits[i];
      if (edit.keys.empty()) continue;
      for (std::size_t k = 0; k + 1 < edit.keys.size(); ++k) at = tree.add(at, edit.keys[k]);
      tree.mark(at, edit.keys.back());
    }
    new_node();
    // The root is read only as far as the last name the edits need in it,
    // unless one deletes there (a repeated name's next member would be
    // looked for) or adds there (which needs every name, and reads them).
    std::size_t needed = 0;
    for (std::size_t i = 0; i < count && needed != kAll; ++i) {
      const Edit& edit = edits[i];
      if (edit.refused) continue;
      if (edit.keys.size() == 1 && edit.remove) needed = kAll;
      else if (root_names_.put(0, edit.keys[0], 1)) ++needed;
    }
    unread_ = checked_ ? kAll : needed;
    // A walk that fails (a name that does not decode) leaves the edits to
    // say which of them reads it.
    if (!walk(0, root_, root_end_, &tree)) return 0;
    if (checked_ && !at(0).cut) root_end_ = at(0).close + 1;
    for (std::size_t i = 0; i < count; ++i)
      if (edits[i].refused || !apply(edits[i])) return static_cast<std::int64_t>(i);
    write();
    return -1;
  }

 private:
  bool walk(std::int32_t id, const Byte* open, const Byte* end, KeyTree* tree) {
    return checked_ ? walk<json::Skip::kChecked>(id, open, end, tree)
                    : walk<json::Skip::kValidated>(id, open, end, tree);
  }

  // Reads the object at `open` into node `id`, and below it every object
  // the key tree goes on into, in one walk. Checked, the walk of the key
  // tree ends at a fault, with the objects it was in cut there.
  template <json::Skip kSkip>
  bool walk(std::int32_t id, const Byte* open, const Byte* end, KeyTree* tree) {
    struct Frame {
      json::Cursor<kSkip> cursor;
      std::int32_t node;
      std::int32_t tree_node;
      const Byte* boundary;          // the `{` or comma before the next member
      std::int32_t open_member;      // whose object value is being read
    };
    std::vector<Frame> stack;
    at(id).open = open;
    stack.push_back({json::Cursor<kSkip>::members(open, end, json::Unnamed::kFault), id,
                     tree ? 0 : kNone, open, kNone});
    const auto cut = [&](const Byte* boundary) {
      if (!checked_ || !tree) return false;
      for (const Frame& frame : stack) at(frame.node).cut = true;
      Node& inner = at(stack.back().node);
      inner.tail = text_of(boundary == inner.open ? boundary + 1 : boundary, end_);
      if (inner.last != kNone && inner.tail.size() && *inner.tail.begin != ',' &&
          inner.members[static_cast<std::size_t>(inner.last)].value.end == inner.tail.begin)
        inner.touching = inner.last;
      return true;
    };
    while (!stack.empty()) {
      Frame& f = stack.back();
      Node& node = at(f.node);
      if (f.node == 0 && tree && unread_ == 0) {
        // The rest of the root stays as it is, read no further.
        node.close = root_end_ - 1;
        node.tail = text_of(f.boundary == node.open ? f.boundary + 1 : f.boundary, node.close);
        break;
      }
      if (!f.cursor.next()) {
        if (f.cursor.failed()) return cut(f.boundary);
        const Byte* close = f.cursor.close();
        node.close = close;
        if (node.first == kNone) node.inner = text_of(node.open + 1, close);
        stack.pop_back();
        if (stack.empty()) break;
        Frame& up = stack.back();
        Node& parent = at(up.node);
        up.boundary = finish_member(parent.members[static_cast<std::size_t>(up.open_member)],
                                    close + 1, end);
        up.cursor.value_read(close + 1);
        up.open_member = kNone;
        continue;
      }
      const Byte* value = f.cursor.value_begin();
      if (f.tree_node != kNone && !tree->needs(f.tree_node, f.cursor.name())) {
        // No edit looks this member up: it joins the run before it.
        const Byte* value_end = f.cursor.value_end();
        if (!value_end) return cut(f.boundary);
        f.boundary = pass_over(node, f.boundary, value, value_end, end);
        continue;
      }
      const auto member_id = static_cast<std::int32_t>(node.members.size());
      node.members.emplace_back();
      Member& m = node.members.back();
      const Byte* name_at = json::skip_ws(f.boundary + 1, end);
      m.pre = text_of(f.boundary + 1, name_at);
      m.head = text_of(name_at, value);
      m.name = keep_name(f.cursor.name());
      if (f.node == 0 && tree && unread_ != kAll && root_names_.get(0, m.name) == 1) {
        root_names_.set(0, m.name, 0);
        --unread_;
      }
      link(node, member_id);
      std::int32_t below = f.tree_node == kNone ? kNone : tree->child(f.tree_node, m.name);
      if (below != kNone && tree->take(below) && *value == '{') {
        const auto child = static_cast<std::int32_t>(nodes_.size());
        m.child = child;
        m.value.begin = value;
        f.open_member = member_id;
        new_node();
        Node& inner = *nodes_.back();
        inner.open = value;
        inner.parent = f.node;
        inner.in_parent = member_id;
        stack.push_back({json::Cursor<kSkip>::members(value, end, json::Unnamed::kFault), child,
                         below, value, kNone});
        continue;
      }
      const Byte* value_end = f.cursor.value_end();
      if (!value_end) {
        unlink(node, member_id);
        return cut(f.boundary);
      }
      m.value.begin = value;
      f.boundary = finish_member(m, value_end, end);
    }
    return true;
  }

  // Adds the member [after `boundary`, `value_end`) to the run that is the
  // node's last member, or starts one; gives the comma or `}` after it.
  const Byte* pass_over(Node& node, const Byte* boundary, const Byte* value,
                        const Byte* value_end, const Byte* end) {
    const Byte* trimmed = json::trim_ws_end(value, value_end);
    const Byte* after = json::skip_ws(trimmed, end);
    if (node.last == kNone || !node.members[static_cast<std::size_t>(node.last)].run) {
      const auto id = static_cast<std::int32_t>(node.members.size());
      node.members.emplace_back();
      node.members.back().run = true;
      node.members.back().value.begin = boundary + 1;
      link(node, id);
    }
    Member& run = node.members[static_cast<std::size_t>(node.last)];
    run.value = text_of(run.value.begin, trimmed);
    run.post = text_of(trimmed, after);
    return after;
  }

  void new_node() { nodes_.push_back(std::make_unique<Node>()); }

  Node& at(std::int32_t id) { return *nodes_[static_cast<std::size_t>(id)]; }

  // Sets the value's end and the whitespace after it; gives the comma or `}`.
  static const Byte* finish_member(Member& m, const Byte* value_end, const Byte* end) {
    const Byte* trimmed = json::trim_ws_end(m.value.begin, value_end);
    m.value = text_of(m.value.begin, trimmed);
    const Byte* after = json::skip_ws(trimmed, end);
    m.post = text_of(trimmed, after);
    return after;
  }

  std::string_view keep_name(std::string_view name) {
    const auto* p = reinterpret_cast<const Byte*>(name.data());
    if (p >= begin_ && p + name.size() <= end_) return name;
    return view_of(copy({text_of(name)}));
  }

  static void link(Node& node, std::int32_t id) {
    Member& m = node.members[static_cast<std::size_t>(id)];
    m.prev = node.last;
    m.next = kNone;
    if (node.last == kNone) node.first = id;
    else node.members[static_cast<std::size_t>(node.last)].next = id;
    node.last = id;
    if (node.indexed && !m.run && !node.index.put(0, m.name, id)) node.repeats = true;
  }

  static void unlink(Node& node, std::int32_t id) {
    Member& m = node.members[static_cast<std::size_t>(id)];
    if (m.prev == kNone) node.first = m.next;
    else node.members[static_cast<std::size_t>(m.prev)].next = m.next;
    if (m.next == kNone) node.last = m.prev;
    else node.members[static_cast<std::size_t>(m.next)].prev = m.prev;
    if (!node.indexed) return;
    if (node.index.get(0, m.name) != id) return;
    std::int32_t again = kNone;
    if (node.repeats) {
      for (std::int32_t i = m.next; i != kNone; i = node.members[static_cast<std::size_t>(i)].next)
        if (!node.members[static_cast<std::size_t>(i)].run &&
            node.members[static_cast<std::size_t>(i)].name == m.name) {
          again = i;
          break;
        }
    }
    node.index.set(0, m.name, again);
  }

  // The first member of the name, as a lookup finds it.
  static std::int32_t find(Node& node, std::string_view name) {
    constexpr std::uint32_t kScans = 8;
    if (!node.indexed && ++node.lookups > kScans) {
      node.index.reserve(node.members.size());
      for (std::int32_t i = node.first; i != kNone;
           i = node.members[static_cast<std::size_t>(i)].next) {
        const Member& m = node.members[static_cast<std::size_t>(i)];
        if (!m.run && !node.index.put(0, m.name, i)) node.repeats = true;
      }
      node.indexed = true;
    }
    if (node.indexed) return node.index.get(0, name);
    for (std::int32_t i = node.first; i != kNone;
         i = node.members[static_cast<std::size_t>(i)].next) {
      const Member& m = node.members[static_cast<std::size_t>(i)];
      if (!m.run && m.name == name) return i;
    }
    return kNone;
  }

  // The node of the member's value when it is an object, read now if no
  // walk read it (a value an edit set, a repeated name whose first member
  // was deleted).
  std::int32_t child_of(std::int32_t node_id, std::int32_t member_id) {
    Member& m = at(node_id).members[static_cast<std::size_t>(member_id)];
    if (m.child != kNone) return m.child;
    if (*m.value.begin != '{') return kNone;
    const auto child = static_cast<std::int32_t>(nodes_.size());
    const Value value = m.value;
    m.child = child;
    new_node();
    nodes_.back()->parent = node_id;
    nodes_.back()->in_parent = member_id;
    if (!walk(child, value.begin, value.end, nullptr)) return kNone;
    return child;
  }

  bool apply(const Edit& edit) {
    std::int32_t node = 0;
    const std::size_t parents = edit.keys.size() - 1;
    for (std::size_t k = 0; k < parents; ++k) {
      const std::int32_t m = find(at(node), edit.keys[k]);
      // A delete under a missing member deletes nothing; a set fails. In
      // an object cut short the member may lie past the fault.
      if (m == kNone) return edit.remove && !at(node).cut;
      node = child_of(node, m);
      if (node == kNone) return false;
    }
    Node& parent = at(node);
    const std::int32_t m = find(parent, edit.keys[parents]);
    // A delete reads its whole object, an update the whole old value.
    if (edit.remove) {
      if (parent.cut) return false;
      if (m != kNone) remove(parent, m);
    } else if (m != kNone) {
      Member& member = parent.members[static_cast<std::size_t>(m)];
      if (member.child != kNone && at(member.child).cut) return false;
      if (m == parent.touching) return false;
      update(member, edit.value);
    } else {
      if (parent.cut) return false;
      add(node, edit);
    }
    return true;
  }

  // A value's whitespace before and after it, and the value between.
  static void split(Value value, Value& lead, Value& core, Value& trail) {
    const Byte* b = value.begin;
    const Byte* e = value.end;
    while (b < e && json::is_ws(*b)) ++b;
    const Byte* t = json::trim_ws_end(b, e);
    lead = text_of(value.begin, b);
    core = text_of(b, t);
    trail = text_of(t, e);
  }

  // The value is cut from its first byte to its last; whitespace the new
  // value brings stays around it.
  void update(Member& m, Value value) {
    Value lead, core, trail;
    split(value, lead, core, trail);
    m.lead = join(m.lead, lead);
    m.value = core;
    m.known = static_cast<std::uint32_t>(core.size());
    m.child = kNone;
    m.post = join(trail, m.post);
  }

  // The cut runs from the end of the value before to the end of this one;
  // a first member goes with the comma after it.
  static void remove(Node& node, std::int32_t id) {
    Member& m = node.members[static_cast<std::size_t>(id)];
    if (m.prev != kNone) node.members[static_cast<std::size_t>(m.prev)].post = m.post;
    else if (m.next == kNone) node.inner = m.post;
    unlink(node, id);
  }

  // After the last value, or inside an empty object; pretty-printed when
  // the `}` stands on its own line, indented as the line the last value
  // ends on.
  void add(std::int32_t node_id, const Edit& edit) {
    Node& node = at(node_id);
    Member m;
    m.name = edit.keys.back();
    Value trail;
    split(edit.value, m.lead, m.value, trail);
    m.known = static_cast<std::uint32_t>(m.value.size());
    const bool has_previous = node.last != kNone;
    const Value ws =
        has_previous ? node.members[static_cast<std::size_t>(node.last)].post : node.inner;
    const Byte* lf = nullptr;
    for (const Byte* p = ws.end; p > ws.begin;)
      if (*--p == '\n') {
        lf = p;
        break;
      }
    static const Byte kColon[] = {':', ' '};
    static const Byte kSpace = ' ';
    // A new member after another is spaced as that one is.
    const MemberSpacing spacing = has_previous ? spacing_of_last_member(node_id) : MemberSpacing{};
    const Value colon = spacing.found ? copy({text_of(spacing.colon)}) : Value{};
    if (!lf) {
      if (has_previous) {
        // The comma is written between members; the blanks after it lead.
        if (spacing.found && spacing.has_comma) m.pre = copy({text_of(std::string_view(spacing.comma).substr(1))});
        else if (spacing.found && !spacing.colon.empty() && spacing.colon.back() == ' ')
          m.pre = {&kSpace, &kSpace + 1};
        m.head = copy({edit.quoted, spacing.found ? colon : Value{kColon, kColon + 1}});
        Node& same = at(node_id);
        Value& last_post = same.members[static_cast<std::size_t>(same.last)].post;
        m.post = join(trail, last_post);
        last_post = {};
      } else {
        m.head = copy({edit.quoted, {kColon, kColon + 1}});
        m.pre = ws;
        m.post = trail;
        node.inner = {};
      }
    } else {
      static const Byte kNewline[] = {'\r', '\n'};
      const Value newline = lf > ws.begin && lf[-1] == '\r' ? Value{kNewline, kNewline + 2}
                                                            : Value{kNewline + 1, kNewline + 2};
      const Value closing = text_of(lf + 1, ws.end);
      m.head = copy({edit.quoted, spacing.found ? colon : Value{kColon, kColon + 2}});
      if (!has_previous) {
        static const Byte kUnits[] = {'\t', ' ', ' '};
        const bool tab = std::memchr(closing.begin, '\t', closing.size()) != nullptr;
        m.pre = copy({ws, tab ? Value{kUnits, kUnits + 1} : Value{kUnits + 1, kUnits + 3}});
        m.post = copy({trail, newline, closing});
        node.inner = {};
      } else {
        const Value indent =
            copy({text_of(editing::indent_of_last_value(nodes_, node_id, text_of(begin_, root_)))});
        Node& same = at(node_id);
        Member& last = same.members[static_cast<std::size_t>(same.last)];
        m.pre = copy({newline, indent});
        m.post = join(trail, last.post);
        last.post = {};
      }
    }
    Node& target = at(node_id);
    target.members.push_back(m);
    link(target, static_cast<std::int32_t>(target.members.size() - 1));
  }

  template <class Want>
  void read_back(std::int32_t node_id, Want want) {
    editing::read_back(nodes_, node_id, text_of(begin_, root_), want);
  }

  // The spacing of the node's last member, read back over the text as
  // edited so far (see member_spacing.h).
  MemberSpacing spacing_of_last_member(std::int32_t node_id) {
    const Node& node = at(node_id);
    const Member& last = node.members[static_cast<std::size_t>(node.last)];
    // A value an edit set is stepped over, not read: a document's may hold
    // a \u that four hexadecimal digits do not follow, which reads back
    // otherwise.
    const std::size_t value_size = last.child == kNone ? last.known : 0;
    // Most members show their spacing within a few hundred bytes.
    constexpr std::size_t kFirstWindow = 512;
    for (std::size_t limit = value_size < kFirstWindow / 2 ? kFirstWindow : kMemberSpacingWindow;;
         limit = kMemberSpacingWindow) {
      std::vector<Value> pieces;
      std::size_t total = 0;
      bool whole = true;
      read_back(node_id, [&](Value piece) {
        pieces.push_back(piece);
        total += piece.size();
        whole = total < limit;
        return whole;
      });
      std::string window(std::min(total, limit), '\0');
      std::size_t at = window.size();
      std::size_t unread = steps_over(window.size(), value_size) ? value_size : 0;
      for (const Value& piece : pieces) {
        const std::size_t n = std::min<std::size_t>(piece.size(), at);
        if (n == 0) continue;  // an empty piece may have no bytes to point at
        at -= n;
        // The value is the first piece; its bytes stay unread.
        const std::size_t skip = std::min(unread, n);
        unread -= skip;
        if (n > skip) std::memcpy(&window[at], piece.end - n, n - skip);
        if (at == 0) break;
      }
      MemberSpacing spacing = member_spacing(reinterpret_cast<const Byte*>(window.data()),
                                             window.size(), whole, value_size);
      if (spacing.complete || limit == kMemberSpacingWindow) return spacing;
    }
  }

  // a then b, as one text.
  Value join(Value a, Value b) {
    if (a.size() == 0) return b;
    if (b.size() == 0) return a;
    if (a.end == b.begin) return {a.begin, b.end};
    return copy({a, b});
  }

  Value copy(std::initializer_list<Value> parts) {
    std::size_t n = 0;
    for (const Value& t : parts) n += t.size();
    if (n == 0) return {};
    if (room_ < n) {
      const std::size_t size = n > kChunk ? n : kChunk;
      out_.storage.emplace_back(new Byte[size]);
      chunk_ = out_.storage.back().get();
      room_ = size;
    }
    Byte* at = chunk_;
    for (const Value& t : parts) {
      if (t.size()) std::memcpy(chunk_, t.begin, t.size());
      chunk_ += t.size();
    }
    room_ -= n;
    return {at, chunk_};
  }

  // A comma: the document's own where the text before it ends there, so
  // that the untouched members stay one piece.
  void comma(Value before) {
    if (before.begin >= begin_ && before.end < end_ && *before.end == ',' &&
        out_.pieces.extend(before.end, before.end + 1))
      return;
    out_.pieces.add(std::string_view(","));
  }

  void put(Value t) {
    if (t.size()) out_.pieces.add(t.begin, t.end);
  }

  void write() {
    out_.pieces.add(begin_, root_);
    struct Step {
      std::int32_t node;
      std::int32_t member;
      bool resume;  // the member's object value was written
    };
    std::vector<Step> stack;
    auto enter = [&](std::int32_t id) {
      const Node& node = at(id);
      put({node.open, node.open + 1});
      if (node.first == kNone) put(node.inner);
      stack.push_back({id, node.first, false});
    };
    enter(0);
    while (!stack.empty()) {
      Step& s = stack.back();
      const Node& node = at(s.node);
      if (s.resume) {
        const Member& m = node.members[static_cast<std::size_t>(s.member)];
        put(m.post);
        if (m.next != kNone) comma(m.post);
        s.member = m.next;
        s.resume = false;
      }
      bool entered = false;
      while (s.member != kNone) {
        const Member& m = node.members[static_cast<std::size_t>(s.member)];
        put(m.pre);
        put(m.head);
        put(m.lead);
        if (m.child != kNone) {
          s.resume = true;
          entered = true;
          enter(m.child);
          break;
        }
        put(m.value);
        put(m.post);
        if (m.next != kNone) comma(m.post.size() ? m.post : m.value);
        s.member = m.next;
      }
      if (entered) continue;
      put(node.tail);
      if (!node.cut) put({node.close, node.close + 1});
      stack.pop_back();
    }
    if (!at(0).cut) out_.pieces.add(root_end_, end_);
  }

  static constexpr std::size_t kChunk = 16384;

  const Byte* const begin_;
  const Byte* const end_;
  const Byte* const root_;
  const Byte* root_end_;  // checked: set once the walk read the root whole
  Edited& out_;
  const bool checked_;
  std::vector<std::unique_ptr<Node>> nodes_;  // held apart: references to them stay valid
  // The names the edits need in the root, 1 until the walk meets them, and
  // how many it has not met (kAll: the root is read whole).
  static constexpr std::size_t kAll = static_cast<std::size_t>(-1);
  editing::NameTable root_names_;
  std::size_t unread_ = kAll;
  Byte* chunk_ = nullptr;
  std::size_t room_ = 0;
};

}  // namespace

std::int64_t editing::edit_in_one_pass(const Byte* begin, const Byte* end, const Byte* root,
                                       const Byte* root_end, const Edit* edits, std::size_t count,
                                       Edited& out, bool checked) {
  if (count == 0) {
    out.pieces.add(begin, end);
    return -1;
  }
  Editor editor(begin, end, root, root_end, out, checked);
  return editor.run(edits, count);
}

}  // namespace pkgdoc::package
