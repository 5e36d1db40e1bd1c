// The pieces of the version grammar, shared by versions and ranges. Each
// `_end` function is called at a position of `s` and returns one past what
// it reads there, or the position itself where nothing matches; identifier
// lengths are capped as the library's patterns cap them.
#pragma once

#include <string>
#include <string_view>

namespace pkgdoc::package::semver::text {

constexpr std::size_t kMaxLength = 256;
constexpr std::size_t kMaxBuildLength = kMaxLength - 6;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_identifier(char c) { return is_digit(c) || is_letter(c) || c == '-'; }

// A run of at most `limit` digits.
std::size_t digits_end(std::string_view s, std::size_t i, std::size_t limit);
// A version number: strict reads one digit of a leading zero.
std::size_t number_end(std::string_view s, std::size_t i, bool loose);
std::size_t prerelease_identifier_end(std::string_view s, std::size_t i, bool loose);
// "-a.b" (loose: the hyphen optional); `first` gets where the identifiers begin.
std::size_t prerelease_end(std::string_view s, std::size_t i, bool loose, std::size_t* first);
// "+a.b".
std::size_t build_end(std::string_view s, std::size_t i);
// A run of v, = and whitespace.
std::size_t prefix_end(std::string_view s, std::size_t i);

// The captures of a whole version text.
struct VersionMatch {
  std::string_view major, minor, patch, prerelease;
};
// Whether all of `s` is a version (strict: an optional v; loose: v, = and
// whitespace before, leading zeros, the prerelease hyphen optional).
bool match_version(std::string_view s, bool loose, VersionMatch& m);

// A version number of at most 2^53 - 1.
bool safe_number(std::string_view digits, double& out);
// Digits as JavaScript's Number() reads them.
double js_number(std::string_view digits);
// An integral number as JavaScript prints it (exponent forms shortened).
void append_js_number(std::string& out, double n);

}  // namespace pkgdoc::package::semver::text
