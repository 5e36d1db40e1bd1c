// The spacing of a member read backward over its text: strings are found by
// their closing quote and the first quote before it that no odd run of
// backslashes precedes, within one line; a value that is an object or an
// array is read back over by counting brackets outside strings, or entered
// when it reaches further back than the window, as its own last member is
// spaced like the rest of the document.
#include "member_spacing.h"

namespace pkgdoc::package {

namespace {

bool is_blank(Byte c) { return c == ' ' || c == '\t'; }

bool is_scalar(Byte c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '.' ||
         c == '+' || c == '-';
}

class BackwardReader {
 public:
  BackwardReader(const Byte* text, long size, long floor) : t_(text), size_(size), floor_(floor) {}

  // The byte at `at`; none before the text.
  int at(long i) const {
    if (i < floor_) hit_ = true;
    return i >= 0 && i < size_ ? t_[i] : -1;
  }
  // Whether a stop above the floor made the answer: a loop stopped there,
  // or a byte below it was asked for.
  bool above(long i) const {
    if (i > floor_) return true;
    hit_ = true;
    return false;
  }
  bool hit() const { return hit_; }

  // The quote that opens the string closed at `close`; -1 past the floor or
  // at a line break.
  long string_start(long close) const {
    for (long i = close - 1; above(i + 1); --i) {
      if (t_[i] == '\n') return -1;
      if (t_[i] != '"') continue;
      long slashes = 0;
      while (above(i - slashes) && t_[i - 1 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 0) return i;
    }
    return -1;
  }

  // The bracket that opens the container closed at `close`; -1 past the floor.
  long container_start(long close) const {
    long depth = 0;
    for (long i = close; above(i + 1); --i) {
      const Byte c = t_[i];
      if (c == '"') {
        i = string_start(i);
        if (i < 0) return -1;
      } else if (c == '}' || c == ']') {
        ++depth;
      } else if ((c == '{' || c == '[') && --depth == 0) {
        return i;
      }
    }
    return -1;
  }

  long floor() const { return floor_; }
  std::string text(long from, long to) const {
    return std::string(reinterpret_cast<const char*>(t_ + from), static_cast<std::size_t>(to - from));
  }

 private:
  const Byte* t_;
  long size_;
  long floor_;
  mutable bool hit_ = false;
};

// The first byte of the window that is read.
long floor_of(std::size_t size) {
  const long end = static_cast<long>(size);
  return end > static_cast<long>(kMemberSpacingWindow - 1)
             ? end - static_cast<long>(kMemberSpacingWindow - 1)
             : 0;
}

}  // namespace

bool steps_over(std::size_t size, std::size_t value_size) {
  return value_size != 0 && value_size <= size &&
         static_cast<long>(size - value_size) > floor_of(size);
}

MemberSpacing member_spacing(const Byte* window, std::size_t size, bool whole,
                             std::size_t value_size) {
  MemberSpacing out;
  const long end = static_cast<long>(size);
  const long floor = floor_of(size);
  const BackwardReader r(window, end, floor);
  // A window that is not the whole text, nor as far as the text is read,
  // answers only when the reading never came down to its start.
  const bool exact = whole || size >= kMemberSpacingWindow;
  out.complete = exact;
  const auto done = [&]() -> MemberSpacing& {
    if (!exact && r.hit()) out = MemberSpacing{};
    else out.complete = true;
    return out;
  };
  long at = end;
  long start = -1;
  // Read back over a valid value (four hexadecimal digits after each \u),
  // strings and brackets land on its first
  // byte whenever that lies above the floor, without a byte below it asked.
  if (steps_over(size, value_size)) start = end - static_cast<long>(value_size);
  while (start < 0 && r.above(at) && (r.at(at - 1) == '}' || r.at(at - 1) == ']')) {
    start = r.container_start(at - 1);
    if (start >= 0) break;
    --at;
    while (r.above(at) && json::is_ws(static_cast<Byte>(r.at(at - 1)))) --at;
  }
  if (start < 0) {
    if (r.at(at - 1) == '"') {
      start = r.string_start(at - 1);
    } else {
      for (start = at; r.above(start) && is_scalar(static_cast<Byte>(r.at(start - 1)));) --start;
    }
  }
  if (!r.above(start) || start == at) return done();
  long colon_end = start;
  while (r.above(colon_end) && is_blank(static_cast<Byte>(r.at(colon_end - 1)))) --colon_end;
  if (r.at(colon_end - 1) != ':') return done();
  long name_end = colon_end - 1;
  while (r.above(name_end) && is_blank(static_cast<Byte>(r.at(name_end - 1)))) --name_end;
  if (r.at(name_end - 1) != '"') return done();
  const long name_start = r.string_start(name_end - 1);
  if (name_start < 0) return done();
  long comma = name_start;
  while (r.above(comma) && is_blank(static_cast<Byte>(r.at(comma - 1)))) --comma;
  out.found = true;
  out.colon = r.text(name_end, start);
  if (r.at(comma - 1) == ',') {
    out.has_comma = true;
    out.comma = r.text(comma - 1, name_start);
  }
  return done();
}

}  // namespace pkgdoc::package
