// Picking the manifest an install wants from a registry document: by tag,
// version or range, an optional date, the running Node and npm versions,
// and a preference for versions that are neither deprecated nor avoided,
// with the answer npm gives on the parsed document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packument.h"
#include "semver.h"
#include "time_source.h"

namespace pkgdoc::package {

struct PickOptions {
  std::optional<std::string> wanted;  // none: undefined or null
  std::string default_tag = "latest";
  std::optional<double> before;  // +new Date(before), when before is truthy
  std::optional<std::string> node_version, npm_version;  // none: not checked
  bool include_staged = false;
  std::optional<std::string> avoid;  // a truthy range
  bool avoid_strict = false;
};

struct PickResult {
  enum class Outcome {
    kManifest,     // `manifest` (absent with marks only: an empty spread)
    kNotFound,     // nothing: ETARGET
    kForbidden,    // E403: the manifest's version is restricted
    kUnsupported,  // not a tag, version or range
    kInvalidTag,   // `spec` has characters a tag may not have
    kNoVersions,   // ENOVERSIONS for `wanted` of `type`
    kNoAvoidable,  // ETARGET: every candidate is avoided
    kInvalidName,  // EINVALIDPACKAGENAME: the document's name; `spec` the message
    kTooMany,      // versions, time or their like an array or string too long to list
  } outcome = Outcome::kNotFound;
  Value manifest;
  bool should_avoid = false;
  bool outside_range = false, semver_major = false;  // avoidStrict's marks
  // With the marks on a manifest that is no object: the JSON text of the
  // object a spread of it gives (an array's or a string's indices, or none).
  std::string spread;
  std::string spec;                   // kInvalidTag: the trimmed specifier, its raw text in `wanted`;
                                      // kUnsupported: the specifier
  std::optional<std::string> wanted;  // kNoVersions, kInvalidTag
  const char* type = "";              // kNoVersions
};

// What every pick of a document reads, read once: the top-level members and
// the versions and time entries. A version key is parsed the first time a
// pick compares it (a range, `*`, avoid, the engines), not before: most
// picks name a tag or a version and compare none.
struct PickIndex {
  Packument doc;
  Entries versions, time;
  void build(const Value& document);
  // Forgets the parsed keys; called once `versions` is filled anew.
  void reset_keys();
  // The key of versions entry `i` as a loose version, or null where it is
  // none; parsed on first need and kept.
  const semver::Version* version(std::size_t i) const {
    if (state_.empty() || state_[i] == kUnparsed) return parse_key(i);
    return state_[i] == kValid ? &parsed_[i] : nullptr;
  }
  // The bytes it holds, itself included, for the engine's accounting.
  std::size_t footprint() const;

 private:
  enum : unsigned char { kUnparsed, kValid, kInvalid };
  const semver::Version* parse_key(std::size_t i) const;
  mutable std::vector<semver::Version> parsed_;  // per versions entry, once a key is asked for
  mutable std::vector<unsigned char> state_;
};

// A pick that needs a time the core does not read lists it in `times` (see
// TimeAnswers): its result stands only once `times` is complete.
PickResult pick_manifest(const PickIndex& index, const PickOptions& options, TimeAnswers& times);

// The kind npm gives `wanted` (tag, version or range; "" for an unsupported one), and the
// version keys in Object.keys() order, for the errors.
const char* spec_type(const std::optional<std::string>& wanted);

}  // namespace pkgdoc::package
