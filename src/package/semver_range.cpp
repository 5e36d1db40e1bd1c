// Ranges: the text is rewritten step by step into plain comparators, as the
// library rewrites it (hyphens, operator spacing, carets, tildes, x-ranges,
// stars), so that odd texts fail or pass exactly where it fails or passes.
#include "ordered_map.h"
#include "semver.h"
#include "semver_text.h"

namespace pkgdoc::package::semver {

using namespace text;

namespace {

// Testing for ' ' alone is enough because Range::parse turns each run of JavaScript whitespace
// into one space before any of these helpers see the text.
bool is_space(char c) { return c == ' '; }

// An absent component counts as a wildcard, so "1", "1.x" and "1.*" take the same branches below.
bool is_x(std::string_view id) { return id.empty() || id == "x" || id == "X" || id == "*"; }

// An x-range component: a number, x, X or *.
std::size_t xid_end(std::string_view s, std::size_t i, bool loose) {
  if (i >= s.size()) return i;
  if (is_digit(s[i])) return number_end(s, i, loose);
  return s[i] == 'x' || s[i] == 'X' || s[i] == '*' ? i + 1 : i;
}

struct XRange {
  std::size_t end = 0;
  // These are views into the text being parsed, so an XRange is usable only while that text is
  // alive and unchanged.
  std::string_view major, minor, patch, prerelease;  // empty when absent
};

// `[v=\s]*M(.m(.p(-pre)?(+build)?)?)?` from i; false when no M. With
// `shorter`, loose, the patch gives its last digit to the prerelease, the
// pattern's one other way to match.
bool xrange_plain(std::string_view s, std::size_t i, bool loose, XRange& x, bool shorter = false) {
  i = prefix_end(s, i);
  std::size_t end = xid_end(s, i, loose);
  if (end == i) return false;
  x = XRange{};
  x.major = s.substr(i, end - i);
  if (end < s.size() && s[end] == '.') {
    const std::size_t m_end = xid_end(s, end + 1, loose);
    // A dot with no component after it stays unread: for "1." the end is at the dot, and a caller
    // that wants the whole text refuses it.
    if (m_end != end + 1) {
      x.minor = s.substr(end + 1, m_end - end - 1);
      end = m_end;
      if (end < s.size() && s[end] == '.') {
        std::size_t p_end = xid_end(s, end + 1, loose);
        if (shorter) {
          if (!loose || p_end - end - 1 < 2 || !is_digit(s[end + 1])) return false;
          --p_end;
        }
        if (p_end != end + 1) {
          x.patch = s.substr(end + 1, p_end - end - 1);
          end = p_end;
          std::size_t first = end;
          const std::size_t pre_end = prerelease_end(s, end, loose, &first);
          // The digit given up has to be taken by a prerelease, or the match would end in the
          // middle of a number.
          if (shorter && pre_end == end) return false;
          // The hyphen is left out of the capture, which is why the rewriters below put "-" back
          // before a prerelease.
          if (pre_end != end) x.prerelease = s.substr(first, pre_end - first);
          end = build_end(s, pre_end);
        }
      }
    }
  }
  x.end = end;
  return true;
}

// xrange_plain ending where `ends` accepts, trying the pattern's two ways.
template <class Ends>
bool xrange_to(std::string_view s, std::size_t i, bool loose, XRange& x, Ends ends) {
  if (xrange_plain(s, i, loose, x) && ends(x.end)) return true;
  // The second attempt overwrites x, so x means something only when this returns true.
  return xrange_plain(s, i, loose, x, true) && ends(x.end);
}

// Goes through a double, so leading zeros vanish ("09" gives "10"). Adding one to 2^53 - 1 gives a
// number parse_version refuses, and the range is then invalid.
std::string plus_one(std::string_view digits) {
  std::string out;
  append_js_number(out, js_number(digits) + 1);
  return out;
}

// The parts may view temporaries such as plus_one's result: those live until the calling
// expression ends, and the returned string is a copy.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// Whitespace-separated pieces, as split(/\s+/) gives them (empty ones at
// either end included).
std::vector<std::string_view> split_spaces(std::string_view s) {
  // An empty text gives one empty piece, not none. That piece later becomes the comparator that
  // accepts any version, which is how "" comes to be a valid range.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || is_space(s[i])) {
      out.push_back(s.substr(start, i - start));
      while (i < s.size() && is_space(s[i])) ++i;
      // The next piece starts at a character that is not a space, so the loop's own increment can
      // step over it without missing a separator.
      start = i;
      if (i == s.size()) {
        if (!s.empty() && is_space(s.back())) out.push_back(std::string_view());
        break;
      }
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Pieces are joined again with one space, so a rewrite that yields two comparators is seen as two
// separate pieces by the next pass.
template <class Each>
std::string map_pieces(std::string_view comp, Each each) {
  std::string out;
  bool first = true;
  for (std::string_view piece : split_spaces(trim(comp))) {
    if (!first) out += ' ';
    first = false;
    out += each(piece);
  }
  return out;
}

// The upper bound raises the leftmost nonzero number: ^1.2.3 gives ">=1.2.3 <2.0.0-0", ^0.2.3 ends
// at "<0.3.0-0" and ^0.0.3 at "<0.0.4-0". A piece that is no caret, or does not parse to its end,
// is returned unchanged for the later steps to judge.
std::string replace_caret(std::string_view c, Options o) {
  XRange x;
  auto whole = [&](std::size_t end) { return end == c.size(); };
  if (c.empty() || c[0] != '^' || !xrange_to(c, 1, o.loose, x, whole))
    return std::string(c);
  // "-0" is the lowest prerelease, so with include_prerelease a filled-in lower bound such as
  // >=1.2.0-0 lets in 1.2.0-alpha. On the upper bounds it does the reverse: <2.0.0-0 keeps out
  // 2.0.0-alpha.
  const std::string_view z = o.include_prerelease ? "-0" : "";
  const auto M = x.major, m = x.minor, p = x.patch, pr = x.prerelease;
  if (is_x(M)) return "";
  if (is_x(m)) return cat({">=", M, ".0.0", z, " <", plus_one(M), ".0.0-0"});
  if (is_x(p)) {
    if (M == "0") return cat({">=", M, ".", m, ".0", z, " <", M, ".", plus_one(m), ".0-0"});
    return cat({">=", M, ".", m, ".0", z, " <", plus_one(M), ".0.0-0"});
  }
  const std::string from =
      pr.empty() ? cat({">=", M, ".", m, ".", p}) : cat({">=", M, ".", m, ".", p, "-", pr});
  // The test is on the text, not the number: a loose major of "00" does not count as zero here and
  // gets the bound <1.0.0-0.
  if (M == "0") {
    if (m == "0") return cat({from, " <", M, ".", m, ".", plus_one(p), "-0"});
    return cat({from, " <", M, ".", plus_one(m), ".0-0"});
  }
  return cat({from, " <", plus_one(M), ".0.0-0"});
}

std::string replace_tilde(std::string_view c, Options o) {
  XRange x;
  if (c.empty() || c[0] != '~') return std::string(c);
  // "~>" means the same as "~", so both characters are skipped.
  const std::size_t at = c.size() > 1 && c[1] == '>' ? 2 : 1;
  auto whole = [&](std::size_t end) { return end == c.size(); };
  if (!xrange_to(c, at, o.loose, x, whole)) return std::string(c);
  const std::string_view z = o.include_prerelease ? "-0" : "";
  const auto M = x.major, m = x.minor, p = x.patch, pr = x.prerelease;
  if (is_x(M)) return "";
  if (is_x(m)) return cat({">=", M, ".0.0", z, " <", plus_one(M), ".0.0-0"});
  if (is_x(p)) return cat({">=", M, ".", m, ".0", z, " <", M, ".", plus_one(m), ".0-0"});
  if (!pr.empty()) return cat({">=", M, ".", m, ".", p, "-", pr, " <", M, ".", plus_one(m), ".0-0"});
  return cat({">=", M, ".", m, ".", p, " <", M, ".", plus_one(m), ".0-0"});
}

// Turns partial versions, with or without an operator, into full ones; a version that is already
// complete comes back as it was. This is what lets the bounds made by the caret and tilde passes
// go through untouched.
std::string replace_xrange(std::string_view c, Options o) {
  c = trim(c);
  std::size_t i = 0;
  if (i < c.size() && (c[i] == '<' || c[i] == '>')) ++i;
  if (i < c.size() && c[i] == '=') ++i;
  std::string gtlt(c.substr(0, i));
  if (i < c.size() && is_space(c[i])) ++i;
  XRange x;
  auto whole = [&](std::size_t end) { return end == c.size(); };
  if (!xrange_to(c, i, o.loose, x, whole)) return std::string(c);
  std::string M(x.major), m(x.minor), p(x.patch);
  // A number after a wildcard, as in "x.2" or "1.x.3", is not rewritten. The text then fails to
  // match as a version, which makes a strict range invalid.
  if ((is_x(M) && !is_x(m)) || (is_x(m) && !p.empty() && !is_x(p))) return std::string(c);
  const bool xM = is_x(M), xm = xM || is_x(m), xp = xm || is_x(p);
  // "=1.x" has to become a pair of bounds like plain "1.x", so the operator is dropped before the
  // branches that look at it.
  if (gtlt == "=" && xp) gtlt.clear();
  std::string pr = o.include_prerelease ? "-0" : "";
  // No version is above or below all others, so ">*" and "<*" become <0.0.0-0, which nothing
  // satisfies. Other operators leave "*", which replace_stars then empties.
  if (xM) return gtlt == ">" || gtlt == "<" ? "<0.0.0-0" : "*";
  if (!gtlt.empty() && xp) {
    if (xm) m = "0";
    p = "0";
    // Being above a partial version means starting at the next one: ">1" gives ">=2.0.0" and
    // ">1.2" gives ">=1.3.0".
    if (gtlt == ">") {
      gtlt = ">=";
      if (xm) {
        M = plus_one(M);
        m = "0";
      } else {
        m = plus_one(m);
      }
    } else if (gtlt == "<=") {
      // "<=1.2" includes all of 1.2, so it becomes "<1.3.0-0"; "<=1" becomes "<2.0.0-0".
      gtlt = "<";
      if (xm) {
        M = plus_one(M);
      } else {
        m = plus_one(m);
      }
    }
    // Must follow the change of "<=" to "<" above, so that both forms get the "-0" that shuts out
    // prereleases of the bound.
    if (gtlt == "<") pr = "-0";
    return cat({gtlt, M, ".", m, ".", p, pr});
  }
  if (xm) return cat({">=", M, ".0.0", pr, " <", plus_one(M), ".0.0-0"});
  if (xp) return cat({">=", M, ".", m, ".0", pr, " <", M, ".", plus_one(m), ".0-0"});
  return std::string(c);
}

// Removes the first `(<|>)?=?\s?\*`.
std::string replace_stars(std::string_view c) {
  c = trim(c);
  for (std::size_t i = 0; i < c.size(); ++i) {
    std::size_t j = i;
    if (c[j] == '<' || c[j] == '>') ++j;
    if (j < c.size() && c[j] == '=') ++j;
    if (j < c.size() && is_space(c[j])) ++j;
    if (j < c.size() && c[j] == '*') return cat({c.substr(0, i), c.substr(j + 1)});
  }
  return std::string(c);
}

// The order matters: carets and tildes may carry partial versions and are expanded first, x-ranges
// next, and stars last because replace_xrange itself produces "*". For "^1.2" the first pass gives
// ">=1.2.0 <2.0.0-0" and the rest leave it alone.
std::string parse_comparator_text(std::string_view comp, Options o) {
  std::string s = map_pieces(comp, [&](std::string_view c) { return replace_caret(c, o); });
  s = map_pieces(s, [&](std::string_view c) { return replace_tilde(c, o); });
  s = map_pieces(s, [&](std::string_view c) { return replace_xrange(c, o); });
  return replace_stars(s);
}

// Removes every `+build` (unbounded identifiers).
std::string strip_builds(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '+' && i + 1 < s.size() && is_identifier(s[i + 1])) {
      std::size_t end = i + 1;
      for (;;) {
        while (end < s.size() && is_identifier(s[end])) ++end;
        // A dot belongs to the build only when an identifier follows, so "+a..b" loses "+a" and
        // keeps "..b".
        if (end + 1 < s.size() && s[end] == '.' && is_identifier(s[end + 1])) {
          ++end;
          continue;
        }
        break;
      }
      i = end;
      continue;
    }
    out += s[i++];
  }
  return out;
}

// `from - to`, when all of s is one.
bool replace_hyphen(std::string& s, Options o) {
  std::size_t i = s.size() && is_space(s[0]) ? 1 : 0;
  XRange from, to;
  // Spaces are required on both sides, which keeps "1.2.3-4" a version with a prerelease and not a
  // hyphen range.
  auto dash = [&](std::size_t j) {
    return j + 2 < s.size() && is_space(s[j]) && s[j + 1] == '-' && is_space(s[j + 2]);
  };
  if (!xrange_to(s, i, o.loose, from, dash)) return false;
  const std::size_t j = from.end;
  auto last = [&](std::size_t end) {
    if (end < s.size() && is_space(s[end])) ++end;
    return end == s.size();
  };
  if (!xrange_to(s, j + 3, o.loose, to, last)) return false;
  const bool inc = o.include_prerelease;
  const std::string_view z = inc ? "-0" : "";
  std::string left, right;
  const std::string_view from_text = std::string_view(s).substr(i, from.end - i);
  const std::string_view to_text = std::string_view(s).substr(j + 3, to.end - j - 3);
  // A wildcard side adds no bound: "* - 2" becomes just "<3.0.0-0". Partial ends are filled
  // outwards, so "1.2 - 2.3" becomes ">=1.2.0 <2.4.0-0".
  if (is_x(from.major)) {
  } else if (is_x(from.minor)) {
    left = cat({">=", from.major, ".0.0", z});
  } else if (is_x(from.patch)) {
    left = cat({">=", from.major, ".", from.minor, ".0", z});
  } else if (!from.prerelease.empty()) {
    left = cat({">=", from_text});
  } else {
    left = cat({">=", from_text, z});
  }
  if (is_x(to.major)) {
  } else if (is_x(to.minor)) {
    right = cat({"<", plus_one(to.major), ".0.0-0"});
  } else if (is_x(to.patch)) {
    right = cat({"<", to.major, ".", plus_one(to.minor), ".0-0"});
  } else if (!to.prerelease.empty()) {
    right = cat({"<=", to.major, ".", to.minor, ".", to.patch, "-", to.prerelease});
  } else if (inc) {
    right = cat({"<", to.major, ".", to.minor, ".", plus_one(to.patch), "-0"});
  } else {
    right = cat({"<=", to_text});
  }
  // from, to and the two text views all point into s, so it is overwritten only after both bounds
  // have been built.
  s = std::string(trim(cat({left, " ", right})));
  return true;
}

// Joins an operator to the version after it ("> 1" to ">1"), as the
// library's scan decides where such a pair is.
std::string trim_comparator_spaces(std::string_view s) {
  auto prefix = [&](std::size_t k) {
    return k < s.size() && (s[k] == 'v' || s[k] == '=' || is_space(s[k]));
  };
  auto start = [&](std::size_t k) {
    return k < s.size() && (is_digit(s[k]) || s[k] == 'x' || s[k] == 'X' || s[k] == '*');
  };
  std::string out;
  std::size_t copy_from = 0, cursor = 0;
  while (cursor < s.size()) {
    // Remembers where the candidate pair begins, since the cursor runs on over spaces, v and =
    // before it is known whether a version follows.
    const std::size_t match = cursor;
    if (s[cursor] == '<' || s[cursor] == '>') {
      ++cursor;
    } else if (!prefix(cursor) && !start(cursor)) {
      ++cursor;
      continue;
    }
    while (prefix(cursor)) ++cursor;
    // Going round again always makes progress: an operator or at least one prefix character has
    // been passed by now.
    if (!start(cursor)) continue;
    std::size_t k = match;
    if (k < s.size() && is_space(s[k])) ++k;
    if (k < s.size() && (s[k] == '<' || s[k] == '>')) ++k;
    if (k < s.size() && s[k] == '=') ++k;
    // Only a space after the operator is dropped. For "> 1.2" the copy stops after ">" and resumes
    // at "1"; for "1 2" the one space was already skipped as the separator, so it stays.
    if (k < s.size() && is_space(s[k])) {
      out.append(s.substr(copy_from, k - copy_from));
      copy_from = k + 1;
    }
    // Past the whole version, so that a v inside it is no prefix.
    std::size_t full = cursor;
    {
      std::size_t e = cursor;
      bool ok = true;
      for (int n = 0; n < 3 && ok; ++n) {
        const std::size_t next = number_end(s, e, true);
        if (next == e) ok = false;
        e = next;
        if (ok && n < 2) {
          if (e < s.size() && s[e] == '.') ++e; else ok = false;
        }
      }
      if (ok) full = build_end(s, prerelease_end(s, e, true, nullptr));
    }
    if (full != cursor) {
      cursor = full;
      continue;
    }
    // Not three plain numbers, so the text is read as an x-range such as "1.x". The character at
    // the cursor is a digit, x or star, so this moves forward too.
    std::size_t e = xid_end(s, cursor, false);
    for (int n = 0; n < 2; ++n) {
      if (e >= s.size() || s[e] != '.') break;
      const std::size_t next = xid_end(s, e + 1, false);
      if (next == e + 1) break;
      e = next;
      if (n == 1) e = build_end(s, prerelease_end(s, e, false, nullptr));
    }
    cursor = e;
  }
  out.append(s.substr(copy_from));
  return out;
}

// `(\s?)~>?\s` to `$1~`, and `(\s?)\^\s` to `$1^`, everywhere.
std::string trim_lone(std::string_view s, char mark) {
  // "~ 1.2" and "~> 1.2" both become "~1.2". A space before the mark is kept, as it separates this
  // comparator from the one before.
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = i;
    if (is_space(s[j]) && j + 1 < s.size() && s[j + 1] == mark) ++j;
    if (s[j] == mark) {
      std::size_t k = j + 1;
      if (mark == '~' && k < s.size() && s[k] == '>') ++k;
      if (k < s.size() && is_space(s[k])) {
        out.append(s.substr(i, j - i));
        out += mark;
        i = k + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

bool matches_comparator(std::string_view c, bool loose) {
  if (c.empty()) return true;
  std::size_t i = 0;
  if (c[i] == '<' || c[i] == '>') ++i;
  if (i < c.size() && c[i] == '=') ++i;
  VersionMatch m;
  return match_version(c.substr(i), loose, m);
}

// Expects a piece with nothing left to expand: at most an operator and then a full version. Empty
// text gives the comparator that accepts any version.
bool make_comparator(std::string_view c, Options o, Comparator& out) {
  if (c.empty()) {
    out = Comparator{};
    return true;
  }
  std::size_t i = 0;
  if (c[i] == '<' || c[i] == '>') ++i;
  if (i < c.size() && c[i] == '=') ++i;
  const std::string_view op = c.substr(0, i);
  VersionMatch m;
  if (!match_version(c.substr(i), o.loose, m)) return false;
  if (!parse_version(c.substr(i), o.loose, out.version)) return false;
  out.op = op == "<" ? Op::kLt : op == "<=" ? Op::kLe : op == ">" ? Op::kGt : op == ">=" ? Op::kGe : Op::kEq;
  // "=" is dropped and the version reformatted, so "=1.2.3" and "1.2.3" get the same value and
  // parse_set sees them as repeats.
  out.value = cat({op == "=" ? "" : op, out.version.format()});
  return true;
}

// One set of comparators (a || part); false when invalid.
bool parse_set(std::string_view part, Options o, std::vector<Comparator>& set) {
  // Builds go first so that they cannot get in the way of the later patterns, and hyphen ranges
  // next, while their spaces are still there.
  std::string s = strip_builds(part);
  replace_hyphen(s, o);
  s = trim_comparator_spaces(s);
  // Lone marks must be joined to their versions before the split at spaces below, or "~ 1.2" would
  // fall into "~" and "1.2".
  s = trim_lone(s, '~');
  s = trim_lone(s, '^');
  std::string joined;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ' ') {
      if (start) joined += ' ';
      joined += parse_comparator_text(std::string_view(s).substr(start, i - start), o);
      start = i + 1;
    }
  }
  std::vector<std::string> list;
  for (std::string_view c : split_spaces(joined)) {
    c = trim(c);
    // A lower bound at the lowest version excludes nothing, so it is replaced by the empty
    // comparator.
    const bool zero = o.include_prerelease ? c == ">=0.0.0-0" : c == ">=0.0.0";
    // Loose mode skips a piece it cannot read, where strict mode fails the whole range in
    // make_comparator. If every piece is skipped the set ends up empty, and Range::parse leaves it
    // out.
    if (o.loose && !matches_comparator(zero ? std::string_view() : c, true)) continue;
    list.emplace_back(zero ? std::string_view() : c);
  }
  std::vector<Comparator> made;
  // All comparators are built before any is merged, so one invalid piece fails the set even beside
  // <0.0.0-0.
  for (const std::string& text : list) {
    made.emplace_back();
    if (!make_comparator(text, o, made.back())) return false;
  }
  set.clear();
  // A repeated comparator keeps its first place and takes the later one.
  OrderedMap<std::uint32_t> places;
  for (Comparator& c : made) {
    // Nothing satisfies this comparator and all of a set must hold, so it stands for the whole
    // set.
    if (c.value == "<0.0.0-0") {
      set.clear();
      set.push_back(std::move(c));
      return true;
    }
    const auto [at, added] = places.insert(c.value, static_cast<std::uint32_t>(set.size()));
    if (added) {
      set.push_back(std::move(c));
    } else {
      set[places.value(at)] = std::move(c);
    }
  }
  // Beside other comparators the empty one adds no condition. Merging has left at most one of
  // them, so the search stops at the first.
  if (set.size() > 1) {
    for (std::size_t k = 0; k < set.size(); ++k) {
      if (set[k].value.empty()) {
        set.erase(set.begin() + static_cast<std::ptrdiff_t>(k));
        break;
      }
    }
  }
  return true;
}

bool test_comparator(const Comparator& c, const Version& v) {
  // This comparator's version is only the default 0.0.0 and must not be compared.
  if (c.op == Op::kAny) return true;
  const int r = compare(v, c.version);
  switch (c.op) {
    case Op::kEq: return r == 0;
    case Op::kLt: return r < 0;
    case Op::kLe: return r <= 0;
    case Op::kGt: return r > 0;
    case Op::kGe: return r >= 0;
    default: return true;
  }
}

bool test_set(const std::vector<Comparator>& set, const Version& v, Options o) {
  for (const Comparator& c : set) {
    if (!test_comparator(c, v)) return false;
  }
  // For ">=1.2.3-alpha <2.0.0-0", 1.2.3-beta passes, but 1.2.4-beta is refused although it lies
  // within the bounds, because no comparator names a prerelease of 1.2.4.
  if (v.prerelease.empty() || o.include_prerelease) return true;
  // A prerelease passes only where a comparator names one of its tuple.
  for (const Comparator& c : set) {
    if (c.op == Op::kAny || c.version.prerelease.empty()) continue;
    if (c.version.major == v.major && c.version.minor == v.minor && c.version.patch == v.patch)
      return true;
  }
  return false;
}

}  // namespace

bool Range::parse(std::string_view text, Options options) {
  options_ = options;
  set_.clear();
  // Whitespace runs become one space.
  std::string raw;
  std::string_view rest = js_trim(text);
  while (!rest.empty()) {
    if (js_space_at(rest)) {
      while (std::size_t k = js_space_at(rest)) rest.remove_prefix(k);
      raw += ' ';
      continue;
    }
    raw += rest[0];
    rest.remove_prefix(1);
  }
  std::size_t start = 0;
  for (;;) {
    // An empty alternative, as in "1 ||" or an empty range, still goes through parse_set and comes
    // back as one comparator accepting any version.
    const std::size_t bar = raw.find("||", start);
    const std::string_view part =
        trim(std::string_view(raw).substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    std::vector<Comparator> set;
    if (!parse_set(part, options, set)) return false;
    // Keeping empty sets out is what makes the set[0] reads below valid.
    if (!set.empty()) set_.push_back(std::move(set));
    if (bar == std::string::npos) break;
    start = bar + 2;
  }
  if (set_.empty()) return false;
  if (set_.size() > 1) {
    std::vector<std::vector<Comparator>> kept;
    for (auto& set : set_) {
      // An alternative nothing can satisfy is useless beside others. If all are like that, the
      // first is kept so that set_ is not left empty; it was not moved from, since kept is still
      // empty then.
      if (set[0].value != "<0.0.0-0") kept.push_back(std::move(set));
    }
    if (kept.empty()) {
      kept.push_back(std::move(set_[0]));
    } else if (kept.size() > 1) {
      for (auto& set : kept) {
        if (set.size() == 1 && set[0].value.empty()) {
          // The set lives inside kept, so it is moved out before the clear, and the loop must end
          // there because its iterators are gone. The other alternatives are dropped: "* ||
          // 1.2.3-beta" does not accept 1.2.3-beta unless prereleases are included.
          auto any = std::move(set);
          kept.clear();
          kept.push_back(std::move(any));
          break;
        }
      }
    }
    set_ = std::move(kept);
  }
  return true;
}

bool Range::test(const Version& version) const {
  // One alternative has to accept the version by itself: the bounds and the prerelease rule are
  // not combined across alternatives.
  for (const auto& set : set_) {
    if (test_set(set, version, options_)) return true;
  }
  return false;
}

bool Range::test(std::string_view version) const {
  if (version.empty()) return false;
  Version v;
  // A version that does not parse satisfies no range; it gives false here, not an error.
  return parse_version(version, options_.loose, v) && test(v);
}

}  // namespace pkgdoc::package::semver
