// JavaScript's reading of JSON values: truthiness, String() and own
// properties in Object.keys() order.
#include "js_value.h"

#include <cmath>

#include "../json/cursor.h"
#include "../json/decimal.h"

namespace pkgdoc::package {

using json::ValidatedCursor;

// Reads spans of validated JSON text the way JavaScript would, without building a tree: the first
// byte of a Value decides its kind. Numbers and strings are decoded by js_number_of and string_of,
// on which truthy and js_string rest. Entries::read clears its state, then lists an object, array
// or string into map_. Values from objects and arrays point into the caller's text, while a
// string's units point into units_, so they last only until the next read or clear.
double js_number_of(Value v) { return json::decimal::read(v.begin, v.end); }

void append_js_number_text(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-Infinity" : "Infinity";
    return;
  }
  if (d == 0) {  // -0 too
    out += '0';
    return;
  }
  const json::decimal::Shortest s = json::decimal::shortest(d);
  if (s.negative) out += '-';
  // d = 0.digits x 10^n, with k digits.
  const int k = s.count, n = s.exponent + 1;
  const std::string_view digits(s.digits, static_cast<std::size_t>(k));
  // An integer with up to 21 digits, padded with zeros: 150 has digits 15 and n = 3, so one zero
  // follows. 1e21 has n = 22 and falls through to the exponent form.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // Here k > n, so digits remain after the point: 12.5 has digits 125 and n = 2.
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // 0.000001 has n = -5 and gets five zeros after the point; 1e-7 has n = -6 and takes the
    // exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    const int e = n - 1;
    out += e < 0 ? "e-" : "e+";
    out += std::to_string(e < 0 ? -e : e);
  }
}

bool truthy(Value v) {
  if (!v.begin) return false;
  switch (*v.begin) {
    case 'f': case 'n': return false;
    // The span includes both quotes, so an empty string is exactly two bytes.
    case '"': return v.end - v.begin > 2;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      // 1e-400 reads as 0 as surely as -0.0 does.
      return js_number_of(v) != 0;
    default: return true;
  }
}

bool string_of(Value v, std::string& out) {
  // Returns before out is touched, which js_string relies on when it goes on to append to the same
  // string.
  if (!v.is_string()) return false;
  std::string_view text;
  out.clear();
  if (!json::string_text(v.begin, v.end, out, text)) return false;
  // The text may be a view outside out; only then is it copied.
  if (text.data() != out.data()) out.assign(text);
  return true;
}

namespace {

// String() of a value that is not an array, appended.
void append_scalar(std::string& out, Value v) {
  std::string text;
  // Reads the first byte unchecked, so an absent value must be handled by the caller, as js_string
  // does.
  switch (*v.begin) {
    case '"':
      if (string_of(v, text)) out += text;
      return;
    case '{': out += "[object Object]"; return;
    case 't': out += "true"; return;
    case 'f': out += "false"; return;
    case 'n': out += "null"; return;
    default: append_js_number_text(out, js_number_of(v)); return;
  }
}

}  // namespace

std::string js_string(Value v) {
  if (!v.begin) return "undefined";
  std::string out;
  if (string_of(v, out)) return out;
  if (*v.begin != '[') {
    append_scalar(out, v);
    return out;
  }
  // Array.prototype.join at every depth, in one pass over the text: nested
  // arrays add their commas, null elements nothing.
  for (const Byte* p = v.begin; p < v.end;) {
    // Brackets add nothing, so [1,[2,null],3] gives "1,2,,3". Commas inside strings and objects
    // are never met here, since those values are skipped whole.
    switch (*p) {
      case '[': case ']': case ' ': case '\t': case '\n': case '\r': ++p; continue;
      case ',': out += ','; ++p; continue;
      case 'n': p += 4; continue;
      default: break;
    }
    const Byte* end = json::skip_validated_value(p, v.end);
    if (!end) break;  // bytes changed since they were checked
    append_scalar(out, {p, end});
    p = end;
  }
  return out;
}

bool inherited_name(std::string_view key) {
  static constexpr std::string_view kNames[] = {
      "constructor",      "__defineGetter__", "__defineSetter__", "hasOwnProperty",
      "__lookupGetter__", "__lookupSetter__", "isPrototypeOf",    "propertyIsEnumerable",
      "toString",         "valueOf",          "__proto__",        "toLocaleString"};
  for (std::string_view name : kNames) {
    if (key == name) return true;
  }
  return false;
}

bool array_index(std::string_view key, std::uint64_t& n) {
  // Ten digits at most keep n far from overflowing. "0" is an index, "01" is not.
  if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return false;
  n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  // 4294967294 is the largest index; 4294967295 is an ordinary name.
  return n < 4294967295ULL;
}

const Byte* Entries::read(Value v) {
  map_.clear();
  units_.clear();
  complete_ = true;
  if (!v.begin) return nullptr;
  if (*v.begin == '[') read_array(v);
  if (*v.begin == '"') read_string(v);
  // Arrays and strings are listed by now, already in index order, and return null just as scalars
  // do.
  if (!v.is_object()) return nullptr;
  ValidatedCursor members = ValidatedCursor::members(v.begin, v.end);
  while (members.next()) {
    const Value value{members.value_begin(), members.value_end()};
    if (!value.end) break;  // bytes changed since they were checked
    map_.put(members.name(), value);
  }
  js_order(map_);
  return members.close() ? members.close() + 1 : nullptr;
}

void Entries::read_array(Value array) {
  ValidatedCursor elements = ValidatedCursor::elements(array.begin, array.end);
  std::size_t count = 0;
  // Counts on a copy of the cursor, so elements still stands at the start. Over the limit, nothing
  // is listed and complete_ turns false.
  for (ValidatedCursor counted = elements; counted.next();) {
    if (++count > kMaxListed) {
      complete_ = false;
      return;
    }
  }
  for (std::size_t i = 0; elements.next(); ++i) {
    const Value value{elements.value_begin(), elements.value_end()};
    if (!value.end) break;
    map_.put(std::to_string(i), value);
  }
}

void Entries::read_string(Value string) {
  std::string text;
  if (!string_of(string, text)) return;
  // Each UTF-16 unit as the JSON text of a one-unit string, all of them
  // written before any value points at them.
  std::vector<std::size_t> ends;
  auto add_unit = [&](std::uint32_t unit, const Byte* utf8, std::size_t length) {
    static const char kHex[] = "0123456789abcdef";
    units_.push_back('"');
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      for (char c : {'\\', 'u'}) units_.push_back(static_cast<Byte>(c));
      for (int shift = 12; shift >= 0; shift -= 4) units_.push_back(static_cast<Byte>(kHex[(unit >> shift) & 15]));
    } else if (unit == '"' || unit == '\\') {
      units_.push_back('\\');
      units_.push_back(static_cast<Byte>(unit));
    } else if (unit < 0x20) {
      for (char c : {'\\', 'u', '0', '0'}) units_.push_back(static_cast<Byte>(c));
      units_.push_back(static_cast<Byte>(kHex[unit >> 4]));
      units_.push_back(static_cast<Byte>(kHex[unit & 15]));
    } else {
      for (std::size_t k = 0; k < length; ++k) units_.push_back(utf8[k]);
    }
    units_.push_back('"');
    // Offsets, not pointers, because units_ may move as it grows.
    ends.push_back(static_cast<std::uint32_t>(units_.size()));
  };
  const auto* p = reinterpret_cast<const Byte*>(text.data());
  const Byte* end = p + text.size();
  std::size_t count = 0;
  // Continuation bytes count nothing, and a four-byte lead counts two, for its surrogate pair.
  for (const Byte* q = p; q < end; ++q) count += (*q & 0xC0) != 0x80 ? 1 + (*q >= 0xF0) : 0;
  if (count > kMaxListed) {
    complete_ = false;
    return;
  }
  while (p < end) {
    // The text is valid UTF-8: the lead byte gives the length.
    const std::size_t length = *p < 0x80 ? 1 : *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : 4;
    // The mask drops the lead byte's length bits: for two bytes, 0xFF >> 3 keeps the low five.
    std::uint32_t cp = length == 1 ? *p : *p & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length && p + k < end; ++k) cp = (cp << 6) | (p[k] & 0x3F);
    if (cp >= 0x10000) {
      add_unit(0xD800 + ((cp - 0x10000) >> 10), nullptr, 0);
      add_unit(0xDC00 + ((cp - 0x10000) & 0x3FF), nullptr, 0);
    } else {
      add_unit(cp, p, length);
    }
    p += length;
  }
  std::size_t begin = 0;
  // Each unit starts where the last ended: "ab" is stored as two three-byte strings, with ends 3
  // and 6.
  for (std::size_t i = 0; i < ends.size(); ++i) {
    map_.put(std::to_string(i), {units_.data() + begin, units_.data() + ends[i]});
    begin = ends[i];
  }
}

Value Entries::find(std::string_view key) const {
  const Value* value = map_.find(key);
  return value ? *value : Value{};
}

}  // namespace pkgdoc::package
