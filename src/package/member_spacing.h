// How the member before a new one is spaced: the bytes between its name and
// its value (": "), and those from the comma before it to its name (", "),
// read backward from the end of its value.
#pragma once

#include <cstddef>
#include <string>

#include "../json/reader.h"

namespace pkgdoc::package {

using json::Byte;

// How far back the spacing is looked for, and one byte more: a read that
// stops at that distance looks at the byte before it.
constexpr std::size_t kMemberSpacingWindow = 4097;

struct MemberSpacing {
  bool found = false;  // no member shows it within the window
  bool complete = false;  // false: ask again with a window as far back as the text is read
  std::string colon;
  bool has_comma = false;
  std::string comma;  // from the comma on
};

// Over the last `size` bytes of the text before a value's end, at most
// kMemberSpacingWindow of them; `whole` when they are all of the text. A
// shorter window answers where the reading stays within it, and says
// otherwise (complete false). `value_size`, where not 0: the window's last
// that many bytes are one valid JSON value with four hexadecimal digits
// after every \u, which reading back finds starting at its first byte, so
// they are not read (nor need be copied in).
MemberSpacing member_spacing(const Byte* window, std::size_t size, bool whole,
                             std::size_t value_size = 0);

// Whether member_spacing steps over a value of `value_size` bytes at the end
// of a window of `size`: where it does not, it reads the value's bytes.
bool steps_over(std::size_t size, std::size_t value_size);

}  // namespace pkgdoc::package
