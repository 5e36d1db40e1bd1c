// Versions and ranges as npm reads them: parsing (strict and loose),
// precedence, ranges with x-ranges, tildes, carets, hyphens and ||, and
// whether a version satisfies a range, with the same answers, quirks
// included, as the JavaScript library every npm client uses. Plain code
// over text; nothing here allocates per byte of a document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pkgdoc::package::semver {

struct Options {
  bool loose = false;
  bool include_prerelease = false;
};

// One prerelease identifier: a number below 2^53 - 1 written in digits,
// else its text (digits too, when the number is that large).
struct Identifier {
  bool numeric = false;
  double number = 0;
  std::string text;
};

struct Version {
  double major = 0, minor = 0, patch = 0;
  std::vector<Identifier> prerelease;
  // "major.minor.patch[-prerelease]", numbers as JavaScript prints them.
  std::string format() const;
};

// Parses a version as the library's constructor does (trimmed, at most 256
// UTF-16 units, numbers up to 2^53 - 1); false where it would throw.
bool parse_version(std::string_view text, bool loose, Version& out);

// -1, 0 or 1 by precedence; build metadata does not count.
int compare(const Version& a, const Version& b);

// `clean`: the version without surrounding whitespace and leading = or v,
// formatted; false for null.
bool clean(std::string_view text, bool loose, std::string& out);

enum class Op : std::uint8_t { kAny, kEq, kLt, kLe, kGt, kGe };

struct Comparator {
  Op op = Op::kAny;
  Version version;
  std::string value;  // the operator and the formatted version; "" for any
};

class Range {
 public:
  // False where the library's constructor throws (an invalid range).
  bool parse(std::string_view text, Options options);
  bool test(const Version& version) const;
  // Parses `version` with the range's options first, as satisfies() does.
  bool test(std::string_view version) const;

 private:
  Options options_;
  std::vector<std::vector<Comparator>> set_;
};

// satisfies(version, range, options); false for an invalid range.
bool satisfies(std::string_view version, std::string_view range, Options options);

// What a registry specifier is, as npm's specifier parser classifies it.
enum class SpecKind : std::uint8_t {
  kVersion,
  kRange,
  kTag,
  kInvalidTag,  // a tag with a character URI encoding would change
  kOther,       // a file, directory, URL, git or alias specifier
};
SpecKind classify_spec(std::string_view spec);
// The kind of a specifier read as the registry's (a version, range or tag).
SpecKind registry_kind(std::string_view spec);

// JavaScript's String.prototype.trim over UTF-8 text, and its \s.
std::string_view js_trim(std::string_view text);
// The length in bytes of the JavaScript whitespace character at the start
// of `text`, or 0.
std::size_t js_space_at(std::string_view text);

}  // namespace pkgdoc::package::semver
