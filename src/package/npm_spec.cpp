// npm's specifier parser over the specifiers the registry does not serve: file and
// alias specifiers, git host shortcuts, git and other URLs, and the errors each
// throws before a pick can say that only tags, versions and ranges are
// supported.
#include "npm_spec.h"

#include "hosted_git.h"
#include "semver.h"
#include "semver_text.h"

namespace pkgdoc::package {

using semver::text::is_digit;
using semver::text::is_letter;

std::string package_name_errors(std::string_view text) {
  std::string out;
  auto add = [&](std::string_view e) {
    if (!out.empty()) out += "; ";
    out += e;
  };
  if (text.empty()) add("name length must be greater than zero");
  if (!text.empty() && text[0] == '.') add("name cannot start with a period");
  if (!text.empty() && text[0] == '-') add("name cannot start with a hyphen");
  if (!text.empty() && text[0] == '_') add("name cannot start with an underscore");
  if (semver::js_trim(text).size() != text.size()) add("name cannot contain leading or trailing spaces");
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (std::string_view listed : {"node_modules", "favicon.ico"}) {
    if (lower == listed) add(std::string(listed) + " is not a valid package name");
  }
  // What encodeURIComponent leaves as it is.
  auto plain = [](std::string_view s) {
    for (char c : s) {
      const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' ||
                        c == '\'' || c == '(' || c == ')';
      if (!kept) return false;
    }
    return true;
  };
  if (!plain(text)) {
    // `^(?:@([^/]+?)[/])?([^/]+?)$`: a scoped name passes when both its
    // parts are plain; any other name that matches has no scope, which
    // fails the same test.
    const std::size_t slash = text.find('/');
    const bool one_slash = slash == std::string_view::npos || text.find('/', slash + 1) == std::string_view::npos;
    const bool scoped = slash != std::string_view::npos && text[0] == '@' && slash > 1 && slash + 1 < text.size();
    const bool matches = one_slash && (slash == std::string_view::npos || scoped);
    if (matches) {
      const std::string_view pkg = scoped ? std::string_view(text).substr(slash + 1) : std::string_view(text);
      if (pkg[0] == '.') add("name cannot start with a period");
      if (scoped && plain(std::string_view(text).substr(1, slash - 1)) && plain(pkg)) return out;
    }
    add("name can only contain URL-friendly characters");
  }
  return out;
}

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

bool ends_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && starts_ci(s.substr(s.size() - suffix.size()), suffix);
}

// What a regular expression's `.` does not match.
bool has_line_terminator(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' || s[i] == '\r') return true;
    if (s.substr(i, 2) == "\xe2\x80" && i + 2 < s.size() && (s[i + 2] == '\xa8' || s[i + 2] == '\xa9')) return true;
  }
  return false;
}

// /^(?:git[+])?[a-z]+:/i
bool is_url(std::string_view s) {
  auto letters_then_colon = [&](std::size_t i) {
    std::size_t j = i;
    while (j < s.size() && is_letter(s[j])) ++j;
    return j > i && j < s.size() && s[j] == ':';
  };
  return letters_then_colon(0) || (starts_ci(s, "git+") && letters_then_colon(4));
}

// /^[^@]+@[^:.]+\.[^:]+:.+$/i, the scp form of a git remote.
bool is_git(std::string_view s) {
  const std::size_t at = s.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view rest = s.substr(at + 1);
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  const std::size_t dot = rest.substr(0, colon).find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= colon) return false;
  const std::string_view tail = rest.substr(colon + 1);
  return !tail.empty() && !has_line_terminator(tail);
}

bool is_file_type(std::string_view s) { return ends_ci(s, ".tgz") || ends_ci(s, ".tar.gz") || ends_ci(s, ".tar"); }

// /^(?:[.]|~[/]|[/]|[a-zA-Z]:)/, or file: in any case.
bool is_file_spec(std::string_view s) {
  if (s.empty()) return false;
  return starts_ci(s, "file:") || s[0] == '.' || s[0] == '/' || (s[0] == '~' && s.size() > 1 && s[1] == '/') ||
         (s.size() > 1 && is_letter(s[0]) && s[1] == ':');
}

// "user/repo" and the like, which hosted-git-info reads as a GitHub remote.
bool is_github_shorthand(std::string_view arg) {
  constexpr std::size_t npos = std::string_view::npos;
  const std::size_t hash = arg.find('#'), slash = arg.find('/');
  const std::size_t second_slash = arg.find('/', slash == npos ? 0 : slash + 1);
  const std::size_t colon = arg.find(':'), at = arg.find('@');
  std::size_t space = npos;
  for (std::size_t i = 0; i < arg.size() && space == npos; ++i) {
    if (semver::js_space_at(arg.substr(i))) space = i;
  }
  auto only_after_hash = [&](std::size_t i) { return i == npos || (hash != npos && i > hash); };
  const bool no_end_slash = hash != npos ? hash == 0 || arg[hash - 1] != '/' : arg.empty() || arg.back() != '/';
  return only_after_hash(space) && slash != npos && slash > 0 && no_end_slash && (arg.empty() || arg[0] != '.') &&
         only_after_hash(at) && only_after_hash(colon) && only_after_hash(second_slash);
}

SpecError error(std::string message, const char* code = nullptr) {
  SpecError e;
  e.kind = SpecError::Kind::kError;
  e.message = std::move(message);
  e.code = code;
  return e;
}

// The committish of a git specifier, `a::semver:b::path:c`; false with `e` set
// where npm throws.
bool git_attributes(std::string_view committish, SpecError& e) {
  bool range = false, commit = false, subdir = false;  // set, and truthy
  std::size_t start = 0;
  while (!committish.empty()) {
    const std::size_t sep = committish.find("::", start);
    const std::string_view part = committish.substr(start, sep == std::string_view::npos ? sep : sep - start);
    const std::size_t colon = part.find(':');
    if (colon == std::string_view::npos) {
      if (range) e = error("cannot override existing semver range with a committish");
      else if (commit) e = error("cannot override existing committish with a second committish");
      else commit = !part.empty();
    } else {
      const std::string_view name = part.substr(0, colon);
      std::string_view value = part.substr(colon + 1);
      value = value.substr(0, value.find(':'));
      if (name == "semver") {
        std::string decoded;
        if (commit) e = error("cannot override existing committish with a semver range");
        else if (range) e = error("cannot override existing semver range with a second semver range");
        else if (!decode_uri_component(value, decoded)) e = error("URI malformed"), e.uri_error = true;
        else range = !decoded.empty();
      } else if (name == "path") {
        if (subdir) e = error("cannot override existing path with a second path");
        subdir = true;
      }
    }
    if (e.kind == SpecError::Kind::kError) return false;
    if (sep == std::string_view::npos) break;
    start = sep + 2;
  }
  return true;
}

// Whether the URL parser takes `authority` (what follows "//" up to the
// path) of a URL whose scheme is not a special one: a host without the code
// points no host may have, and a port of digits below 65536. A bracketed
// (IPv6) host is taken for one it refuses.
bool authority_ok(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  const std::size_t colon = host_port.find(':');
  const std::string_view host = host_port.substr(0, colon);
  if (host.empty() && (at != std::string_view::npos || colon != std::string_view::npos)) return false;
  for (char c : host) {
    if (std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos) return false;
  }
  if (colon == std::string_view::npos) return true;
  const std::string_view port = host_port.substr(colon + 1);
  std::uint32_t value = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

enum class Parsed { kFailed, kOther, kShortcut };

// What new URL() makes of `url` as far as a shortcut goes: whether it fails,
// names a git host's shortcut protocol (`rest` then what follows the
// colon), or is any other URL.
Parsed parse_shortcut(const std::string& url, std::string& rest) {
  // The parser reads no tab or newline, and no control or space at either end.
  std::string clean;
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') clean += c;
  }
  std::size_t first = 0, end = clean.size();
  while (first < end && static_cast<unsigned char>(clean[first]) <= 0x20) ++first;
  while (end > first && static_cast<unsigned char>(clean[end - 1]) <= 0x20) --end;
  clean = clean.substr(first, end - first);
  const std::size_t colon = clean.find(':');
  if (colon == std::string::npos || colon == 0 || !is_letter(clean[0])) return Parsed::kFailed;
  std::string scheme;
  for (std::size_t i = 0; i <= colon; ++i) {
    const char c = lower(clean[i]);
    if (i < colon && !is_letter(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return Parsed::kFailed;
    scheme += c;
  }
  bool shortcut = false;
  for (std::string_view host : {"github:", "gitlab:", "bitbucket:", "gist:", "sourcehut:"}) shortcut = shortcut || scheme == host;
  if (!shortcut) return Parsed::kOther;
  rest = clean.substr(colon + 1);
  if (rest.compare(0, 2, "//") == 0) {
    const std::size_t authority_end = rest.find_first_of("/?#", 2);
    const std::size_t length = authority_end == std::string::npos ? authority_end : authority_end - 2;
    if (!authority_ok(std::string_view(rest).substr(2, length))) return Parsed::kFailed;
  }
  return Parsed::kShortcut;
}

// A git host's shortcut ("github:user/repo#ref", or "user/repo#ref"), with
// its committish decoded; false for anything else, and where the parts do
// not decode (hosted-git-info then leaves it to the URL rules).
bool hosted_shortcut(std::string_view spec, std::string& committish) {
  std::string url = is_github_shorthand(spec) ? "github:" + std::string(spec) : std::string(spec);
  if (url.find(':') == std::string::npos) return false;
  url = corrected_protocol(url);
  std::string rest;
  Parsed parsed = parse_shortcut(url, rest);
  if (parsed == Parsed::kFailed) parsed = parse_shortcut(corrected_url(url), rest);
  if (parsed != Parsed::kShortcut) return false;
  const std::size_t hash = rest.find('#');
  std::string_view path = std::string_view(rest).substr(0, hash);
  path = path.substr(0, path.find('?'));
  if (path.substr(0, 2) == "//") {
    const std::size_t slash = path.find('/', 2);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  if (const std::size_t at = path.find('@'); at != std::string_view::npos) path.remove_prefix(at + 1);
  std::string scratch;
  const std::size_t last = path.rfind('/');
  if (last != std::string_view::npos && !decode_uri_component(path.substr(0, last), scratch)) return false;
  if (!decode_uri_component(last == std::string_view::npos ? path : path.substr(last + 1), scratch)) return false;
  committish.clear();
  return hash == std::string::npos || decode_uri_component(std::string_view(rest).substr(hash + 1), committish);
}

// What an alias makes of the specifier inside it once read: `registry`
// and `named` of the innermost one, `aliases` around it.
SpecError settle(bool registry, bool named, int aliases) {
  if (aliases == 0) return SpecError{};
  if (!registry) return error("aliases only work for registry deps");
  if (!named) return error("aliases must have a name");
  if (aliases > 1) return error("nested aliases not supported");
  return SpecError{};
}

}  // namespace

semver::SpecKind spec_kind(std::string_view spec) {
  const semver::SpecKind kind = semver::classify_spec(spec);
  std::string committish;
  if (kind != semver::SpecKind::kOther && spec.find(':') != std::string_view::npos &&
      hosted_shortcut(spec, committish))
    return semver::SpecKind::kOther;
  // A tag npm refuses may still be a remote on a git host once its URL is
  // corrected ("git@gist.github.com:id"): only the host's URL can tell.
  if (kind == semver::SpecKind::kInvalidTag && spec.find(':') != std::string_view::npos)
    return semver::SpecKind::kOther;
  return kind;
}

SpecError explain_spec(std::string_view top, UrlReader& urls) {
  std::string_view spec = top, raw;
  std::string owned;  // a specifier npm rewrites, which ends the aliases
  bool named = false;
  int aliases = 0;
  // Each alias reads what follows `npm:` as a specifier of its own, innermost
  // first in npm; here outermost first, which meets the same errors. Each
  // step reads only the part it takes, so a long chain is read in one pass.
  for (;;) {
    if (is_file_spec(spec)) return settle(false, named, aliases);
    if (!starts_ci(spec, "npm:")) break;
    raw = spec.substr(4);
    const std::string_view arg = raw;
    std::string_view name;
    named = false;
    if (is_url(arg)) {
      spec = arg;
    } else if (is_git(arg)) {
      owned = "git+ssh://" + std::string(arg);
      spec = owned;
    } else {
      const std::size_t name_end = arg.size() > 1 ? arg.find('@', 1) : std::string_view::npos;
      const std::string_view name_part = name_end != std::string_view::npos ? arg.substr(0, name_end) : arg;
      if ((name_part.empty() || name_part[0] != '@') &&
          (name_part.find('/') != std::string_view::npos || is_file_type(name_part))) {
        spec = arg;
      } else if (name_end != std::string_view::npos) {
        name = name_part;
        spec = arg.substr(name_end + 1);
        if (spec.empty()) spec = "*";
      } else if (package_name_errors(arg).empty()) {
        name = arg;
        spec = "*";
      } else {
        spec = arg;
      }
    }
    if (!name.empty()) {
      const std::string refused = package_name_errors(name);
      if (!refused.empty())
        return error("Invalid package name \"" + std::string(name) + "\" of package \"" + std::string(raw) +
                         "\": " + refused + ".",
                     "EINVALIDPACKAGENAME");
      named = true;
    }
    ++aliases;
  }
  std::string committish;
  SpecError e;
  if (hosted_shortcut(spec, committish) ||
      (!is_github_shorthand(spec) && hosted_url(spec, urls, committish))) {
    if (!git_attributes(committish, e)) return e;
    return settle(false, named, aliases);
  }
  if (is_url(spec)) {
    if (spec.compare(0, 10, "git+ssh://") == 0) {
      // git+ssh://user@host:path#committish is no URL; read by its pattern.
      const std::string_view rest = std::string_view(spec).substr(10);
      const std::size_t hash = rest.find('#');
      const std::string_view remote = rest.substr(0, hash);
      const std::size_t colon = remote.find(':');
      bool port = false;
      for (std::size_t i = remote.find(':'); i != std::string_view::npos; i = remote.find(':', i + 1)) {
        std::size_t j = i + 1;
        while (j < remote.size() && is_digit(remote[j])) ++j;
        port = port || (j > i + 1 && (j == remote.size() || remote[j] == '/'));
      }
      const bool tail_ok = hash == std::string_view::npos || !has_line_terminator(rest.substr(hash + 1));
      if (colon != std::string_view::npos && colon > 0 && colon + 1 < remote.size() && tail_ok && !port) {
        if (hash != std::string_view::npos && !git_attributes(rest.substr(hash + 1), e)) return e;
        return settle(false, named, aliases);
      }
    }
    e.kind = SpecError::Kind::kUrl;
    e.url = std::string(spec);
    if (spec.compare(0, 11, "git+file://") == 0) {
      for (char& c : e.url) c = c == '\\' ? '/' : c;
    }
    e.aliases = aliases;  // whatever the URL is, it is not the registry's
    return e;
  }
  if (spec.find('/') != std::string::npos || is_file_type(spec)) return settle(false, named, aliases);
  if (semver::registry_kind(spec) == semver::SpecKind::kInvalidTag) {
    if (aliases == 0) {
      SpecError tag;
      tag.kind = SpecError::Kind::kInvalidTag;
      return tag;
    }
    return error("Invalid tag name \"" + std::string(semver::js_trim(spec)) + "\" of package \"" + std::string(raw) +
                     "\": Tags may not have any characters that encodeURIComponent encodes.",
                 "EINVALIDTAGNAME");
  }
  return settle(true, named, aliases);
}

SpecError explain_url(const SpecError& pending, std::string_view protocol, std::string_view hash) {
  static constexpr std::string_view kGit[] = {"git:",      "git+http:", "git+https:", "git+rsync:",
                                              "git+ftp:",  "git+file:", "git+ssh:"};
  for (std::string_view git : kGit) {
    if (protocol != git) continue;
    SpecError e;
    if (!git_attributes(hash.substr(hash.empty() ? 0 : 1), e)) return e;
    return settle(false, false, pending.aliases);
  }
  if (protocol == "http:" || protocol == "https:") return settle(false, false, pending.aliases);
  return error("Unsupported URL Type \"" + std::string(protocol) + "\": " + pending.url, "EUNSUPPORTEDPROTOCOL");
}

}  // namespace pkgdoc::package
