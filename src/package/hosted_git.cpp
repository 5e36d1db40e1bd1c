// Git remotes on the hosts hosted-git-info knows, read from full URLs and scp
// forms: its corrections of what does not parse, the host by domain and
// protocol, each host's path rules, and decodeURIComponent of the parts.
#include "hosted_git.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "../json/reader.h"

namespace pkgdoc::package {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The protocols hosted-git-info leaves as written, shortcuts included.
bool known_protocol(std::string_view p) {
  // Entries keep their colon because the caller passes the prefix through its colon; text with no
  // colon passes an empty prefix, which matches none.
  static constexpr std::string_view kProtocols[] = {"git+ssh:", "ssh:",       "git+https:", "git:",
                                                    "http:",    "https:",     "git+http:",  "github:",
                                                    "gitlab:",  "bitbucket:", "gist:",      "sourcehut:"};
  for (std::string_view known : kProtocols) {
    if (p == known) return true;
  }
  return false;
}

// The path's segments as split('/') gives them; `at(i)` is empty past the end.
struct Segments {
  // A leading slash makes segment 0 empty: "/user/repo" splits into "", "user" and "repo", which
  // is why extract() reads the user at 1 and the project at 2. An empty path still gives one empty
  // segment. The parts are views, so the path's storage has to outlive them.
  explicit Segments(std::string_view path) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = path.find('/', start);
      parts.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  bool has(std::size_t i) const { return i < parts.size(); }
  std::string_view at(std::size_t i) const { return has(i) ? parts[i] : std::string_view(); }
  std::vector<std::string_view> parts;
};

// Takes off one suffix only, so "a.git.git" becomes "a.git", and a bare ".git" becomes empty.
std::string_view strip_git(std::string_view project) {
  return ends_with(project, ".git") ? project.substr(0, project.size() - 4) : project;
}

// What a host's extract() gives: false where it gives nothing. `committish`
// is false for github's "tree" with no segment after it, which hosted-git-info
// decodes as the text "undefined".
struct Extracted {
  // Views into the UrlParts given to extract(), valid only while that object is alive and
  // unchanged.
  std::string_view user, project, committish;
  bool committish_set = true;
};

bool extract(std::string_view host, const UrlParts& url, Extracted& out) {
  // Drops the leading '#'. The offset is 0 for an empty hash because substr(1) on an empty view
  // throws.
  const std::string_view hash = std::string_view(url.hash).substr(url.hash.empty() ? 0 : 1);
  const Segments s(url.pathname);
  out.committish = hash;
  if (host == "github") {
    const std::string_view type = s.at(3);
    if (!type.empty() && type != "tree") return false;
    if (!type.empty()) {
      // A tree segment replaces the hash: "/u/r/tree/v1" gives "v1", and "/u/r/tree/a/b" only "a".
      // "/u/r/tree/" has an empty segment 4, so its committish is set but empty, unlike
      // "/u/r/tree".
      out.committish_set = s.has(4);
      out.committish = s.at(4);
    }
    out.user = s.at(1);
    out.project = strip_git(s.at(2));
    return !out.user.empty() && !out.project.empty();
  }
  if (host == "gitlab") {
    const std::string_view path = std::string_view(url.pathname).substr(url.pathname.empty() ? 0 : 1);
    if (path.find("/-/") != std::string_view::npos || path.find("/archive.tar.gz") != std::string_view::npos)
      return false;
    // Groups can nest, so everything before the last slash is the user: "/group/sub/repo.git"
    // gives user "group/sub" and project "repo".
    const std::size_t last = path.rfind('/');
    out.project = strip_git(last == std::string_view::npos ? path : path.substr(last + 1));
    out.user = last == std::string_view::npos ? std::string_view() : path.substr(0, last);
    return !out.user.empty() && !out.project.empty();
  }
  if (host == "gist") {
    if (s.has(3) && s.at(3) == "raw") return false;
    out.user = s.at(1);
    out.project = s.at(2);
    // A lone segment is the project, not the user: "/abc.git" gives project "abc" and an empty
    // user, which this host accepts.
    if (out.project.empty()) {
      if (out.user.empty()) return false;
      out.project = out.user;
      out.user = std::string_view();
    }
    out.project = strip_git(out.project);
    return true;
  }
  // bitbucket and sourcehut: a tarball's path is no remote.
  if (s.has(3) && s.at(3) == (host == "bitbucket" ? "get" : "archive")) return false;
  out.user = s.at(1);
  out.project = strip_git(s.at(2));
  return !out.user.empty() && !out.project.empty();
}

}  // namespace

// On false, `out` may hold the part decoded before the failure, so use it only on true.
bool decode_uri_component(std::string_view s, std::string& out) {
  out.clear();
  // Reads one whole "%XX" at i without advancing; a cut-off escape or a non-hex digit fails.
  auto byte_at = [&](std::size_t i, unsigned& b) {
    if (i + 2 >= s.size() || s[i] != '%') return false;
    const int hi = json::hex_value(static_cast<json::Byte>(s[i + 1]));
    const int lo = json::hex_value(static_cast<json::Byte>(s[i + 2]));
    if (hi < 0 || lo < 0) return false;
    b = static_cast<unsigned>(hi * 16 + lo);
    return true;
  };
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '%') {
      out += s[i++];
      continue;
    }
    unsigned lead = 0;
    if (!byte_at(i, lead)) return false;
    i += 3;
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      continue;
    }
    // The count of continuation bytes the lead byte announces; a stray continuation byte (0x80 to
    // 0xBF) or a lead above 0xF7 gives -1.
    const int more = lead >= 0xF0 && lead <= 0xF7 ? 3 : lead >= 0xE0 && lead <= 0xEF ? 2 : lead >= 0xC0 && lead <= 0xDF ? 1 : -1;
    if (more < 0) return false;
    // The shift leaves just the lead's payload bits: masks 0x1F, 0x0F and 0x07 for one, two and
    // three more bytes. For "%C3%A9" that is 3, then (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = lead & (0x3F >> more);
    std::string bytes(1, static_cast<char>(lead));
    for (int k = 0; k < more; ++k) {
      unsigned b = 0;
      // Continuation bytes must be percent-escaped too; a raw byte here fails.
      if (!byte_at(i, b) || (b & 0xC0) != 0x80) return false;
      i += 3;
      cp = (cp << 6) | (b & 0x3F);
      bytes += static_cast<char>(b);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, such as "%C0%80" (0, below the 0x80 that two bytes need), surrogates
    // and values past 0x10FFFF.
    if (cp < kLeast[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out += bytes;
  }
  return true;
}

std::string corrected_protocol(std::string_view arg) {
  const std::size_t colon = arg.find(':');
  const std::size_t proto_end = colon == std::string_view::npos ? 0 : colon + 1;
  if (known_protocol(arg.substr(0, proto_end))) return std::string(arg);
  if (colon != std::string_view::npos && arg.substr(colon, 3) == "://") return std::string(arg);
  const std::size_t at = arg.find('@');
  if (at != std::string_view::npos) {
    // "user:pw@host/x" has its @ after the colon and gets the prefix, as does "git@host" with no
    // colon. "git@host:u/r" goes back unchanged, for corrected_url to repair if it does not parse.
    if (colon == std::string_view::npos || at > colon) return "git+ssh://" + std::string(arg);
    return std::string(arg);
  }
  return std::string(arg.substr(0, proto_end)) + "//" + std::string(arg.substr(proto_end));
}

std::string corrected_url(std::string url) {
  const std::size_t hash = url.find('#');
  // Gives -1 when the character is missing, so a colon with no @ still compares greater, and two
  // missing ones compare equal and change nothing.
  auto last_before_hash = [&](char c) {
    const std::size_t at = url.rfind(c, hash == std::string::npos ? std::string::npos : hash);
    return at == std::string::npos || (hash != std::string::npos && at >= hash) ? -1 : static_cast<long long>(at);
  };
  const long long at = last_before_hash('@'), colon = last_before_hash(':');
  if (colon > at) url[static_cast<std::size_t>(colon)] = '/';
  if (last_before_hash(':') == -1 && url.find("//") == std::string::npos) url = "git+ssh://" + url;
  return url;
}

bool hosted_url(std::string_view spec, UrlReader& urls, std::string& committish) {
  if (spec.empty()) return false;
  const std::string with_protocol = corrected_protocol(spec);
  UrlParts url;
  if (!urls.parse(with_protocol, url) && !urls.parse(corrected_url(with_protocol), url)) return false;
  // A shortcut's protocol is read before the domain, and elsewhere.
  for (std::string_view p : {"github:", "gitlab:", "bitbucket:", "gist:", "sourcehut:"}) {
    if (url.protocol == p) return false;
  }
  std::string_view domain = url.hostname;
  if (domain.substr(0, 4) == "www.") domain.remove_prefix(4);
  struct Host {
    std::string_view name, domain;
    std::initializer_list<std::string_view> protocols;
  };
  static const Host kHosts[] = {
      {"github", "github.com", {"git:", "http:", "git+ssh:", "git+https:", "ssh:", "https:"}},
      {"bitbucket", "bitbucket.org", {"git+ssh:", "git+https:", "ssh:", "https:"}},
      {"gitlab", "gitlab.com", {"git+ssh:", "git+https:", "ssh:", "https:"}},
      {"gist", "gist.github.com", {"git:", "git+ssh:", "git+https:", "ssh:", "https:"}},
      {"sourcehut", "git.sr.ht", {"git+ssh:", "https:"}},
  };
  for (const Host& host : kHosts) {
    if (domain != host.domain) continue;
    bool allowed = false;
    for (std::string_view p : host.protocols) allowed = allowed || url.protocol == p;
    Extracted parts;
    // Domains in the table are distinct, so a refused protocol or path ends the search.
    if (!allowed || !extract(host.name, url, parts)) return false;
    std::string scratch;
    // User and project are decoded only to see that they can be; the text is discarded. A gist may
    // have no user.
    if (!parts.user.empty() && !decode_uri_component(parts.user, scratch)) return false;
    if (!decode_uri_component(parts.project, scratch)) return false;
    if (!parts.committish_set) return committish = "undefined", true;
    // With no hash and no tree segment this succeeds with an empty committish.
    return decode_uri_component(parts.committish, committish);
  }
  return false;
}

}  // namespace pkgdoc::package
