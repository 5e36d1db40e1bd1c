// Picking the manifest an install wants from a registry document: by tag,
// version or range, an optional date, the running Node and npm versions,
// and a preference for versions that are neither deprecated nor avoided,
// with the answer npm gives on the parsed document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// What picks work out from a text alone, kept for the next picks of the
// same Package: callers repeat their specifiers, and documents their engines
// ranges. A few short texts of each, the oldest replaced first, so that a
// look-up costs less than the parse it saves.
class PickMemo {
 public:
  semver::SpecKind kind(std::string_view spec);
  // The wanted range, null where the text is none; kept until the next
  // range is asked for.
  const semver::Range* range(std::string_view text);
  // Whether the running version satisfies the engines range.
  bool engine_fits(std::string_view text, const std::string& running);

 private:
  template <class T>
  class Texts {
   public:
    const T* find(std::string_view text) const {
      for (const auto& [key, value] : items_) {
        if (key == text) return &value;
      }
      return nullptr;
    }
    static bool keeps(std::string_view text) { return text.size() <= kLongest; }
    // The value kept, or null for a text too long to keep.
    const T* put(std::string_view text, T value) {
      if (!keeps(text)) return nullptr;
      if (items_.size() < kSize) {
        items_.emplace_back(std::string(text), std::move(value));
        return &items_.back().second;
      }
      std::pair<std::string, T>& item = items_[next_];
      item = {std::string(text), std::move(value)};
      next_ = (next_ + 1) % kSize;
      return &item.second;
    }

   private:
    static constexpr std::size_t kSize = 16, kLongest = 256;
    std::vector<std::pair<std::string, T>> items_;
    std::size_t next_ = 0;
  };
  Texts<semver::SpecKind> kinds_;
  struct Wanted {
    bool valid = false;
    semver::Range range;
  };
  Texts<Wanted> ranges_;
  Wanted unkept_;  // a range too long to keep
  Texts<bool> fits_;
};

// What every pick of a document reads, read once: the top-level members and
// the versions and time entries. A version key is parsed the first time a
// pick compares it (a range, `*`, avoid, the engines), not before: most
// picks name a tag or a version and compare none. Likewise a time object is
// walked for the few entries such picks ask for, and mapped only once
// lookups would walk it many times.
struct IndexView;
struct PickIndex {
  Packument doc;
  // Read from the document; empty where `records` lists them instead.
  Entries versions;
  // Made from the indexed form: the index's records, read in place (they
  // belong to the Package, which keeps them as long as this index).
  const IndexView* records = nullptr;
  void build(const Value& document);

  // The versions in Object.keys() order, and the time entries, from
  // whichever of the two holds them.
  std::size_t version_count() const { return records ? indexed_count() : versions.size(); }
  std::string_view version_key(std::size_t i) const { return records ? indexed_key(i) : versions.key(i); }
  Value version_value(std::size_t i) const { return records ? indexed_value(i) : versions.value(i); }
  Value find_version(std::string_view key) const { return records ? indexed_find(key) : versions.find(key); }
  // The time entry of `key`, and of version `i`: the second is what loops
  // over the versions ask, so it maps the time entries at once.
  Value time_entry(std::string_view key) const { return records ? indexed_time(key) : own_time(key, false); }
  Value time_entry_of(std::size_t i) const {
    return records ? indexed_time_of(i) : own_time(versions.key(i), true);
  }
  // Whether the versions and time entries were read whole (see Entries).
  bool complete() const { return versions.complete() && time_.complete(); }

  // Forgets the parsed keys and the time entries found; called once
  // `versions` is filled anew.
  void reset_keys();
  // The key of versions entry `i` as a loose version, or null where it is
  // none; parsed on first need and kept.
  const semver::Version* version(std::size_t i) const {
    if (state_.empty() || state_[i] == kUnparsed) return parse_key(i);
    return state_[i] == kValid ? &parsed_[i] : nullptr;
  }
  // The bytes it holds, itself included, for the engine's accounting (the
  // memo, a few kilobytes at most, left out).
  std::size_t footprint() const;
  mutable PickMemo memo;

 private:
  std::size_t indexed_count() const;
  std::string_view indexed_key(std::size_t i) const;
  Value indexed_value(std::size_t i) const;
  Value indexed_find(std::string_view key) const;
  Value indexed_time(std::string_view key) const;
  Value indexed_time_of(std::size_t i) const;
  Value own_time(std::string_view key, bool many) const;
  // The time entries once mapped: at build for an array's or a string's,
  // at the walk past kTimeWalks for an object's.
  mutable Entries time_;
  mutable bool time_mapped_ = false;
  mutable unsigned time_walks_ = 0;
  // A pick by tag or version asks for one entry: a held Package's repeated
  // picks map them at the third.
  static constexpr unsigned kTimeWalks = 2;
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
