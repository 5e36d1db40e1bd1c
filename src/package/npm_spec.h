// npm's reading of a wanted specifier that is not the registry's (a file, an
// alias, a git host, a URL), as far as it decides which error a pick throws:
// the errors npm's specifier parser raises on the way, else that only a tag, a
// version or a range is supported.
#pragma once

#include <string>
#include <string_view>

#include "hosted_git.h"
#include "semver.h"

namespace pkgdoc::package {

// Why npm refuses a package name (its errors joined by "; "), empty when
// old packages may have it.
std::string package_name_errors(std::string_view name);

struct SpecError {
  enum class Kind {
    kUnsupported,  // read, but not a tag, version or range
    kError,        // npm's parser throws `message` (with `code`, or a URIError)
    kUrl,          // decided by what the host's URL makes of `url`: see explain_url
    kInvalidTag,   // the registry's, as a tag npm refuses (EINVALIDTAGNAME)
  } kind = Kind::kUnsupported;
  std::string message;
  const char* code = nullptr;
  bool uri_error = false;  // decodeURIComponent's "URI malformed"
  std::string url;
  int aliases = 0;  // kUrl: how many aliases the URL is inside
};

// What npm makes of a wanted specifier: classify_spec, and a git host's shortcut
// (one with space before it, say) that it reads before the registry's kinds.
semver::SpecKind spec_kind(std::string_view spec);

// For a specifier the registry does not serve (spec_kind gave kOther); `urls`
// reads the remotes that may name a git host by its domain.
SpecError explain_spec(std::string_view spec, UrlReader& urls);
// The rest once `new URL(pending.url)` has given its protocol and hash (a
// URL that does not parse throws the host's own error, as in npm).
SpecError explain_url(const SpecError& pending, std::string_view protocol, std::string_view hash);

}  // namespace pkgdoc::package
