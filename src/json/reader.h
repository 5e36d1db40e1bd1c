// The JSON reader: validation, skipping, string decoding and key-path lookup
// over raw UTF-8 bytes, without building a tree. Walks over the entries of a
// container go through the cursor of cursor.h.
//
// Every function works on a half-open byte range and never reads at or past
// its end: callers hand in Buffer memory, which has no terminator and no
// padding. Nothing here recurses over the nesting of the input; containers
// are tracked in a bit stack, so there is no depth limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pkgdoc::json {

using Byte = std::uint8_t;

// Why the reader gave up. The texts are returned by reason_text().
enum class Reason : std::uint8_t {
  kNone,
  kEof,                        // "EOF while parsing"
  kExpectedColon,              // "Expected this character to be a ':' while parsing"
  kExpectedObjectCommaOrEnd,   // "... either a ',' or a '}' while parsing"
  kExpectedArrayCommaOrEnd,    // "... either a ',' or a ']' while parsing"
  kExpectedKeyOrEnd,           // "Expected this character to be '\"' or '}'"
  kInvalidLiteral,             // "Invalid literal (`true`, `false`, or a `null`) while parsing"
  kInvalidValue,               // "Invalid JSON value"
  kInvalidNumber,              // "Invalid number"
  kFloatNotFinite,             // "Float number must be finite, not be Infinity or NaN"
  kInvalidEscape,              // "Invalid escape chars"
  kInvalidUnicode,             // "Invalid unicode code point"
  kInvalidSurrogate,           // "Invalid surrogate Unicode code point"
  kControlChar,                // "Control character found while parsing a string"
  kInvalidUtf8,                // "Invalid UTF-8 characters in json"
  kTrailing,                   // "JSON has non-whitespace trailing characters after the value"
  kNotObject,                  // "invalid type: {found}, expected a JSON object"
  // The record reader's, rendered from the fault's fields:
  kInvalidType,     // "invalid type: {found}, expected {expected}"
  kInvalidU32,      // "invalid value: {found}, expected u32"
  kDuplicateField,  // "duplicate field `{expected}`"
  kInvalidLength,   // "invalid length {count}, expected {expected} with {total} elements"
  kNoVariant,       // "data did not match any variant of untagged enum RepositoryRaw"
  kTooLarge,        // "Only support JSON less than 4 GB, ... len is {count}", no position
};

// The fixed text of a reason; kNotObject gives only its prefix "invalid type",
// and the record reader's reasons give "".
const char* reason_text(Reason reason);

// A positioned failure: what failed and where, the one failure the core
// hands back; render() makes its message. `at` is the byte at which the
// reader gave up: the unexpected byte, the last byte of the text for kEof,
// and for kNotObject, kInvalidType and kInvalidU32 the last byte of the
// value found, whose first byte is `value`.
struct Fault {
  Reason reason = Reason::kNone;
  const Byte* at = nullptr;
  const Byte* value = nullptr;
  // When set, the message is rendered over the text from text_begin (a
  // record read within a document: its own text) or up to text_end (a
  // lookup checks UTF-8 no further than the located value, and its message
  // shows no more either).
  const Byte* text_begin = nullptr;
  const Byte* text_end = nullptr;
  std::string_view expected = {};  // the record reader's: what was expected, or the key
  std::uint64_t count = 0;    // kInvalidLength: elements read; kTooLarge: the length
  std::uint32_t total = 0;    // kInvalidLength: the record's member count
};

// The kind of a value, from its first byte.
enum class Kind : std::uint8_t { kObject, kArray, kString, kBoolean, kNull, kNumber };
inline Kind kind_of(Byte first) {
  switch (first) {
    case '{': return Kind::kObject;
    case '[': return Kind::kArray;
    case '"': return Kind::kString;
    case 't': case 'f': return Kind::kBoolean;
    case 'n': return Kind::kNull;
    default: return Kind::kNumber;
  }
}

inline bool is_ws(Byte c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of a hexadecimal digit, either case; -1 for any other byte.
inline int hex_value(Byte c) {
  if (c >= '0' && c <= '9') return c - '0';
  const int lower = c | 0x20;
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}
inline bool is_hex(Byte c) { return hex_value(c) >= 0; }

// First byte at or after p that is not JSON whitespace, or end.
const Byte* skip_ws(const Byte* p, const Byte* end);

// One past the last byte of [begin, end) that is not whitespace (begin if none).
inline const Byte* trim_ws_end(const Byte* begin, const Byte* end) {
  while (end > begin && is_ws(end[-1])) --end;
  return end;
}

// Called at the first byte of a value (whitespace already skipped); checks its
// syntax and returns one past its last byte, or nullptr with `fault` set. The
// four bytes after \u are passed over unexamined; UTF-8 is not checked here.
[[nodiscard]] const Byte* skip_value(const Byte* p, const Byte* end, Fault& fault);

// Called at the first byte of a value known to be well formed (checked
// before, as a Package's bytes are): one past its last byte, or nullptr when
// the bytes end first. A container is skimmed by counting brackets outside
// strings a block at a time, a scalar read by skip_value; nothing else is
// checked. Bytes changed since they were checked give a meaningless answer,
// but nothing past end is read.
const Byte* skip_validated_value(const Byte* p, const Byte* end);

// Called at an opening quote; returns one past the closing quote, or nullptr
// with `fault` set. `has_escape` tells whether a backslash occurred.
[[nodiscard]] const Byte* skip_string(const Byte* p, const Byte* end, Fault& fault,
                                      bool& has_escape);

// Offset of the first byte of the first invalid UTF-8 sequence (RFC 3629) in
// [begin, end), or nullptr when all of it is valid. A sequence cut off by end
// is invalid.
const Byte* find_invalid_utf8(const Byte* begin, const Byte* end);

// Decodes the string whose raw text (quotes included) is [begin, end) into
// `out` (appended). Returns kNone, kInvalidEscape, kInvalidUnicode or
// kInvalidSurrogate; `at` is set to the offending byte on failure.
Reason decode_string(const Byte* begin, const Byte* end, std::string& out,
                     const Byte** at = nullptr);

// The text of a string value: the bytes between the quotes when it has no
// backslash, else decoded into `scratch`. False when its escapes do not decode
// or the raw text is not a string.
bool string_text(const Byte* begin, const Byte* end, std::string& scratch,
                 std::string_view& text);

// What a lookup or a read came to: found, absent, or failed with the fault
// that says what failed and where (set only then). A read of a value that
// cannot be absent is found or failed.
struct [[nodiscard]] Result {
  enum class Outcome : std::uint8_t { kFound, kAbsent, kFailed };
  Outcome outcome = Outcome::kAbsent;
  Fault fault;  // kFailed

  bool found() const { return outcome == Outcome::kFound; }
  bool failed() const { return outcome == Outcome::kFailed; }
};
inline Result found() { return {Result::Outcome::kFound, {}}; }
inline Result absent() { return {}; }
inline Result failed(const Fault& fault) { return {Result::Outcome::kFailed, fault}; }
// Found when `is_found`, else absent.
inline Result found_if(bool is_found) { return is_found ? found() : absent(); }

// A Result that, found, carries the value's raw text.
struct [[nodiscard]] Lookup : Result {
  const Byte* value_begin = nullptr;  // kFound: the value's raw text
  const Byte* value_end = nullptr;
};
inline Lookup found(const Byte* begin, const Byte* end) { return {found(), begin, end}; }

// Validates a whole document: UTF-8, one value surrounded only by
// whitespace. Found with the value's bytes, or failed; never absent.
Lookup validate_document(const Byte* begin, const Byte* end);

// Key-path lookup. Walks `keys` down from the value at the start of
// [begin, end) (leading whitespace allowed) and reads the located value.
// With check_utf8, the bytes from begin to the end of the located value must
// be valid UTF-8; without it UTF-8 is not examined, for bytes known to be
// valid (the module's own lookups all check).
Lookup lookup(const Byte* begin, const Byte* end, const std::string_view* keys,
              std::size_t key_count, bool check_utf8);

// The lookup in its steps, for the edit positions, which walk the parent's
// members themselves. locate() walks the keys and stops at the located
// value's first byte (value_begin; value_end is not set) without reading it;
// read_located() reads that value as lookup() does. not_an_object() is the
// failure of a key applied to the value at p, which is not an object: the
// value is read whole first, so that its own faults come first.
Lookup locate(const Byte* begin, const Byte* end, const std::string_view* keys,
              std::size_t key_count);
Lookup read_located(const Byte* begin, const Byte* end, const Byte* value, bool check_utf8);
Lookup not_an_object(const Byte* begin, const Byte* p, const Byte* end);

// Describes the value whose raw text is [begin, end) as an invalid-type
// message does: "null", "boolean `true`", "integer `3`", "floating point
// `1.5`", "string \"x\"", "sequence", "map". `finite` is cleared for a number
// that reads as infinite.
std::string describe_value(const Byte* begin, const Byte* end, bool* finite = nullptr);

// The position part of a reader error message for error byte `at` within the
// text [begin, end): " at line L column C\n\n\t<fragment>\n\t<marker>\n".
std::string position_part(const Byte* begin, const Byte* end, const Byte* at);

// The full reader error message of `fault` within the text [begin, end).
std::string render(const Byte* begin, const Byte* end, const Fault& fault);

}  // namespace pkgdoc::json
