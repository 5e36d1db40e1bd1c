// hosted-git-info's reading of a git remote written as a full URL or in scp
// form (git@host:user/repo): which known host it names, by the host's own URL
// parser, and the committish it carries.
#pragma once

#include <string>
#include <string_view>

namespace pkgdoc::package {

// What the host's `new URL(text)` gives, as far as hosted-git-info reads it.
struct UrlParts {
  std::string protocol, hostname, pathname, hash;
};

class UrlReader {
 public:
  virtual ~UrlReader() = default;
  // False where `new URL(text)` throws.
  virtual bool parse(const std::string& text, UrlParts& out) = 0;
};

// decodeURIComponent; false where it throws.
bool decode_uri_component(std::string_view s, std::string& out);

// hosted-git-info's first correction: "x:y" becomes "x://y", and "x:y@z" a
// git+ssh URL, unless the protocol is one it knows or "://" follows it.
std::string corrected_protocol(std::string_view arg);

// hosted-git-info's second try at a URL that does not parse: the last colon
// before the hash (after any @) becomes a slash, and one with no colon and no
// "//" left becomes a git+ssh URL.
std::string corrected_url(std::string url);

// A remote on a known host by its domain (not a shortcut's protocol), with
// its committish decoded; false where hosted-git-info gives no host (also
// where a part does not decode).
bool hosted_url(std::string_view spec, UrlReader& urls, std::string& committish);

}  // namespace pkgdoc::package
