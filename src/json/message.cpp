// Reader error messages: reason texts, value descriptions and the position
// part (line, column, a fragment of the text and a marker line).
#include <algorithm>
#include <cstring>
#include <limits>

#include "json/decimal.h"
#include "json/reader.h"
#include "json/scan.h"

namespace pkgdoc::json {

// Turns a fault into the text shown to the user. render() first narrows the text to the fault's
// own bounds, then either hands a record reason to render_record() or takes the fixed sentence
// from reason_text(). Where a message names the value found, describe_value() writes it from the
// raw bytes, choosing by the first byte and reading numbers and strings further. Apart from the
// too-large message, each ends with position_part(), which works out line, column and fragment
// from the byte offset alone.
const char* reason_text(Reason reason) {
  switch (reason) {
    case Reason::kNone: return "";
    case Reason::kEof: return "EOF while parsing";
    case Reason::kExpectedColon: return "Expected this character to be a ':' while parsing";
    case Reason::kExpectedObjectCommaOrEnd:
      return "Expected this character to be either a ',' or a '}' while parsing";
    case Reason::kExpectedArrayCommaOrEnd:
      return "Expected this character to be either a ',' or a ']' while parsing";
    case Reason::kExpectedKeyOrEnd: return "Expected this character to be '\"' or '}'";
    case Reason::kInvalidLiteral:
      return "Invalid literal (`true`, `false`, or a `null`) while parsing";
    case Reason::kInvalidValue: return "Invalid JSON value";
    case Reason::kInvalidNumber: return "Invalid number";
    case Reason::kFloatNotFinite: return "Float number must be finite, not be Infinity or NaN";
    case Reason::kInvalidEscape: return "Invalid escape chars";
    case Reason::kInvalidUnicode: return "Invalid unicode code point";
    case Reason::kInvalidSurrogate: return "Invalid surrogate Unicode code point";
    case Reason::kControlChar: return "Control character found while parsing a string";
    case Reason::kInvalidUtf8: return "Invalid UTF-8 characters in json";
    case Reason::kTrailing: return "JSON has non-whitespace trailing characters after the value";
    case Reason::kNotObject: return "invalid type";
    case Reason::kInvalidType: case Reason::kInvalidU32: case Reason::kDuplicateField:
    case Reason::kInvalidLength: case Reason::kNoVariant: case Reason::kTooLarge: return "";
  }
  // Reached only by a value outside the enumerators, since the switch lists every one.
  return "";
}

namespace {

// Plain decimal with a decimal point, from the shortest round-trip digits.
std::string plain_decimal(double d) {
  // The digits are read with the point after the first one, scaled by ten to the exponent: "125"
  // with exponent 1 is 12.5.
  const decimal::Shortest sci = decimal::shortest(d);
  const std::string digits(sci.digits, static_cast<std::size_t>(sci.count));
  const int exp = sci.exponent;
  std::string out;
  if (sci.negative) out += '-';
  if (exp >= 0) {
    const std::size_t int_len = static_cast<std::size_t>(exp) + 1;
    // Too few digits to reach the point, so zeros fill the gap: "15" with exponent 3 gives
    // "1500.0". The ".0" keeps a whole float distinct from an integer.
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_len);
      out += '.';
      out.append(digits, int_len, std::string::npos);
    }
  } else {
    out += "0.";
    // The first digit sits at decimal place -exp, so "5" with exponent -3 needs two zeros and
    // gives "0.005".
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

// Tries an exact 64-bit integer first and falls back to a double when there is a fraction, an
// exponent, or a value out of range. The range must not be empty, as the first byte is read at
// once. `finite` may be null and is only ever cleared here; describe_value() sets it beforehand.
std::string describe_number(const Byte* begin, const Byte* end, bool* finite) {
  const bool negative = *begin == '-';
  bool integral = true;
  for (const Byte* p = begin; p < end; ++p) {
    if (*p == '.' || *p == 'e' || *p == 'E') integral = false;
  }
  if (integral) {
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (const Byte* p = begin + (negative ? 1 : 0); p < end; ++p) {
      const unsigned d = *p - '0';
      // Tested before multiplying, so the product cannot wrap. At magnitude 1844674407370955161 a
      // last digit of 5 still fits, giving UINT64_MAX, while 6 lowers the quotient by one and
      // counts as overflow.
      if (magnitude > (UINT64_MAX - d) / 10) {
        overflow = true;
        break;
      }
      magnitude = magnitude * 10 + d;
    }
    // A negative zero is no signed integer; it reads as the float -0.0.
    if (!overflow && !negative) return "integer `" + std::to_string(magnitude) + "`";
    // The limit 2^63 is the magnitude of the smallest signed 64-bit integer, so
    // -9223372036854775808 is still an integer and the next one down is described as a float.
    if (!overflow && negative && magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
      return "integer `-" + std::to_string(magnitude) + "`";
    }
  }
  const double d = decimal::read(begin, end);
  // Must come before plain_decimal(), which can only lay out digits.
  if (d == std::numeric_limits<double>::infinity() ||
      d == -std::numeric_limits<double>::infinity()) {
    if (finite) *finite = false;
    return d > 0 ? "floating point `inf`" : "floating point `-inf`";
  }
  return "floating point `" + plain_decimal(d) + "`";
}

void append_escaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  const Byte* p = reinterpret_cast<const Byte*>(text.data());
  const Byte* end = p + text.size();
  while (p < end) {
    std::uint32_t cp;
    p += detail::next_code_point_lossy(p, end, cp);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      out += "\\u{";
      if (cp >= 0x10) out += kHex[cp >> 4];
      out += kHex[cp & 0xF];
      out += '}';
    } else {
      detail::append_utf8(out, cp);  // U+FFFD for an invalid sequence
    }
  }
}

bool is_continuation(Byte c) { return (c & 0xC0) == 0x80; }

}  // namespace

// The first byte alone picks the kind, and a byte that starts no other kind is taken for a number,
// so the value should have passed the syntax check. `finite` is set up front and so is meaningful
// for every kind; an empty range gives "".
std::string describe_value(const Byte* begin, const Byte* end, bool* finite) {
  if (finite) *finite = true;
  if (begin >= end) return "";
  switch (kind_of(*begin)) {
    case Kind::kObject: return "map";
    case Kind::kArray: return "sequence";
    case Kind::kNull: return "null";
    case Kind::kBoolean: return *begin == 't' ? "boolean `true`" : "boolean `false`";
    case Kind::kNumber: return describe_number(begin, end, finite);
    case Kind::kString: {
      std::string scratch;
      std::string_view text;
      // When the escapes do not decode, such as a lone surrogate, the raw text is shown instead,
      // quotes included, and append_escaped() then escapes those quotes and backslashes. `text`
      // may point into `scratch`, which must outlive it.
      if (!string_text(begin, end, scratch, text)) {
        text = std::string_view(reinterpret_cast<const char*>(begin), end - begin);
      }
      std::string out = "string \"";
      append_escaped(out, text);
      out += '"';
      return out;
    }
  }
  return "";
}

std::string position_part(const Byte* begin, const Byte* end, const Byte* at) {
  const std::size_t n = static_cast<std::size_t>(end - begin);
  std::size_t x = at > begin ? static_cast<std::size_t>(at - begin) : 0;
  if (x > n) x = n;

  std::size_t line = 1, line_start = 0;
  // Only line feeds before the error byte count, so an error on a line feed belongs to the line it
  // ends.
  for (const Byte* p = begin; p < begin + x;) {
    const Byte* lf = static_cast<const Byte*>(std::memchr(p, '\n', begin + x - p));
    if (!lf) break;
    ++line;
    p = lf + 1;
    line_start = static_cast<std::size_t>(p - begin);
  }
  const std::size_t column = x - line_start + 1;

  // The context window, widened so as not to cut UTF-8 sequences.
  std::size_t b = x >= 8 ? x - 8 : 0;
  // Eight bytes from the error byte on, itself included, cut at the end of the text: x = 3 in 20
  // ASCII bytes gives the window [0, 11).
  std::size_t e = std::min(x + 8, n);
  while (x > 8 && x - b < 17 && b > 0 && is_continuation(begin[b])) --b;
  while (x + 8 < n && e - x < 17 && e < n && is_continuation(begin[e - 1])) ++e;

  std::string out = " at line " + std::to_string(line) + " column " + std::to_string(column);
  out += "\n\n\t";
  for (const Byte* p = begin + b; p < begin + e;) {
    std::uint32_t cp;
    p += detail::next_code_point_lossy(p, begin + e, cp);
    detail::append_utf8(out, cp);  // U+FFFD for an invalid sequence
  }
  out += "\n\t";
  out.append(x - b, '.');
  out += '^';
  // The guard also keeps the unsigned subtraction from wrapping when the error is at the end of
  // the text and e equals x.
  if (e - x >= 2) out.append(e - x - 1, '.');
  out += '\n';
  return out;
}

namespace {

// The record reader's messages: their text, then the position part at `at`
// held within the text.
std::string render_record(const Byte* begin, const Byte* end, const Fault& fault) {
  std::string message;
  switch (fault.reason) {
    case Reason::kInvalidType:
      // `at` is the last byte of the value, so one more makes the half-open end.
      message = "invalid type: " + describe_value(fault.value, fault.at + 1) + ", expected ";
      message += fault.expected;
      break;
    case Reason::kInvalidU32:
      message = "invalid value: " + describe_value(fault.value, fault.at + 1) + ", expected u32";
      break;
    case Reason::kDuplicateField:
      message = "duplicate field `";
      message += fault.expected;
      message += '`';
      break;
    case Reason::kInvalidLength:
      message = "invalid length " + std::to_string(fault.count) + ", expected ";
      message += fault.expected;
      message += " with " + std::to_string(fault.total) + (fault.total == 1 ? " element" : " elements");
      break;
    case Reason::kNoVariant:
      message = "data did not match any variant of untagged enum RepositoryRaw";
      break;
    default:  // kTooLarge
      // Returns at once, since this message carries no position.
      return "Only support JSON less than 4 GB, the input JSON is too large here, len is " +
             std::to_string(fault.count);
  }
  const Byte* at = fault.at > end ? end : fault.at < begin ? begin : fault.at;
  message += position_part(begin, end, at);
  return message;
}

}  // namespace

std::string render(const Byte* begin, const Byte* end, const Fault& fault) {
  // Done before anything else, so line, column and fragment are all relative to the narrowed text.
  if (fault.text_begin) begin = fault.text_begin;
  if (fault.text_end) end = fault.text_end;
  // Depends on the declaration order in Reason: record reasons must stay from kInvalidType
  // onwards, or they would get the empty text of reason_text().
  if (fault.reason >= Reason::kInvalidType) return render_record(begin, end, fault);
  const std::size_t n = static_cast<std::size_t>(end - begin);
  Reason reason = fault.reason;
  const Byte* at = fault.at ? fault.at : end;
  // A fault beyond the narrowed end becomes an EOF, whatever its reason was.
  if (at > end) {
    at = end;
    reason = Reason::kEof;
  } else if (reason == Reason::kEof && n > 0 && at == end) {
    at = end - 1;  // the end of the text is reported at its last byte
  }
  std::string message;
  // Tests the local `reason`, so a value running past the text, already turned into an EOF above,
  // is not described.
  if (reason == Reason::kNotObject && fault.value && fault.value <= fault.at) {
    message = "invalid type: " + describe_value(fault.value, fault.at + 1) +
              ", expected a JSON object";
  } else {
    message = reason_text(reason);
  }
  message += position_part(begin, end, at);
  return message;
}

}  // namespace pkgdoc::json
