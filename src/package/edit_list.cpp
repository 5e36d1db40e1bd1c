// The packed edit list, read with bounds, and its values checked; the
// indent a new member takes after the last one.
#include "edit_list.h"

#include <cstring>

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
  bool bytes(Value& out) {
    std::uint32_t n = 0;
    if (!u32(n) || static_cast<std::size_t>(end_ - p_) < n) return false;
    out = {p_, p_ + n};
    p_ += n;
    return true;
  }

 private:
  const Byte* p_;
  const Byte* end_;
};

// A value as setProperty takes one: one JSON value, and, stricter than
// reading, every \u followed by four hexadecimal digits. False with `stop`
// saying what is wrong.
bool checked_value(Value value, EditStop& stop) {
  const json::Lookup check = json::validate_document(value.begin, value.end);
  if (check.failed()) {
    stop.fault = check.fault;
  } else {
    // Valid text: every backslash is in a string and starts an escape, and
    // the string's closing quote stops the digits' check within the text.
    const Byte* p = value.begin;
    while (!stop.bad_escape &&
           (p = static_cast<const Byte*>(
                std::memchr(p, '\\', static_cast<std::size_t>(value.end - p))))) {
      if (p[1] == 'u')
        for (int k = 2; k < 6 && !stop.bad_escape; ++k)
          if (!json::is_hex(p[k])) stop.bad_escape = p + k;
      p += 2;
    }
    if (!stop.bad_escape) return true;
  }
  stop.why = EditStop::Why::kValue;
  stop.value_begin = value.begin;
  stop.value_end = value.end;
  return false;
}

}  // namespace

EditStop read_list(EditList list, std::vector<Edit>& edits) {
  EditStop stop;
  ListReader in(list);
  std::uint32_t count = 0;
  const auto bad = [&] {
    stop.why = EditStop::Why::kList;
    return std::move(stop);
  };
  if (!in.u32(count)) return bad();
  for (std::uint32_t i = 0; i < count; ++i) {
    stop.index = i;
    Edit edit;
    std::uint32_t kind = 0;
    std::uint32_t key_count = 0;
    if (!in.u32(kind) || (kind & 3) > 2 || kind > 6 || !in.u32(key_count)) return bad();
    if ((kind & 3) == 2) {
      stop.why = EditStop::Why::kCaller;
      return stop;
    }
    edit.remove = (kind & 3) == 1;
    edit.refused = (kind & 4) != 0;
    if (edit.refused != (key_count == 0)) return bad();
    for (std::uint32_t k = 0; k < key_count; ++k) {
      Value key;
      if (!in.bytes(key)) return bad();
      edit.keys.push_back(view_of(key));
    }
    if (!edit.remove) {
      if (!in.bytes(edit.quoted) || !in.bytes(edit.value)) return bad();
      if (!checked_value(edit.value, stop)) return stop;
    }
    edits.push_back(std::move(edit));
  }
  return EditStop{};
}

std::string indent_of_last_value(const std::vector<std::unique_ptr<Node>>& nodes,
                                 std::int32_t node_id, Value before_root) {
  std::vector<Value> seen;
  const Byte* from = nullptr;
  read_back(nodes, node_id, before_root, [&](Value piece) {
    seen.push_back(piece);
    const Byte* p = piece.end;
    while (p > piece.begin && p[-1] != '\n') --p;
    if (p == piece.begin) return true;
    from = p;
    return false;
  });
  // From the line feed on, through the pieces read since.
  const std::size_t count = seen.size();
  std::string indent;
  if (!from && count > 0) from = seen[count - 1].begin;
  for (std::size_t i = count; i-- > 0;) {
    const Value t = seen[i];
    const Byte* p = from && from >= t.begin && from <= t.end ? from : t.begin;
    from = nullptr;
    for (; p < t.end; ++p) {
      if (*p != ' ' && *p != '\t') return indent;
      indent += static_cast<char>(*p);
    }
  }
  return indent;
}

}  // namespace pkgdoc::package::editing
