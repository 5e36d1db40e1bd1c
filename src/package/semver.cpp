// Versions: whitespace as JavaScript knows it, the pieces of the version
// grammar, parsing, precedence and how npm classifies what is wanted.
#include "semver.h"

#include <cstdio>

#include "../json/decimal.h"
#include "semver_text.h"

namespace pkgdoc::package::semver {

// Gives the byte length of the JavaScript whitespace character that s starts with, or 0 when there
// is none, so callers can both test for whitespace and step over it. Only the start of s is looked
// at.
std::size_t js_space_at(std::string_view s) {
  if (s.empty()) return 0;
  // Bytes past the end read as 0, which equals no lead or continuation byte, so a sequence cut
  // short never counts as whitespace and needs no length check.
  auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xc2 && b(1) == 0xa0) return 2;                                  // U+00A0
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;                  // U+1680
  // The test for 0x8a alone also lets through smaller bytes, including the 0 of a truncated
  // sequence; the check for 0x80 in the return turns those into 0.
  if (c == 0xe2 && b(1) == 0x80 && (b(2) <= 0x8a || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
    return b(2) >= 0x80 ? 3 : 0;                                            // U+2000-200A, 2028, 2029, 202F
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;                  // U+205F
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;                  // U+3000
  if (c == 0xef && b(1) == 0xbb && b(2) == 0xbf) return 3;                  // U+FEFF
  return 0;
}

namespace {

// The length of the JavaScript whitespace character ending at `end`, or 0.
std::size_t js_space_before(std::string_view s, std::size_t end) {
  for (std::size_t n = 1; n <= 3 && n <= end; ++n) {
    // The match must cover exactly the n bytes up to `end`. Trying short lengths first is
    // harmless, because the last byte of a multi-byte whitespace character is a continuation byte,
    // which never matches by itself.
    if (js_space_at(s.substr(end - n, n)) == n) return n;
  }
  return 0;
}

// Number of UTF-16 units of UTF-8 text.
std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    // Continuation bytes are skipped, so each character counts once at its lead byte. A lead byte
    // from 0xf0 up starts a four-byte character, which UTF-16 stores as a surrogate pair, hence 2.
    if ((c & 0xc0) != 0x80) n += c >= 0xf0 ? 2 : 1;
  }
  return n;
}

// 2^53 - 1, the largest integer up to which a double holds every integer exactly.
constexpr double kMaxSafe = 9007199254740991.0;

}  // namespace

std::string_view js_trim(std::string_view s) {
  while (std::size_t n = js_space_at(s)) s.remove_prefix(n);
  while (std::size_t n = js_space_before(s, s.size())) s.remove_suffix(n);
  return s;
}

namespace text {

// Needs i <= s.size(), since the subtraction below is unsigned and would wrap. Returns i when no
// digit is there.
std::size_t digits_end(std::string_view s, std::size_t i, std::size_t limit) {
  // Never read past the cap: callers try many starts inside one long run.
  const std::size_t stop = s.size() - i > limit ? i + limit : s.size();
  std::size_t end = i;
  while (end < stop && is_digit(s[end])) ++end;
  return end;
}

// Returns i when no number starts there. Strict, a leading zero is a whole number by itself: in
// "01.2.3" it ends after the 0, and match_version then fails because it finds 1 where it needs a
// dot.
std::size_t number_end(std::string_view s, std::size_t i, bool loose) {
  if (i >= s.size() || !is_digit(s[i])) return i;
  if (!loose && s[i] == '0') return i + 1;
  // The strict form is a nonzero digit followed by up to kMaxLength more, so its cap is one digit
  // higher than the loose one.
  return digits_end(s, i, loose ? kMaxLength : kMaxLength + 1);
}

// Returns the end of one identifier, or i when there is none. Digits alone fall back to number_end
// and its leading zero rule: strict, "01a" is taken whole, but of "01" only the 0 is, and the
// leftover digit makes the whole match fail.
std::size_t prerelease_identifier_end(std::string_view s, std::size_t i, bool loose) {
  const std::size_t digits = digits_end(s, i, kMaxLength);
  // Tried first: an identifier with a letter or hyphen.
  if (digits < s.size() && (is_letter(s[digits]) || s[digits] == '-')) {
    std::size_t end = digits + 1;
    const std::size_t limit = end + kMaxBuildLength;
    while (end < limit && end < s.size() && is_identifier(s[end])) ++end;
    return end;
  }
  return number_end(s, i, loose);
}

// Returns the end of the dot-separated identifiers, or i when there is no prerelease, in which
// case *first is left as it was. Strict needs the hyphen; loose does not, so the "beta" of
// "1.2.3beta" is a prerelease. On success *first is where the identifiers start, normally past the
// hyphen.
std::size_t prerelease_end(std::string_view s, std::size_t i, bool loose, std::size_t* first) {
  const bool hyphen = i < s.size() && s[i] == '-';
  if (!loose && !hyphen) return i;
  std::size_t start = i + (hyphen ? 1 : 0);
  std::size_t end = prerelease_identifier_end(s, start, loose);
  if (end == start) {
    if (!loose || !hyphen) return i;
    // Loose: a lone hyphen is an identifier of its own.
    start = i;
    end = prerelease_identifier_end(s, start, loose);
  }
  while (end < s.size() && s[end] == '.') {
    const std::size_t next = prerelease_identifier_end(s, end + 1, loose);
    // A dot with no identifier after it is not consumed. The caller sees the leftover text and
    // rejects the version.
    if (next == end + 1) break;
    end = next;
  }
  if (first) *first = start;
  return end;
}

// Returns i when there is no '+' or nothing valid follows it. Callers compare the result with
// s.size(), so this also serves as the check that nothing trails the version.
std::size_t build_end(std::string_view s, std::size_t i) {
  auto identifier_end = [&](std::size_t from) {
    std::size_t end = from;
    while (end - from < kMaxBuildLength && end < s.size() && is_identifier(s[end])) ++end;
    return end;
  };
  if (i >= s.size() || s[i] != '+') return i;
  std::size_t end = identifier_end(i + 1);
  if (end == i + 1) return i;
  while (end < s.size() && s[end] == '.') {
    const std::size_t next = identifier_end(end + 1);
    if (next == end + 1) break;
    end = next;
  }
  return end;
}

// Skips any mix of 'v', '=' and whitespace, in any order and number. It stops at the end of s
// because js_space_at gives 0 for empty text.
std::size_t prefix_end(std::string_view s, std::size_t i) {
  for (;;) {
    if (i < s.size() && (s[i] == 'v' || s[i] == '=')) {
      ++i;
    } else if (std::size_t n = js_space_at(s.substr(i))) {
      i += n;
    } else {
      return i;
    }
  }
}

// Matches the whole of s, which must already be trimmed at its end. The views put in m point into
// s, and some may be set even when the result is false.
bool match_version(std::string_view s, bool loose, VersionMatch& m) {
  std::size_t i = 0;
  if (loose) {
    i = prefix_end(s, 0);
  } else if (!s.empty() && s[0] == 'v') {
    i = 1;
  }
  std::string_view* parts[3] = {&m.major, &m.minor, &m.patch};
  for (int k = 0; k < 3; ++k) {
    const std::size_t end = number_end(s, i, loose);
    if (end == i) return false;
    *parts[k] = s.substr(i, end - i);
    i = end;
    if (k < 2) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  std::size_t first = i;
  std::size_t pre_end = prerelease_end(s, i, loose, &first);
  m.prerelease = pre_end == i ? std::string_view() : s.substr(first, pre_end - first);
  if (build_end(s, pre_end) == s.size()) return true;
  // Loose, the last digit of the patch may start the prerelease instead
  // ("1.2.34.5" is 1.2.3-4.5), as the pattern's backtracking finds.
  if (!loose || m.patch.size() < 2) return false;
  // The digit given up always starts an identifier of its own, so this second call to
  // prerelease_end always sets `first`.
  i -= 1;
  m.patch.remove_suffix(1);
  pre_end = prerelease_end(s, i, loose, &first);
  m.prerelease = s.substr(first, pre_end - first);
  return build_end(s, pre_end) == s.size();
}

// Reads digits as a number no larger than kMaxSafe, ignoring leading zeros. `out` may be written
// even when the result is false.
bool safe_number(std::string_view digits, double& out) {
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  // kMaxSafe has 16 digits, so anything longer is too large, and 16 digits cannot overflow the
  // 64-bit sum. 9007199254740992 gets past this line and is refused by the comparison at the end.
  if (digits.size() > 16) return false;
  std::uint64_t n = 0;
  for (char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
  out = static_cast<double>(n);
  return out <= kMaxSafe;
}

double js_number(std::string_view digits) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(digits.data());
  return json::decimal::read(begin, begin + digits.size());
}

void append_js_number(std::string& out, double n) {
  // JavaScript also switches to exponent form at 1e21. Below it, the fixed form has at most 21
  // digits, which fit in the buffer.
  if (n >= 1e21) {
    // Exponent form; no version grammar reads it.
    out += "1e+21";
    return;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f", n);
  out += buffer;
}

}  // namespace text

using namespace text;

// On failure `out` may be partly overwritten. Build metadata has to be well formed but is not
// stored, so "1.2.3+x" formats as "1.2.3".
bool parse_version(std::string_view input, bool loose, Version& out) {
  // The limit applies to the input before trimming, so surrounding whitespace counts, and it is
  // measured in UTF-16 units, as a JavaScript string's length is.
  if (utf16_length(input) > kMaxLength) return false;
  VersionMatch m;
  if (!match_version(js_trim(input), loose, m)) return false;
  if (!safe_number(m.major, out.major) || !safe_number(m.minor, out.minor) ||
      !safe_number(m.patch, out.patch))
    return false;
  out.prerelease.clear();
  std::string_view rest = m.prerelease;
  while (!rest.empty()) {
    const std::size_t dot = rest.find('.');
    const std::string_view id = rest.substr(0, dot);
    Identifier identifier;
    bool digits = true;
    for (char c : id) digits = digits && is_digit(c);
    double number = 0;
    // Digits from kMaxSafe up stay as text, keeping them exact for format(); compare_identifiers
    // still treats them as numbers. A smaller one loses its leading zeros: loose "1.2.3-01" gets
    // the number 1.
    if (digits && safe_number(id, number) && number < kMaxSafe) {
      identifier.numeric = true;
      identifier.number = number;
    } else {
      identifier.text = std::string(id);
    }
    out.prerelease.push_back(std::move(identifier));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return true;
}

std::string Version::format() const {
  std::string out;
  append_js_number(out, major);
  out += '.';
  append_js_number(out, minor);
  out += '.';
  append_js_number(out, patch);
  for (std::size_t i = 0; i < prerelease.size(); ++i) {
    out += i ? '.' : '-';
    if (prerelease[i].numeric) {
      append_js_number(out, prerelease[i].number);
    } else {
      out += prerelease[i].text;
    }
  }
  return out;
}

namespace {

// Orders numbers below other text, numbers by value and text by its bytes. All-digit text counts
// as a number here, so an identifier too large for parse_version to store as one still sorts
// before "alpha".
int compare_identifiers(const Identifier& a, const Identifier& b) {
  if (a.numeric && b.numeric) return a.number == b.number ? 0 : a.number < b.number ? -1 : 1;
  auto all_digits = [](const Identifier& x) {
    if (x.numeric) return true;
    if (x.text.empty()) return false;
    for (char c : x.text) {
      if (!is_digit(c)) return false;
    }
    return true;
  };
  const bool anum = all_digits(a), bnum = all_digits(b);
  if (anum && bnum) {
    // Large digit strings compare as the numbers they round to.
    const double x = a.numeric ? a.number : js_number(a.text);
    const double y = b.numeric ? b.number : js_number(b.text);
    return x == y ? 0 : x < y ? -1 : 1;
  }
  if (!a.numeric && !b.numeric && a.text == b.text) return 0;
  if (anum) return -1;
  if (bnum) return 1;
  return a.text < b.text ? -1 : 1;
}

int compare_number(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

// Negative, zero or positive as a sorts before, with or after b.
int compare(const Version& a, const Version& b) {
  if (int c = compare_number(a.major, b.major)) return c;
  if (int c = compare_number(a.minor, b.minor)) return c;
  if (int c = compare_number(a.patch, b.patch)) return c;
  const auto& x = a.prerelease;
  const auto& y = b.prerelease;
  // A prerelease comes before its release: 1.0.0-a is lower than 1.0.0.
  if (!x.empty() && y.empty()) return -1;
  if (x.empty() && !y.empty()) return 1;
  for (std::size_t i = 0;; ++i) {
    if (i >= x.size() && i >= y.size()) return 0;
    // When one list is the start of the other, the shorter is lower: 1.0.0-a comes before
    // 1.0.0-a.1.
    if (i >= y.size()) return 1;
    if (i >= x.size()) return -1;
    const bool same = x[i].numeric == y[i].numeric &&
                      (x[i].numeric ? x[i].number == y[i].number : x[i].text == y[i].text);
    // The first pair that differs decides, and later identifiers are not looked at.
    if (!same) return compare_identifiers(x[i], y[i]);
  }
}

// Writes the normalized version to `out`, which is untouched on failure. Any run of leading '='
// and 'v' is dropped first, since strict parsing accepts just one 'v': "==v1.2.3" gives "1.2.3".
bool clean(std::string_view input, bool loose, std::string& out) {
  std::string_view s = js_trim(input);
  while (!s.empty() && (s[0] == '=' || s[0] == 'v')) s.remove_prefix(1);
  Version version;
  if (!parse_version(s, loose, version)) return false;
  out = version.format();
  return true;
}

// A range that does not parse is satisfied by no version.
bool satisfies(std::string_view version, std::string_view range, Options options) {
  Range r;
  return r.parse(range, options) && r.test(version);
}

// Rules out by its form whatever is not looked up in the registry, then leaves the rest to
// registry_kind. These checks see the text untrimmed.
SpecKind classify_spec(std::string_view raw) {
  auto lower_starts = [&](std::string_view prefix) {
    if (raw.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = raw[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  // Files, directories, aliases, git and URLs are not the registry's.
  if (lower_starts("file:") || lower_starts("npm:")) return SpecKind::kOther;
  if (!raw.empty() && (raw[0] == '.' || raw[0] == '/' || (raw[0] == '~' && raw.size() > 1 && raw[1] == '/')))
    return SpecKind::kOther;
  // One letter and a colon, as in a Windows drive path.
  if (raw.size() > 1 && is_letter(raw[0]) && raw[1] == ':') return SpecKind::kOther;
  if (raw.find('/') != std::string_view::npos) return SpecKind::kOther;
  {
    // A run of letters followed by a colon is a URL scheme. "git+" is stepped over first because
    // '+' would end the run: in "git+ssh:x" the letters are "ssh".
    std::size_t i = lower_starts("git+") ? 4 : 0;
    const std::size_t letters = i;
    while (i < raw.size() && is_letter(raw[i])) ++i;
    if (i > letters && i < raw.size() && raw[i] == ':') return SpecKind::kOther;
  }
  for (std::string_view type : {".tgz", ".tar.gz", ".tar"}) {
    if (raw.size() >= type.size()) {
      bool same = true;
      for (std::size_t k = 0; k < type.size(); ++k) {
        char c = raw[raw.size() - type.size() + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        same = same && c == type[k];
      }
      if (same) return SpecKind::kOther;
    }
  }
  return registry_kind(raw);
}

// Tries the narrowest reading first: an exact version, then a range, and a tag only when neither
// parses. Both parses are loose, so "v1.2.3" is a version.
SpecKind registry_kind(std::string_view raw) {
  const std::string_view spec = js_trim(raw);
  Version version;
  if (parse_version(spec, true, version)) return SpecKind::kVersion;
  Range range;
  if (range.parse(spec, {true, false})) return SpecKind::kRange;
  for (char c : spec) {
    // Besides letters and digits, these are the characters encodeURIComponent leaves unescaped, so
    // a valid tag reads the same in a URL.
    const bool kept = is_letter(c) || is_digit(c) || c == '-' || c == '_' || c == '.' || c == '!' ||
                      c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
    if (!kept) return SpecKind::kInvalidTag;
  }
  return SpecKind::kTag;
}

}  // namespace pkgdoc::package::semver
